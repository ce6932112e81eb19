#include "webrtc/RtpPacer.h"

namespace {

int64_t DurationNs(uint64_t bytes, uint64_t bitsPerSecond) {
  // Rounded up, so a run of packets never goes faster than the rate.
  const unsigned __int128 bits = static_cast<unsigned __int128>(bytes) * 8 * 1000000000u;
  return static_cast<int64_t>((bits + bitsPerSecond - 1) / bitsPerSecond);
}

}  // namespace

CRtpPacer::CRtpPacer(uint64_t bitsPerSecond, size_t burstBytes)
    : m_bitsPerSecond(bitsPerSecond > 0 ? bitsPerSecond : 1), m_burstBytes(burstBytes) {}

void CRtpPacer::SetRate(uint64_t bitsPerSecond) {
  m_bitsPerSecond = bitsPerSecond > 0 ? bitsPerSecond : 1;
}

int64_t CRtpPacer::Schedule(size_t bytes, int64_t nowUs) {
  const int64_t nowNs = nowUs * 1000;
  // Idle time earns at most the burst allowance.
  const int64_t earliest = nowNs - DurationNs(m_burstBytes, m_bitsPerSecond);
  if (m_nextFreeNs < earliest) m_nextFreeNs = earliest;
  const int64_t dueNs = m_nextFreeNs > nowNs ? m_nextFreeNs : nowNs;
  m_nextFreeNs += DurationNs(bytes, m_bitsPerSecond);
  return (dueNs + 999) / 1000;
}

void CRtpPacer::ScheduleFrame(const size_t* sizes, size_t count, int64_t nowUs, int64_t* due) {
  for (size_t i = 0; i < count; ++i) due[i] = Schedule(sizes[i], nowUs);
}
