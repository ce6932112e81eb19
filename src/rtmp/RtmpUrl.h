// The two URL forms of the RTMP creates: rtmp:// or rtmps:// for the
// extended create, rtmp:// only for the classic one (it has no TLS).
// The extended form: a host name, a dotted IPv4 address or a bracketed IPv6
// literal, an optional port, the application (with an instance part when the
// path has three or more segments) and the stream name, whose query text is
// passed on untouched. The classic form: rtmp://address:port/app/stream,
// the port required and everything after the application the stream name.
#ifndef TVK_RTMP_RTMPURL_H
#define TVK_RTMP_RTMPURL_H

#include "rtmp/RtmpConnectParams.h"
#include "tavik.h"

enum RtmpHostKind { RTMP_HOST_NAME = 0, RTMP_HOST_IPV4 = 1, RTMP_HOST_IPV6 = 2 };

constexpr int kRtmpDefaultPort = 1935;
constexpr int kRtmpsDefaultPort = 443;

struct RtmpUrlInfo {
  bool tls;           // rtmps://
  RtmpHostKind hostKind;
};

// Why a URL was refused: a TVK_RTMP_CREATE_REASON (URL, SCHEME or PORT) and
// a fixed text naming the part at fault.
struct RtmpUrlFault {
  int reason;
  const char* text;
};

// Fills host (brackets removed), port, app, streamName and tcUrl of the record and
// the scheme and host kind. Returns 0, leaving the record's fields undefined
// and saying why in *fault (when given), for any other scheme, an empty or
// malformed host, a port outside 1-65535, a missing application or stream
// name, or a part that does not fit its field.
int ParseRtmpUrlEx(const char* url, RtmpConnectParams* pParams, RtmpUrlInfo* pInfo,
                   RtmpUrlFault* fault = nullptr);

// The classic form into the record's host, port, app, streamName and tcUrl
// (the host is not checked here: the client needs a dotted IPv4 address).
// Returns 0, and why in *fault, for another scheme (rtmps:// too), a port that is missing,
// not a number or outside 1-65535, a missing "/" around the application, or
// a part that does not fit its field.
int ParseRtmpUrl(const char* url, RtmpConnectParams* pParams, RtmpUrlFault* fault = nullptr);

#endif  // TVK_RTMP_RTMPURL_H
