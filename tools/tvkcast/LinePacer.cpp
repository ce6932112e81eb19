/*
 * Turns progress counts into sleep times: how far a sender runs ahead of the line rate, and how
 * long a queue's rest takes to drain.
 */
#include "LinePacer.h"

namespace tvkcast {

unsigned CLinePacer::WaitMs(uint64_t bytes, uint64_t elapsedMs) const {
  if (m_bytesPerMs <= 0) return 0;
  const double dueMs = static_cast<double>(bytes) / m_bytesPerMs;  // when the line has carried them
  const double aheadMs = dueMs - static_cast<double>(elapsedMs);
  if (aheadMs <= m_burstMs) return 0;
  return static_cast<unsigned>(aheadMs);
}

unsigned DrainWaitMs(uint64_t drained, uint64_t elapsedMs, uint64_t left, unsigned minMs,
                     unsigned maxMs) {
  if (drained == 0 || elapsedMs == 0) return minMs;
  // Example: 300 units drained in 30 ms leave 600 units taking 60 ms, before the clamp to [minMs,
  // maxMs].
  const double wait =
      static_cast<double>(left) * static_cast<double>(elapsedMs) / static_cast<double>(drained);
  if (wait <= minMs) return minMs;
  return wait >= maxMs ? maxMs : static_cast<unsigned>(wait);
}

}  // namespace tvkcast
