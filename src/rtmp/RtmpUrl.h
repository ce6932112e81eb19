// The URL form of the extended create: rtmp:// or rtmps://, a host name, a
// dotted IPv4 address or a bracketed IPv6 literal, an optional port, the
// application (with an instance part when the path has three or more
// segments) and the stream name, whose query text is passed on untouched.
#ifndef TVK_RTMP_RTMPURL_H
#define TVK_RTMP_RTMPURL_H

#include "rtmp/RtmpConnectParams.h"

enum RtmpHostKind { RTMP_HOST_NAME = 0, RTMP_HOST_IPV4 = 1, RTMP_HOST_IPV6 = 2 };

constexpr int kRtmpDefaultPort = 1935;
constexpr int kRtmpsDefaultPort = 443;

struct RtmpUrlInfo {
  bool tls;           // rtmps://
  RtmpHostKind hostKind;
};

// Fills host (brackets removed), port, app, streamName and tcUrl of the record and
// the scheme and host kind. Returns 0, leaving the record's fields undefined,
// for any other scheme, an empty or malformed host, a port outside 1-65535, a
// missing application or stream name, or a part that does not fit its field.
int ParseRtmpUrlEx(const char* url, RtmpConnectParams* pParams, RtmpUrlInfo* pInfo);

#endif  // TVK_RTMP_RTMPURL_H
