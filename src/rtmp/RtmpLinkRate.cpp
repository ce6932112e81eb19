#include "rtmp/RtmpLinkRate.h"

const CRtmpLinkRate::Point& CRtmpLinkRate::At(unsigned age) const {
  return m_points[(m_nNext + kSamples - 1 - age) % kSamples];
}

bool CRtmpLinkRate::Oldest(uint64_t* ms, uint64_t* bytes) const {
  if (m_nHeld == 0) return false;
  const Point& p = At(m_nHeld - 1);
  *ms = p.ms;
  *bytes = p.bytes;
  return true;
}

void CRtmpLinkRate::Reset() {
  m_nNext = 0;
  m_nHeld = 0;
  m_bKnown = false;
  m_nCapacity = 0;
  m_nBest = 0;
  m_nDelivered = 0;
}

void CRtmpLinkRate::Sample(uint64_t nowMs, uint64_t bytes, bool waiting) {
  m_points[m_nNext] = {nowMs, bytes, waiting};
  m_nNext = (m_nNext + 1) % kSamples;
  if (m_nHeld < kSamples) ++m_nHeld;
  const Point& oldest = At(m_nHeld - 1);
  if (nowMs < oldest.ms + kMinSpanMs || bytes < oldest.bytes) return;
  m_bKnown = true;
  m_nDelivered = (bytes - oldest.bytes) * 1000 / (nowMs - oldest.ms);
  // The spans with bytes waiting at both ends: there the link set the pace.
  uint64_t busyBytes = 0, busyMs = 0;
  for (unsigned age = 0; age + 1 < m_nHeld; ++age) {
    const Point& end = At(age);
    const Point& start = At(age + 1);
    if (!end.waiting || !start.waiting || end.bytes < start.bytes) continue;
    busyBytes += end.bytes - start.bytes;
    busyMs += end.ms - start.ms;
  }
  if (busyMs != 0) {
    // What the link carried when it had more than it could take. (The
    // second's whole count may say more: a receiver's buffer emptied while
    // the link was idle takes a burst at once, which is no rate.)
    m_nCapacity = busyBytes * 1000 / busyMs;
  } else if (m_nDelivered > m_nCapacity) {
    // Nothing waited: the sender set the pace, and the link showed at
    // least this much.
    m_nCapacity = m_nDelivered;
  }
  if (m_nCapacity > m_nBest) m_nBest = m_nCapacity;
}
