// The one header through which library code reaches the operating system.
// Everything above this layer is written against the Win32/Winsock subset
// declared here: on Windows it is the real thing, on POSIX our own emulation
// in platform/posix/ with the same names, values and semantics.
#ifndef TVK_PLATFORM_PLATFORM_H
#define TVK_PLATFORM_PLATFORM_H

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <objbase.h>
#else
#include "platform/posix/PosixApi.h"
#endif

// The run-time library's generator as on Windows: the same linear
// congruential sequence on every OS, 15-bit values 0..32767, one state per
// thread (seeded with 1 until the thread calls TvkSrand).
int TvkRand();
void TvkSrand(unsigned seed);

// The thread's last socket error as a Winsock number; never 0, so that a
// failure is never mistaken for success (10000 when the system reports none).
int TvkLastSocketError();

// Readies the calling thread for waits that watch sockets (on POSIX its
// doorbell descriptor; nothing on Windows). A thread that serves sockets calls
// it before its first wait: false means the system has nothing left to give,
// and the thread cannot serve them.
bool TvkPrepareSocketWaits();

#endif  // TVK_PLATFORM_PLATFORM_H
