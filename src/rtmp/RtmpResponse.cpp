/*
 * Reads server command messages by fixed AMF0 offsets from the end of the command name. Each
 * reader checks its bytes against length before touching them. Also builds the Adobe auth response
 * from two MD5 rounds, each Base64-coded.
 */
#include "rtmp/RtmpResponse.h"

#include <cmath>
#include <cstring>

#include "codec/Base64.h"
#include "codec/Md5.h"
#include "rtmp/Amf0.h"

namespace {

bool StartsWith(const char* name, int n, const char* literal) {
  const int len = static_cast<int>(std::strlen(literal));
  // This is a prefix match, so a name such as "_resultX" also counts.
  return n >= len && std::memcmp(name, literal, static_cast<size_t>(len)) == 0;
}

// Truncates toward zero; false for NaN and values outside the 32-bit range.
bool ToInt32(double d, int* pOut) {
  // A NaN fails both comparisons. 3e9 is rejected, and -2.7 becomes -2.
  if (!(d > -2147483649.0 && d < 2147483648.0)) return false;
  *pOut = static_cast<int>(d);
  return true;
}

// Name, transaction number (9 bytes), null and object marker.
constexpr int kInfoObjectSkip = 11;
// An info object shorter than this holds nothing worth searching.
constexpr int kMinInfoObject = 11;

void Md5Text(MD5_CTX* ctx, const char* s) {
  MD5Update(ctx, reinterpret_cast<const unsigned char*>(s), static_cast<unsigned>(std::strlen(s)));
}

}  // namespace

RtmpCommandKind RecogniseRtmpCommand(const char* body, int length, int* pNameEnd) {
  // Needs at least the string marker and its 2-byte length.
  if (body == nullptr || length < 3 || static_cast<unsigned char>(body[0]) != AMF_STRING) {
    return RTMP_COMMAND_OTHER;
  }
  const int n = static_cast<int>(GetInt16BE(body + 1));
  // A name running past length gives OTHER, and *pNameEnd is not written.
  if (3 + n > length) return RTMP_COMMAND_OTHER;
  const char* name = body + 3;
  *pNameEnd = 3 + n;
  if (StartsWith(name, n, "_error")) return RTMP_COMMAND_ERROR;
  if (StartsWith(name, n, "_result")) return RTMP_COMMAND_RESULT;
  if (StartsWith(name, n, "onStatus")) return RTMP_COMMAND_ON_STATUS;
  // Unlike the other names, forceKeyFrame must match exactly.
  if (n == 13 && std::memcmp(name, "forceKeyFrame", 13) == 0) return RTMP_COMMAND_FORCE_KEYFRAME;
  return RTMP_COMMAND_OTHER;
}

int ReadResultTransaction(const char* body, int length, int nameEnd, int* pTransaction) {
  // The 9 bytes are the number marker and an 8-byte double.
  if (nameEnd < 0 || length - nameEnd < 9) return 0;
  if (static_cast<unsigned char>(body[nameEnd]) != AMF_NUMBER) return 0;
  return ToInt32(GetAmfNumber(body + nameEnd + 1), pTransaction) ? 1 : 0;
}

int ReadResultStreamId(const char* body, int length, int nameEnd, int* pStreamId) {
  const int pos = nameEnd + 9;  // behind the transaction number
  // The 10 bytes are the null marker, the number marker and an 8-byte double.
  if (nameEnd < 0 || length - pos < 10) return 0;
  if (static_cast<unsigned char>(body[pos]) != AMF_NULL ||
      static_cast<unsigned char>(body[pos + 1]) != AMF_NUMBER) {
    return 0;
  }
  return ToInt32(GetAmfNumber(body + pos + 2), pStreamId) ? 1 : 0;
}

int FindInfoProperty(const char* body, int length, int nameEnd, const char* name,
                     const char** ppValue, int* pValueLength) {
  const int pos = nameEnd + kInfoObjectSkip;
  if (nameEnd < 0 || length - pos < kMinInfoObject) return 0;
  return FindAmfStringProperty(body + pos, length - pos, AmfTextOf(name), ppValue, pValueLength);
}

bool RtmpTextContains(const char* text, int n, const char* needle) {
  const int m = static_cast<int>(std::strlen(needle));
  // This is a plain byte scan. An empty needle matches whenever n is at least 0.
  for (int i = 0; i + m <= n; ++i) {
    if (std::memcmp(text + i, needle, static_cast<size_t>(m)) == 0) return true;
  }
  return false;
}

void ExtractAuthValue(const char* text, int n, const char* key, char* out, int size) {
  out[0] = '\0';
  const int m = static_cast<int>(std::strlen(key));
  // Only the first occurrence of key is used. For example, "salt=abc&x=1" with key "salt=" gives
  // "abc". size must be at least 1, since out[0] is always written.
  for (int i = 0; i + m <= n; ++i) {
    if (std::memcmp(text + i, key, static_cast<size_t>(m)) != 0) continue;
    int j = i + m;
    int k = 0;
    while (j < n && text[j] != '&' && k < size - 1) out[k++] = text[j++];
    out[k] = '\0';
    return;
  }
}

void EncodeClientChallenge(unsigned value, char* out) {
  // The bytes go in least significant first, and 4 bytes give 8 Base64 characters.
  const char bytes[4] = {static_cast<char>(value), static_cast<char>(value >> 8),
                         static_cast<char>(value >> 16), static_cast<char>(value >> 24)};
  Base64Code(true, out, bytes, 4);
}

void ComputeAdobeResponse(const char* user, const char* password, const char* salt,
                          const char* second, const char* clientChallenge, char* out) {
  unsigned char digest[16];
  MD5_CTX ctx;
  // The strings are hashed back to back with no separators. The 16-byte digest becomes 24 Base64
  // characters, which fit in first.
  MD5Init(&ctx);
  Md5Text(&ctx, user);
  Md5Text(&ctx, salt);
  Md5Text(&ctx, password);
  MD5Final(digest, &ctx);
  char first[32];
  Base64Code(true, first, reinterpret_cast<const char*>(digest), 16);

  // The second round hashes the text form of the first digest, then second and the client
  // challenge.
  MD5Init(&ctx);
  Md5Text(&ctx, first);
  Md5Text(&ctx, second);
  Md5Text(&ctx, clientChallenge);
  MD5Final(digest, &ctx);
  Base64Code(true, out, reinterpret_cast<const char*>(digest), 16);
}
