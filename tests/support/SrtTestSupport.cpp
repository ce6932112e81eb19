/*
 * Implements the SRT test helpers: an atomic event tally, a polling wait, a probed UDP port and a
 * statistics query that yields zeros on failure.
 */
#include "support/SrtTestSupport.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "support/UdpReceiver.h"

namespace tvktest {

void SrtEvents::OnEvent(TVK_EVENT event, void* user) {
  // Values outside 0 to 31 are ignored here, while Count masks with & 31, so Count(33) reads slot
  // 1.
  if (event >= 0 && event < 32) ++static_cast<SrtEvents*>(user)->counts_[event];
}

bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // done() is checked before the deadline, so it runs at least once, even with a timeout of 0. It
  // is polled every 5 ms.
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

unsigned short FreeUdpPort() {
  UdpReceiver probe;
  return probe.Open() ? probe.Port() : 0;
}

TVK_SRT_STATS SrtStatsOf(void* sender, unsigned index) {
  TVK_SRT_STATS s;
  std::memset(&s, 0, sizeof(s));
  s.cbSize = sizeof(s);
  if (TVK_GetSRTStats(sender, index, &s) != 1) {
    // On failure cbSize is cleared too, so every field reads 0.
    std::memset(&s, 0, sizeof(s));
  }
  return s;
}

}  // namespace tvktest
