#include "platform/Clock.h"

#include "platform/Platform.h"

std::uint64_t TvkMonotonicMicroseconds() {
  // The counter's frequency is fixed at boot, so it is read once.
  static const std::uint64_t frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return static_cast<std::uint64_t>(f.QuadPart);
  }();
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  const std::uint64_t ticks = static_cast<std::uint64_t>(now.QuadPart);
  // Split so that the multiplication cannot overflow for any uptime.
  return ticks / frequency * 1000000u + ticks % frequency * 1000000u / frequency;
}
