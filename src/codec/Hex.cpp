/*
 * Converts between bytes and hexadecimal text. HexCode picks the direction, and both directions
 * answer a size query when out is null.
 */
#include "codec/Hex.h"

namespace {

const char kDigits[] = "0123456789ABCDEF";

// The value of one hexadecimal digit, or -1.
int DigitValue(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  return -1;
}

}  // namespace

int HexCode(bool encode, char* out, const char* in, int len) {
  return encode ? HexEncode(out, in, len) : HexDecode(out, in, len);
}

int HexEncode(char* out, const char* in, int len) {
  if (len < 0) {
    return kCodecBadArgument;
  }
  if (out == nullptr) {
    return 2 * len + 1;
  }
  if (in == nullptr) {
    return kCodecBadArgument;
  }
  const unsigned char* src = reinterpret_cast<const unsigned char*>(in);
  for (int i = 0; i < len; ++i) {
    // High nibble first: the byte 0x3C becomes '3' then 'C'.
    out[2 * i] = kDigits[src[i] >> 4];
    out[2 * i + 1] = kDigits[src[i] & 0x0F];
  }
  out[2 * len] = '\0';
  return 2 * len;
}

int HexDecode(char* out, const char* in, int len) {
  if (len < 0) {
    return kCodecBadArgument;
  }
  if (out == nullptr) {
    // Example: len 5 gives 2, since an odd last character is never decoded.
    return len / 2;
  }
  if (in == nullptr) {
    return kCodecBadArgument;
  }
  int nWritten = 0;
  for (int i = 0; i + 1 < len; i += 2) {
    const int hi = DigitValue(in[i]);
    const int lo = DigitValue(in[i + 1]);
    // Decoding stops at the first pair holding a non-digit; the bytes already written are kept and
    // counted in the result.
    if (hi < 0 || lo < 0) {
      break;
    }
    out[nWritten++] = static_cast<char>(hi * 16 + lo);
  }
  return nWritten;
}
