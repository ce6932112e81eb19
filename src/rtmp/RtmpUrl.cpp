#include "rtmp/RtmpUrl.h"

#include <cstring>

#include "tavik.h"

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
    // Only the text is folded to lower case, so the prefix must be written in lower case. A text
    // shorter than the prefix stops at its terminator, which matches no prefix character.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != *prefix) return false;
  }
  return true;
}

bool CopyField(char* field, const char* begin, const char* end) {
  const size_t n = static_cast<size_t>(end - begin);
  // An empty part is refused, and n must leave room for the terminator within kRtmpTextSize.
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
      // More than three digits is refused even with leading zeros, as in "0001".
      if (++digits > 3) return false;
      ++p;
    }
    // An empty part gives zero digits, as in "1..2.3"; so does a leading dot.
    if (digits == 0 || value > 255) return false;
    ++parts;
    if (p < end) {
      // A trailing dot, as in "1.2.3.4.", is refused here.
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
  // At least one colon is needed, so a bare hex word such as "cafe" is not taken for IPv6.
  return colon;
}

// Decimal 1-65535 filling [begin, end), at most five digits.
bool ParsePort(const char* begin, const char* end, int32_t* pPort) {
  // Five digits at most keeps the value far inside int32_t before the range check, e.g. "99999"
  // gives 99999, which is then refused.
  if (begin == end || end - begin > 5) return false;
  int32_t value = 0;
  for (const char* p = begin; p < end; ++p) {
    if (!IsDigit(*p)) return false;
    value = value * 10 + (*p - '0');
  }
  // Port 0 is refused.
  if (value < 1 || value > 65535) return false;
  *pPort = value;
  return true;
}

int Refuse(RtmpUrlFault* fault, int reason, const char* text) {
  if (fault != nullptr) *fault = RtmpUrlFault{reason, text};
  return 0;
}

const char kNoUrl[] = "no URL";
const char kBadScheme[] = "the URL must begin with rtmp:// or rtmps://";
const char kClassicTls[] =
    "the classic create speaks plain RTMP only: rtmps:// needs TVK_CreateRTMPClientEx";
const char kLeadingBlank[] = "the URL begins with a blank";
const char kBadPort[] = "the port must be a number from 1 to 65535";
const char kBadHost[] = "the host is not a name, a dotted IPv4 address or a bracketed IPv6 literal";
const char kNoPath[] = "the URL needs an application and a stream name: rtmp://HOST/APP/STREAM";
const char kTooLong[] = "a part of the URL is longer than 259 characters";

// The length of "rtmp://" or "rtmps://" at the start of url (any case), with
// *tls set for the second; 0 and why for anything else.
size_t SchemeLength(const char* url, bool* tls, RtmpUrlFault* fault) {
  if (url == nullptr) return Refuse(fault, TVK_RTMP_CREATE_URL, kNoUrl);
  *tls = StartsWith(url, "rtmps://");
  if (*tls) return 8;
  if (StartsWith(url, "rtmp://")) return 7;
  // A leading blank gets its own message rather than the wrong-scheme one.
  if (*url == ' ' || *url == '\t') return Refuse(fault, TVK_RTMP_CREATE_URL, kLeadingBlank);
  return Refuse(fault, TVK_RTMP_CREATE_SCHEME, kBadScheme);
}

}  // namespace

int ParseRtmpUrlEx(const char* url, RtmpConnectParams* pParams, RtmpUrlInfo* pInfo,
                   RtmpUrlFault* fault) {
  bool tls = false;
  const size_t scheme = SchemeLength(url, &tls, fault);
  if (scheme == 0) return 0;
  pInfo->tls = tls;
  const char* p = url + scheme;
  // The scheme's default port is set first; an explicit port later overwrites it.
  pParams->port = pInfo->tls ? kRtmpsDefaultPort : kRtmpDefaultPort;

  // Authority: [v6]:port, v4:port or name:port, the port optional.
  const char* authorityEnd = std::strchr(p, '/');
  // A URL with no slash after the authority has no path at all.
  if (authorityEnd == nullptr) return Refuse(fault, TVK_RTMP_CREATE_URL, kNoPath);
  const char* hostBegin = p;
  const char* hostEnd = nullptr;
  const char* portStart = nullptr;
  if (*p == '[') {
    hostBegin = p + 1;
    // The search for ']' is bounded by the authority, so a bracket in the path is never taken as
    // the end of the host.
    hostEnd = static_cast<const char*>(std::memchr(hostBegin, ']', authorityEnd - hostBegin));
    if (hostEnd == nullptr || !LooksLikeIpv6(hostBegin, hostEnd)) {
      return Refuse(fault, TVK_RTMP_CREATE_URL, kBadHost);
    }
    // After ']' comes either the slash at once or ":port".
    if (hostEnd + 1 != authorityEnd) {
      if (hostEnd[1] != ':') return Refuse(fault, TVK_RTMP_CREATE_URL, kBadHost);
      portStart = hostEnd + 2;
    }
    pInfo->hostKind = RTMP_HOST_IPV6;
  } else {
    hostEnd = hostBegin;
    while (hostEnd < authorityEnd && IsNameChar(*hostEnd)) ++hostEnd;
    // Name characters stop at the first other character, and only ':' may follow: "host:1935" puts
    // portStart at '1', while "ho st" is refused.
    if (hostEnd != authorityEnd) {
      if (*hostEnd != ':') return Refuse(fault, TVK_RTMP_CREATE_URL, kBadHost);
      portStart = hostEnd + 1;
    }
    pInfo->hostKind = IsDottedIpv4(hostBegin, hostEnd) ? RTMP_HOST_IPV4 : RTMP_HOST_NAME;
  }
  if (hostBegin == hostEnd) return Refuse(fault, TVK_RTMP_CREATE_URL, kBadHost);
  if (!CopyField(pParams->host, hostBegin, hostEnd)) {
    return Refuse(fault, TVK_RTMP_CREATE_URL, kTooLong);
  }
  // "host:/" leaves an empty port, which ParsePort refuses.
  if (portStart != nullptr && !ParsePort(portStart, authorityEnd, &pParams->port)) {
    return Refuse(fault, TVK_RTMP_CREATE_PORT, kBadPort);
  }

  // Path: app[/instance]/stream[?query]; slashes inside the query do not split.
  const char* path = authorityEnd + 1;
  // The query is searched for across the whole rest of the URL, so slashes after '?' never split
  // the path.
  const char* query = std::strchr(path, '?');
  const char* pathEnd = query != nullptr ? query : path + std::strlen(path);
  const char* first = static_cast<const char*>(std::memchr(path, '/', pathEnd - path));
  // A path that starts with a slash has an empty application.
  if (first == nullptr || first == path) return Refuse(fault, TVK_RTMP_CREATE_URL, kNoPath);
  const char* second = static_cast<const char*>(std::memchr(first + 1, '/', pathEnd - first - 1));
  // An empty instance part, or no stream name before the query.
  if (second == first + 1) return Refuse(fault, TVK_RTMP_CREATE_URL, kNoPath);
  // With an instance part the application keeps it: "live/inst/key" gives app "live/inst" and
  // stream "key", and "live/key" gives app "live".
  const char* appEnd = second != nullptr ? second : first;
  // No stream name, as in "live/" or "live/?x".
  if (appEnd + 1 == pathEnd) return Refuse(fault, TVK_RTMP_CREATE_URL, kNoPath);
  // The stream name runs to the end of the whole string, so it keeps the query: "live/key?t=1"
  // gives "key?t=1". The tcUrl ends where the application does.
  if (!CopyField(pParams->app, path, appEnd) || !CopyRtmpTcUrl(pParams, url, appEnd) ||
      !CopyField(pParams->streamName, appEnd + 1, path + std::strlen(path))) {
    return Refuse(fault, TVK_RTMP_CREATE_URL, kTooLong);
  }
  return 1;
}

int ParseRtmpUrl(const char* url, RtmpConnectParams* pParams, RtmpUrlFault* fault) {
  bool tls = false;
  const size_t scheme = SchemeLength(url, &tls, fault);
  if (scheme == 0) return 0;
  // The classic create has no TLS: rtmps:// there would send the stream key
  // in the clear to a TLS port.
  if (tls) return Refuse(fault, TVK_RTMP_CREATE_SCHEME, kClassicTls);
  const char* pHost = url + scheme;
  // The colon is searched for across the whole rest, so only one that comes before the first slash
  // counts as the port separator.
  const char* pColon = std::strchr(pHost, ':');
  const char* pAppStart = std::strchr(pHost, '/');
  // Two slashes are needed somewhere after the host; the second may even lie inside a query.
  if (pAppStart == nullptr || std::strchr(pAppStart + 1, '/') == nullptr) {
    return Refuse(fault, TVK_RTMP_CREATE_URL, kNoPath);
  }
  if (pColon == nullptr || pColon > pAppStart) {
    return Refuse(fault, TVK_RTMP_CREATE_PORT,
                  "the classic create needs a port: rtmp://ADDRESS:PORT/APP/STREAM");
  }
  // The application ends at the second slash, with no instance part: "live/inst/key" gives app
  // "live" and stream "inst/key".
  const char* pAppEnd = std::strchr(pAppStart + 1, '/');
  // Application and stream as the classic form always split them: the
  // stream name is everything after the application, and may be empty.
  if (!ParsePort(pColon + 1, pAppStart, &pParams->port)) {
    return Refuse(fault, TVK_RTMP_CREATE_PORT, kBadPort);
  }
  if (pColon == pHost) return Refuse(fault, TVK_RTMP_CREATE_URL, kBadHost);
  // The application's length is checked here because it is copied with memcpy below rather than
  // with CopyField; an empty application passes.
  if (!CopyField(pParams->host, pHost, pColon) || pAppEnd - pAppStart - 1 >= kRtmpTextSize ||
      !CopyRtmpTcUrl(pParams, url, pAppEnd) || !CopyRtmpText(pParams->streamName, pAppEnd + 1)) {
    return Refuse(fault, TVK_RTMP_CREATE_URL, kTooLong);
  }
  // The application is copied last, only after every check has passed.
  std::memcpy(pParams->app, pAppStart + 1, static_cast<size_t>(pAppEnd - pAppStart - 1));
  pParams->app[pAppEnd - pAppStart - 1] = '\0';
  return 1;
}
