// Opus frames into RTP packets (RFC 7587): one frame per packet, 48 kHz RTP
// clock whatever the encoder's rate, no marker outside of talk spurts.
#ifndef TVK_WEBRTC_OPUSRTPPACKETIZER_H
#define TVK_WEBRTC_OPUSRTPPACKETIZER_H

#include <cstddef>
#include <cstdint>

#include "webrtc/H264RtpPacketizer.h"
#include "webrtc/RtpHeader.h"

class COpusRtpPacketizer {
 public:
  explicit COpusRtpPacketizer(const RtpStreamParams& params);

  // Writes one packet for the frame stamped presentationUs into out; returns
  // its length, or 0 when it does not fit (or is larger than the packet size)
  // and then uses no sequence number.
  size_t Packetize(const uint8_t* frame, size_t length, int64_t presentationUs, uint8_t* out,
                   size_t capacity);

  uint16_t NextSequence() const { return m_sequence; }

 private:
  RtpStreamParams m_params;
  CRtpClock m_clock;
  uint16_t m_sequence;
};

#endif  // TVK_WEBRTC_OPUSRTPPACKETIZER_H
