#include "rtmp/RtmpUrl.h"

#include <cstring>

namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

bool IsHex(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool IsNameChar(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '.' ||
         c == '_';
}

// Case-insensitive match of a lower-case prefix.
bool StartsWith(const char* text, const char* prefix) {
  for (; *prefix != '\0'; ++text, ++prefix) {
    char c = *text;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != *prefix) return false;
  }
  return true;
}

bool CopyField(char* field, const char* begin, const char* end) {
  const size_t n = static_cast<size_t>(end - begin);
  if (n == 0 || n >= static_cast<size_t>(kRtmpTextSize)) return false;
  std::memcpy(field, begin, n);
  field[n] = '\0';
  return true;
}

// Four decimal parts of 0-255 separated by dots.
bool IsDottedIpv4(const char* begin, const char* end) {
  int parts = 0;
  const char* p = begin;
  while (p < end) {
    int value = 0;
    int digits = 0;
    while (p < end && IsDigit(*p)) {
      value = value * 10 + (*p - '0');
      if (++digits > 3) return false;
      ++p;
    }
    if (digits == 0 || value > 255) return false;
    ++parts;
    if (p < end) {
      if (*p != '.' || p + 1 == end) return false;
      ++p;
    }
  }
  return parts == 4;
}

// Hex groups, colons and an embedded dotted tail; the socket layer's own
// conversion decides whether it is a valid address.
bool LooksLikeIpv6(const char* begin, const char* end) {
  bool colon = false;
  for (const char* p = begin; p < end; ++p) {
    if (*p == ':') {
      colon = true;
    } else if (!IsHex(*p) && *p != '.') {
      return false;
    }
  }
  return colon;
}

bool ParsePort(const char* begin, const char* end, int32_t* pPort) {
  if (begin == end || end - begin > 5) return false;
  int32_t value = 0;
  for (const char* p = begin; p < end; ++p) {
    if (!IsDigit(*p)) return false;
    value = value * 10 + (*p - '0');
  }
  if (value < 1 || value > 65535) return false;
  *pPort = value;
  return true;
}

}  // namespace

int ParseRtmpUrlEx(const char* url, RtmpConnectParams* pParams, RtmpUrlInfo* pInfo) {
  if (url == nullptr) return 0;
  const char* p = url;
  if (StartsWith(p, "rtmps://")) {
    pInfo->tls = true;
    p += 8;
  } else if (StartsWith(p, "rtmp://")) {
    pInfo->tls = false;
    p += 7;
  } else {
    return 0;
  }
  pParams->port = pInfo->tls ? kRtmpsDefaultPort : kRtmpDefaultPort;

  // Authority: [v6]:port, v4:port or name:port, the port optional.
  const char* authorityEnd = std::strchr(p, '/');
  if (authorityEnd == nullptr) return 0;
  const char* hostBegin = p;
  const char* hostEnd = nullptr;
  const char* portStart = nullptr;
  if (*p == '[') {
    hostBegin = p + 1;
    hostEnd = static_cast<const char*>(std::memchr(hostBegin, ']', authorityEnd - hostBegin));
    if (hostEnd == nullptr || !LooksLikeIpv6(hostBegin, hostEnd)) return 0;
    if (hostEnd + 1 != authorityEnd) {
      if (hostEnd[1] != ':') return 0;
      portStart = hostEnd + 2;
    }
    pInfo->hostKind = RTMP_HOST_IPV6;
  } else {
    hostEnd = hostBegin;
    while (hostEnd < authorityEnd && IsNameChar(*hostEnd)) ++hostEnd;
    if (hostEnd != authorityEnd) {
      if (*hostEnd != ':') return 0;
      portStart = hostEnd + 1;
    }
    pInfo->hostKind = IsDottedIpv4(hostBegin, hostEnd) ? RTMP_HOST_IPV4 : RTMP_HOST_NAME;
  }
  if (!CopyField(pParams->host, hostBegin, hostEnd)) return 0;
  if (portStart != nullptr && !ParsePort(portStart, authorityEnd, &pParams->port)) return 0;

  // Path: app[/instance]/stream[?query]; slashes inside the query do not split.
  const char* path = authorityEnd + 1;
  const char* query = std::strchr(path, '?');
  const char* pathEnd = query != nullptr ? query : path + std::strlen(path);
  const char* first = static_cast<const char*>(std::memchr(path, '/', pathEnd - path));
  if (first == nullptr || first == path) return 0;
  const char* second = static_cast<const char*>(std::memchr(first + 1, '/', pathEnd - first - 1));
  if (second == first + 1) return 0;  // an empty instance part
  const char* appEnd = second != nullptr ? second : first;
  if (appEnd + 1 == pathEnd) return 0;  // no stream name before the query
  if (!CopyField(pParams->app, path, appEnd)) return 0;
  if (!CopyRtmpTcUrl(pParams, url, appEnd)) return 0;
  return CopyField(pParams->streamName, appEnd + 1, path + std::strlen(path)) ? 1 : 0;
}
