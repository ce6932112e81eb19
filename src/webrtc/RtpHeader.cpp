#include "webrtc/RtpHeader.h"

bool WriteRtpHeader(const RtpHeaderFields& fields, uint8_t* out, size_t capacity) {
  if (capacity < kRtpHeaderSize || fields.payloadType > 127) return false;
  out[0] = 0x80;  // version 2, no padding, no extension, no CSRC
  out[1] = static_cast<uint8_t>((fields.marker ? 0x80 : 0) | fields.payloadType);
  out[2] = static_cast<uint8_t>(fields.sequence >> 8);
  out[3] = static_cast<uint8_t>(fields.sequence);
  for (int i = 0; i < 4; ++i) {
    out[4 + i] = static_cast<uint8_t>(fields.timestamp >> (24 - 8 * i));
    out[8 + i] = static_cast<uint8_t>(fields.ssrc >> (24 - 8 * i));
  }
  return true;
}

uint32_t CRtpClock::TimestampFor(int64_t presentationUs) {
  if (!m_started) {
    m_started = true;
    m_firstUs = presentationUs;
  }
  // Whole seconds and the rest apart, so the product cannot overflow; the
  // rest rounded to the nearest tick, since hosts truncate times such as
  // 1001/30000 s to whole microseconds. A time before the first counts back.
  const int64_t elapsed = presentationUs - m_firstUs;
  const int64_t seconds = elapsed / 1000000;
  const int64_t rest = elapsed % 1000000;
  const int64_t half = rest < 0 ? -500000 : 500000;
  const int64_t ticks = seconds * m_clockRate + (rest * m_clockRate + half) / 1000000;
  return m_firstTimestamp + static_cast<uint32_t>(static_cast<uint64_t>(ticks));
}
