#include "LinePacer.h"

namespace tvkcast {

unsigned CLinePacer::WaitMs(uint64_t bytes, uint64_t elapsedMs) const {
  if (m_bytesPerMs <= 0) return 0;
  const double dueMs = static_cast<double>(bytes) / m_bytesPerMs;  // when the line has carried them
  const double aheadMs = dueMs - static_cast<double>(elapsedMs);
  if (aheadMs <= m_burstMs) return 0;
  return static_cast<unsigned>(aheadMs);
}

}  // namespace tvkcast
