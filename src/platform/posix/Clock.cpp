/*
 * Reads CLOCK_MONOTONIC and converts it to microseconds, dropping any sub-microsecond remainder.
 */
#include "platform/Clock.h"

#include <time.h>

std::uint64_t TvkMonotonicMicroseconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000000u +
         static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
}
