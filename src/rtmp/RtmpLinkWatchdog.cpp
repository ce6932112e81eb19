#include "rtmp/RtmpLinkWatchdog.h"

void CRtmpLinkWatchdog::Start(uint32_t timeoutMs, uint64_t nowMs) {
  m_timeoutMs = timeoutMs;
  m_bHaveLast = false;
  m_stallSinceMs = nowMs;
  m_waiting = 0;
}

bool CRtmpLinkWatchdog::Feed(const Sample& sample, uint64_t nowMs) {
  if (m_timeoutMs == 0) return false;
  // The system's acknowledged count says exactly whether the peer takes
  // anything; without it, bytes the socket takes are progress (a full
  // buffer takes none while the peer takes none).
  const bool progress = !m_bHaveLast || (sample.ackedKnown ? sample.acked != m_lastAcked
                                                           : sample.written != m_lastWritten);
  m_bHaveLast = true;
  m_lastAcked = sample.acked;
  m_lastWritten = sample.written;
  m_waiting = sample.unwritten + (sample.unackedKnown ? sample.unacked : 0);
  // An idle connection is the system's keep-alive probes' to judge.
  if (progress || m_waiting == 0) {
    m_stallSinceMs = nowMs;
    return false;
  }
  return nowMs - m_stallSinceMs >= m_timeoutMs;
}
