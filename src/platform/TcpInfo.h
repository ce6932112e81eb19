// The operating system's view of a TCP connection, read on demand.
#ifndef TVK_PLATFORM_TCPINFO_H
#define TVK_PLATFORM_TCPINFO_H

#include "platform/Platform.h"

// The smoothed round-trip time of a connected TCP socket in microseconds, or
// 0 when the system does not say (no socket, not connected, no such query).
unsigned TvkTcpRoundTripUs(SOCKET s);

#endif  // TVK_PLATFORM_TCPINFO_H
