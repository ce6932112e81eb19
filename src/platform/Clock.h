// A monotonic clock finer than GetTickCount, for spreading datagrams over a
// frame interval: a pacer that only sees milliseconds cannot place thousands
// of datagrams a second.
#ifndef TVK_PLATFORM_CLOCK_H
#define TVK_PLATFORM_CLOCK_H

#include <cstdint>

// Microseconds since an arbitrary start; never goes back.
std::uint64_t TvkMonotonicMicroseconds();

#endif  // TVK_PLATFORM_CLOCK_H
