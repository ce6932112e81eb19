// The operating system's view of a TCP connection, read on demand.
#ifndef TVK_PLATFORM_TCPINFO_H
#define TVK_PLATFORM_TCPINFO_H

#include <cstdint>

#include "platform/Platform.h"

// The smoothed round-trip time of a connected TCP socket in microseconds, or
// 0 when the system does not say (no socket, not connected, no such query).
unsigned TvkTcpRoundTripUs(SOCKET s);

// Keeps what the system holds unsent on a connected socket near bytes, so
// that a slow link shows up in the caller's own queue instead of a kernel
// buffer of several seconds: on Linux the socket reports writable (and takes
// more) only while less than bytes is unsent; on Windows the send buffer is
// the system's ideal send backlog for the connection (bytes is not used).
// bytes 0 gives the system's own limit back. false when the system has no
// such control (the default buffering stays).
bool TvkTcpLimitUnsent(SOCKET s, unsigned bytes);

// Bytes written to a connected socket that the peer has not acknowledged
// yet: those the system has not sent and those on their way (in a slow
// link's router queue, which can hold as much media as our own queue);
// false when the system cannot say (then the caller counts none).
bool TvkTcpUnackedBytes(SOCKET s, unsigned* bytes);

// Bytes of this connection the peer has acknowledged so far; false when the
// system cannot say. Sampled now and then, their rate is what the link
// delivers.
bool TvkTcpAckedBytes(SOCKET s, uint64_t* bytes);

// Caps the rate at which the system sends on a connection (bytes a second;
// 0 lifts the cap), spreading its packets out instead of sending a window's
// worth at once; false when the system cannot pace.
bool TvkTcpLimitRate(SOCKET s, uint64_t bytesPerSecond);

// Makes the system end a connection whose peer stops answering within about
// ms (the error then reads as timed out): bytes left unacknowledged that long
// (Linux TCP_USER_TIMEOUT; Windows TCP_MAXRT, in whole seconds), and on an
// idle connection keep-alive probes that go unanswered over about that time.
// Without it the system retransmits for a quarter of an hour. false when the
// system took none of it.
bool TvkTcpGiveUpAfter(SOCKET s, unsigned ms);

// The next close resets the connection at once instead of leaving the
// system to deliver what still waits (which a dead path never takes).
bool TvkTcpResetOnClose(SOCKET s);

#endif  // TVK_PLATFORM_TCPINFO_H
