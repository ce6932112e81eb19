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
  m_nBusyNext = 0;
  m_nBusyHeld = 0;
  m_bKnown = false;
  m_nCapacity = 0;
  m_nBest = 0;
  m_nDelivered = 0;
}

void CRtmpLinkRate::Sample(uint64_t nowMs, uint64_t bytes, bool waiting) {
  // A span with bytes waiting at both ends: there the link set the pace.
  bool busy = false;
  if (m_nHeld > 0) {
    const Point& last = At(0);
    if (last.waiting && waiting && bytes >= last.bytes && nowMs > last.ms) {
      m_busy[m_nBusyNext] = {nowMs - last.ms, bytes - last.bytes, false};
      m_nBusyNext = (m_nBusyNext + 1) % kBusySpans;
      if (m_nBusyHeld < kBusySpans) ++m_nBusyHeld;
      busy = true;
    }
  }
  m_points[m_nNext] = {nowMs, bytes, waiting};
  m_nNext = (m_nNext + 1) % kSamples;
  if (m_nHeld < kSamples) ++m_nHeld;
  const Point& oldest = At(m_nHeld - 1);
  if (nowMs < oldest.ms + kMinSpanMs || bytes < oldest.bytes) return;
  m_bKnown = true;
  m_nDelivered = (bytes - oldest.bytes) * 1000 / (nowMs - oldest.ms);
  if (busy) {
    // What the link carried over its last busy spans, however far apart:
    // acknowledgements come in steps of many kilobytes, and a group of
    // pictures sent under the bound keeps the link busy for a moment only.
    // (The second's whole count may say more: a receiver's buffer emptied
    // while the link was idle takes a burst at once, which is no rate.)
    uint64_t busyMs = 0, busyBytes = 0;
    for (unsigned i = 0; i < m_nBusyHeld; ++i) {
      busyMs += m_busy[i].ms;
      busyBytes += m_busy[i].bytes;
    }
    m_nCapacity = busyBytes * 1000 / busyMs;
  } else if (m_nDelivered > m_nCapacity) {
    // Nothing waited: the sender set the pace, and the link showed at
    // least this much.
    m_nCapacity = m_nDelivered;
  }
  if (m_nCapacity > m_nBest) m_nBest = m_nCapacity;
}
