#include "rtmp/RtmpLinkPace.h"

void CRtmpLinkPace::Reset() {
  m_nPace = 0;
  m_nPeak = 0;
  m_nProbe = 0;
  m_nQuiet = 0;
}

bool CRtmpLinkPace::Propose(uint64_t pace, uint64_t* out) const {
  // Only a real change is worth a system call.
  if (pace == 0) {
    if (m_nPace == 0) return false;
  } else if (m_nPace != 0 && pace * 8 >= m_nPace * 7 && pace * 7 <= m_nPace * 8) {
    return false;
  }
  *out = pace;
  return true;
}

bool CRtmpLinkPace::Update(const Tick& t, uint64_t* pace) {
  if (t.boundMs == 0) return false;
  const bool roomy = !t.dropping && t.queueMs < t.boundMs / 4;
  if (m_nPace != 0 && !t.waiting) {
    // Paced with nothing waiting: a second with room ends the pacing, and
    // until then the pace rises so that a link with more room shows it.
    if (roomy && ++m_nQuiet >= kQuietTicks) {
      m_nPeak = 0;
      m_nProbe = 0;
      return Propose(0, pace);
    }
    if (!roomy) m_nQuiet = 0;
    if (m_nProbe < m_nPeak) m_nProbe = m_nPeak;
    if (m_nProbe < t.capacity) m_nProbe = t.capacity;
    m_nProbe += m_nProbe / kRiseDivisor;
    return Propose(m_nProbe + m_nProbe / kHeadroomDivisor, pace);
  }
  if (t.capacity != 0 && (t.dropping || t.queueMs > t.boundMs / 2)) {
    // Congested: the link, not the host, sets the pace (below what it can
    // carry the pace would only ever fall). The recent peak: a loss-recovery
    // stall carries little for a moment, and a pace set from that moment
    // would keep the link that slow. A rise with nothing waiting ends here.
    m_nQuiet = 0;
    m_nProbe = 0;
    const uint64_t faded = m_nPeak - m_nPeak / kFadeDivisor;
    m_nPeak = t.capacity > faded ? t.capacity : faded;
    return Propose(m_nPeak + m_nPeak / kHeadroomDivisor, pace);
  }
  if (m_nPace != 0 && roomy && ++m_nQuiet >= kQuietTicks) {
    m_nPeak = 0;
    m_nProbe = 0;
    return Propose(0, pace);
  }
  return false;
}
