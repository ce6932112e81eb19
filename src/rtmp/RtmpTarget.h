// Where an RTMP client connects: the addresses of its URL's host (or the
// name, looked up anew for every attempt), and the server's reconnect
// request read as a new target. Pure functions over the URL record.
#ifndef TVK_RTMP_RTMPTARGET_H
#define TVK_RTMP_RTMPTARGET_H

#include "net/AddressResolver.h"
#include "rtmp/RtmpConnectParams.h"
#include "rtmp/RtmpUrl.h"

struct RtmpTarget {
  bool byName;  // the host is a name, looked up per attempt
  CAddressResolver::Result addresses;  // otherwise
};

// The target of a parsed URL's host: the classic form takes dotted IPv4
// only; the others an IPv4 or IPv6 literal, or a name. False for a host the
// system cannot use.
bool FindRtmpTarget(const RtmpConnectParams& params, bool classic, RtmpHostKind hostKind,
                    RtmpTarget* target);

// The tcUrl of the server's reconnect request (length bytes, not
// terminated) as the next connection's record and target, the stream name
// kept. False (nothing written) for a relative reference, another scheme
// than the current URL's, or a URL that cannot be parsed or used.
bool ReadRtmpReconnectTarget(const char* tcUrl, int length, const RtmpConnectParams& current,
                             bool classic, RtmpConnectParams* next, RtmpTarget* target);

#endif  // TVK_RTMP_RTMPTARGET_H
