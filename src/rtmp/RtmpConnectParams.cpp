#include "rtmp/RtmpConnectParams.h"

#include <cstring>

namespace {

int CopyRange(char* field, const char* begin, const char* end) {
  const size_t n = static_cast<size_t>(end - begin);
  if (n >= static_cast<size_t>(kRtmpTextSize)) {
    field[0] = '\0';
    return 0;
  }
  std::memcpy(field, begin, n);
  field[n] = '\0';
  return 1;
}

}  // namespace

int CopyRtmpTcUrl(RtmpConnectParams* pParams, const char* begin, const char* end) {
  const size_t n = static_cast<size_t>(end - begin);
  if (n >= sizeof pParams->tcUrl) {
    pParams->tcUrl[0] = '\0';
    return 0;
  }
  std::memcpy(pParams->tcUrl, begin, n);
  pParams->tcUrl[n] = '\0';
  return 1;
}

int CopyRtmpText(char* field, const char* text) {
  return CopyRange(field, text, text + std::strlen(text));
}

int ParseRtmpUrl(const char* url, RtmpConnectParams* pParams) {
  const char* pSlashes = std::strstr(url, "//");
  if (pSlashes == nullptr) return 0;
  const char* pHost = pSlashes + 2;
  const char* pColon = std::strchr(pHost, ':');
  if (pColon == nullptr) return 0;
  const char* pAppStart = std::strchr(pColon, '/');
  if (pAppStart == nullptr) return 0;
  const char* pAppEnd = std::strchr(pAppStart + 1, '/');
  if (pAppEnd == nullptr) return 0;
  if (!CopyRange(pParams->host, pHost, pColon)) return 0;
  long port = 0;
  for (const char* p = pColon + 1; *p >= '0' && *p <= '9'; ++p) {
    port = port * 10 + (*p - '0');
    if (port > 0xFFFFFF) break;  // far beyond any port; keeps the sum in range
  }
  pParams->port = static_cast<int32_t>(port);
  if (!CopyRange(pParams->app, pAppStart + 1, pAppEnd)) return 0;
  if (!CopyRtmpTcUrl(pParams, url, pAppEnd)) return 0;
  return CopyRtmpText(pParams->streamName, pAppEnd + 1);
}
