#include "upgrade/UpgradeText.h"

#include <cstdio>
#include <cstring>

#include "codec/Hex.h"
#include "platform/Platform.h"

// The shared key is a build setting (CMake cache variable of the same name);
// the upgrade server must use the same key.
#ifndef TVK_UPGRADE_SHARED_KEY
#define TVK_UPGRADE_SHARED_KEY "tobrixan4826"
#endif

namespace {

const char kSharedKey[] = TVK_UPGRADE_SHARED_KEY;
const unsigned kSharedKeyLength = sizeof(kSharedKey) - 1;
static_assert(sizeof(kSharedKey) > 1, "the shared key must not be empty");

enum {
  kSourceSize = 1024,  // plain text buffer
  kHexSize = 4096,     // reply hexadecimal text buffer
  kDecodedSize = 2048  // decoded reply bytes
};

// snprintf that reports a text that does not fit as -1.
template <typename... Args>
int FormatInto(char* out, size_t size, const char* format, Args... args) {
  const int n = std::snprintf(out, size, format, args...);
  return n < 0 || static_cast<size_t>(n) >= size ? -1 : n;
}

}  // namespace

int BuildUpgradeJson(const tag_TVK_UPGRADE_SEND_INFO* info, char* out) {
  // deviceId is read to at most 15 characters: the host may not terminate it.
  return FormatInto(out, kUpgradeJsonSize,
                    "{\"lists_data\": {\"deviceId\":\"%.15s\",\"nameId\":%d,"
                    "\"softwareVersion\":\"%d.%d.%d\"}}",
                    info->deviceId, info->nameId, info->softwareVersion[0],
                    info->softwareVersion[1], info->softwareVersion[2]);
}

int EncodeUpgradeText(const char* text, unsigned srcSize, char* out, unsigned outSize) {
  TvkSrand(GetTickCount());
  char szTempKey[16];
  std::snprintf(szTempKey, sizeof(szTempKey), "%d", TvkRand());
  return EncodeUpgradeTextWithKey(text, srcSize, szTempKey, out, outSize);
}

int EncodeUpgradeTextWithKey(const char* text, unsigned srcSize, const char* keyText, char* out,
                             unsigned outSize) {
  if (text == nullptr || out == nullptr || keyText == nullptr || keyText[0] == '\0') {
    return 0;
  }
  const size_t n = strnlen(text, srcSize);
  if (n + 1 > kSourceSize || outSize < 4 * n + 1) {
    return 0;
  }
  const size_t m = std::strlen(keyText);
  unsigned char szEncodeBuf[2 * kSourceSize];
  for (size_t i = 0; i < n; ++i) {
    const unsigned char k = static_cast<unsigned char>(keyText[i % m]);
    const unsigned char pair[2] = {k, static_cast<unsigned char>(text[i] ^ k)};
    for (size_t b = 0; b < 2; ++b) {
      const size_t j = 2 * i + b;
      szEncodeBuf[j] = pair[b] ^ static_cast<unsigned char>(kSharedKey[j % kSharedKeyLength]);
    }
  }
  HexEncode(out, reinterpret_cast<const char*>(szEncodeBuf), static_cast<int>(2 * n));
  return 1;
}

int DecodeUpgradeText(const char* hex, unsigned srcSize, char* out, unsigned outSize) {
  if (hex == nullptr || out == nullptr) {
    return 0;
  }
  const size_t n = strnlen(hex, srcSize);
  if (n + 1 > kHexSize || outSize < n / 4 + 1) {
    return 0;
  }
  char szDecoded[kDecodedSize];
  const int nDecoded = HexDecode(szDecoded, hex, static_cast<int>(n));
  char szPlain[kSourceSize] = {};
  // Every pair (key, data ^ key) gives one plain byte; a trailing odd byte is
  // ignored and the zeroed buffer terminates the text.
  for (int j = 0; j + 1 < nDecoded; j += 2) {
    const char a = szDecoded[j] ^ kSharedKey[j % kSharedKeyLength];
    const char b = szDecoded[j + 1] ^ kSharedKey[(j + 1) % kSharedKeyLength];
    szPlain[j / 2] = a ^ b;
  }
  // n <= 4095 gives at most 1023 plain bytes, and outSize covers them.
  std::memcpy(out, szPlain, std::strlen(szPlain) + 1);
  return 1;
}

int BuildUpgradeRequest(const char* path, const char* host, int port, const char* apiText,
                        char* out) {
  return FormatInto(out, kUpgradeRequestSize,
                    "POST %s HTTP/1.1\r\n"
                    "Accept: */*\r\n"
                    "Accept-Language: zh-cn\r\n"
                    "User-Agent: Mozilla/4.0 (compatible; MSIE 5.01; Windows NT 5.0)\r\n"
                    "Host: %s:%d\r\n"
                    "Content-Type:application/x-www-form-urlencoded\r\n"
                    "Content-Length:%d \r\n"
                    "Connection: Keep-Alive\r\n"
                    "\r\n"
                    "api=%s",
                    path, host, port, static_cast<int>(4 + std::strlen(apiText)), apiText);
}
