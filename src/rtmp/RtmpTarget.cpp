#include "rtmp/RtmpTarget.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "common/IpAddress.h"

namespace {

// The text before "://", compared without regard to case.
bool SameScheme(const char* a, const char* b) {
  const char* ea = std::strstr(a, "://");
  const char* eb = std::strstr(b, "://");
  if (ea == nullptr || eb == nullptr || ea - a != eb - b) return false;
  for (const char* p = a; p < ea; ++p, ++b) {
    if (std::tolower(static_cast<unsigned char>(*p)) != std::tolower(static_cast<unsigned char>(*b))) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool FindRtmpTarget(const RtmpConnectParams& params, bool classic, RtmpHostKind hostKind,
                    RtmpTarget* target) {
  const unsigned short port = static_cast<unsigned short>(params.port);
  target->byName = false;
  target->addresses.count = 0;
  if (classic) {
    // A host name (never looked up) parses to INADDR_NONE, the broadcast
    // address: refused rather than tried.
    const CIpAddress address(params.host, port);
    if (address.GetAddress() == INADDR_NONE) return false;
    target->addresses.addresses[0] = CSocketAddress::FromIpv4(address.GetAddress(), port);
    target->addresses.count = 1;
    return true;
  }
  if (hostKind == RTMP_HOST_NAME) {
    target->byName = true;
    return true;
  }
  return CAddressResolver::LookupLiteral(params.host, port, &target->addresses) == 0;
}

bool ReadRtmpReconnectTarget(const char* text, int length, const RtmpConnectParams& current,
                             bool classic, RtmpConnectParams* next, RtmpTarget* target) {
  char tcUrl[sizeof current.tcUrl];
  if (text == nullptr || length <= 0 || static_cast<size_t>(length) >= sizeof tcUrl) return false;
  std::memcpy(tcUrl, text, static_cast<size_t>(length));
  tcUrl[length] = '\0';
  while (length > 0 && tcUrl[length - 1] == '/') tcUrl[--length] = '\0';
  // Only an absolute URL of the scheme in use: rtmps:// stays TLS with its
  // certificate checked against the new name.
  if (!SameScheme(tcUrl, current.url)) return false;
  char url[sizeof current.tcUrl + kRtmpTextSize + 1];
  std::snprintf(url, sizeof url, "%s/%s", tcUrl, current.streamName);
  RtmpConnectParams parsed = current;
  RtmpUrlInfo info{false, RTMP_HOST_IPV4};
  if (!(classic ? ParseRtmpUrl(url, &parsed) : ParseRtmpUrlEx(url, &parsed, &info)) ||
      std::strcmp(parsed.streamName, current.streamName) != 0) {
    return false;
  }
  RtmpTarget found;
  if (!FindRtmpTarget(parsed, classic, info.hostKind, &found)) return false;
  CopyRtmpText(parsed.url, url);  // the URL field only keeps what fits; the parts are what count
  *next = parsed;
  *target = found;
  return true;
}
