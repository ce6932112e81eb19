// The fixed RTP header (RFC 3550) and the media clock that turns the host's
// presentation times into RTP timestamps.
#ifndef TVK_WEBRTC_RTPHEADER_H
#define TVK_WEBRTC_RTPHEADER_H

#include <cstddef>
#include <cstdint>

constexpr size_t kRtpHeaderSize = 12;  // no CSRCs, no extension

struct RtpHeaderFields {
  uint8_t payloadType = 0;  // 0..127
  bool marker = false;
  uint16_t sequence = 0;
  uint32_t timestamp = 0;
  uint32_t ssrc = 0;
};

// Writes the 12-byte header; false (nothing written) when capacity is short
// or the payload type does not fit in seven bits.
bool WriteRtpHeader(const RtpHeaderFields& fields, uint8_t* out, size_t capacity);

// Presentation times in microseconds to RTP time at clockRate (90000 for
// video, 48000 for Opus), counted from the first time seen and starting at a
// random offset. Exact (no drift from rounding each step) and wrapping at
// 2^32 as RTP time does.
class CRtpClock {
 public:
  CRtpClock(uint32_t clockRate, uint32_t firstTimestamp)
      : m_clockRate(clockRate), m_firstTimestamp(firstTimestamp) {}

  uint32_t TimestampFor(int64_t presentationUs);
  uint32_t ClockRate() const { return m_clockRate; }

 private:
  uint32_t m_clockRate;
  uint32_t m_firstTimestamp;
  bool m_started = false;
  int64_t m_firstUs = 0;
};

// Where one packet lies in a caller's buffer.
struct RtpPacketRef {
  size_t offset;
  size_t length;
};

#endif  // TVK_WEBRTC_RTPHEADER_H
