#include "rtmp/RtmpHostClock.h"

namespace {

constexpr int64_t kCompositionLimit = (1 << 23) - 1;  // signed 24 bits
// Beyond any real stream, and far from overflowing the arithmetic below.
constexpr int64_t kMaxDistance90k = static_cast<int64_t>(1) << 52;

// b - a for a <= b, in unsigned arithmetic: no overflow whatever the values.
uint64_t Distance(int64_t a, int64_t b) {
  return static_cast<uint64_t>(b) - static_cast<uint64_t>(a);
}

// Nearest millisecond of a 90 kHz distance, halves away from minus infinity.
int64_t MsOf90k(int64_t v) {
  const int64_t x = v + 45;
  return x >= 0 ? x / 90 : -((-x + 89) / 90);
}

}  // namespace

CRtmpHostClock::CRtmpHostClock(uint32_t maxJumpMs)
    : m_nMaxJump90k(0), m_bOrigin(false), m_nOrigin(0), m_bLast{false, false}, m_nLast{0, 0} {
  SetMaxJump(maxJumpMs);
}

void CRtmpHostClock::SetMaxJump(uint32_t maxJumpMs) {
  m_nMaxJump90k = static_cast<int64_t>(maxJumpMs != 0 ? maxJumpMs : kDefaultMaxJumpMs) * 90;
}

CRtmpHostClock::Result CRtmpHostClock::Take(Kind kind, int64_t pts90k, int64_t dts90k,
                                            Stamp* stamp) {
  const int64_t origin = m_bOrigin ? m_nOrigin : dts90k;
  // Distances are bounded before they are formed in signed arithmetic: the
  // host may pass anything. Once within bounds of the origin, every
  // difference below fits.
  if (dts90k < origin) return STAMP_BEFORE_ORIGIN;
  if (Distance(origin, dts90k) > static_cast<uint64_t>(kMaxDistance90k)) return STAMP_JUMP;
  if (m_bLast[kind]) {
    if (dts90k < m_nLast[kind]) return STAMP_BACKWARDS;
    if (dts90k - m_nLast[kind] > m_nMaxJump90k) return STAMP_JUMP;
  }
  const uint64_t apart = pts90k >= dts90k ? Distance(dts90k, pts90k) : Distance(pts90k, dts90k);
  if (apart > static_cast<uint64_t>(kMaxDistance90k)) return STAMP_JUMP;
  const int64_t dtsMs = MsOf90k(dts90k - origin);
  const int64_t composition = MsOf90k(pts90k - origin) - dtsMs;
  if (composition > kCompositionLimit || composition < -kCompositionLimit) return STAMP_JUMP;
  m_bOrigin = true;
  m_nOrigin = origin;
  m_bLast[kind] = true;
  m_nLast[kind] = dts90k;
  stamp->timestampMs = static_cast<uint32_t>(static_cast<uint64_t>(dtsMs));
  stamp->compositionMs = static_cast<int32_t>(composition);
  return STAMP_OK;
}
