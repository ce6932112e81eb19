/*
 * Encodes bytes as padded Base64 text. Base64Code answers size queries or forwards to
 * Base64Encode, which turns each group of three bytes into four characters.
 */
#include "codec/Base64.h"

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

int Base64Code(bool encode, char* out, const char* in, int len) {
  if (!encode || len < 0) {
    return kCodecBadArgument;
  }
  if (out == nullptr) {
    // Example: len 5 needs (5 + 2) / 3 * 4 + 1 = 9 bytes, which is eight characters and the zero.
    return (len + 2) / 3 * 4 + 1;
  }
  return Base64Encode(out, in, len);
}

int Base64Encode(char* out, const char* in, int len) {
  if (out == nullptr || in == nullptr || len < 0) {
    return kCodecBadArgument;
  }
  const unsigned char* src = reinterpret_cast<const unsigned char*>(in);
  char* dst = out;
  for (int i = 0; i < len; i += 3) {
    const int nGroup = len - i < 3 ? len - i : 3;
    unsigned char group[3] = {0, 0, 0};
    for (int k = 0; k < nGroup; ++k) {
      group[k] = src[i + k];
    }
    dst[0] = kAlphabet[group[0] >> 2];
    dst[1] = kAlphabet[((group[0] & 0x03) << 4) | (group[1] >> 4)];
    // A short last group is padded with '=': one byte gives two characters and two '=', two bytes
    // give three characters and one '='.
    dst[2] = nGroup > 1 ? kAlphabet[((group[1] & 0x0F) << 2) | (group[2] >> 6)] : '=';
    dst[3] = nGroup > 2 ? kAlphabet[group[2] & 0x3F] : '=';
    dst += 4;
  }
  *dst = '\0';
  return static_cast<int>(dst - out);
}
