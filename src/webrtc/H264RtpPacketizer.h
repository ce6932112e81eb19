// H.264 access units into RTP packets (RFC 6184, packetization mode 1): a NAL
// unit that fits goes alone, SPS and PPS side by side go together in one
// STAP-A, a NAL unit above the payload budget is cut into FU-A fragments. The
// last packet of an access unit carries the marker bit. Packets are written
// into the caller's buffer; nothing is allocated.
#ifndef TVK_WEBRTC_H264RTPPACKETIZER_H
#define TVK_WEBRTC_H264RTPPACKETIZER_H

#include <cstddef>
#include <cstdint>

#include "webrtc/RtpHeader.h"

struct RtpStreamParams {
  uint32_t ssrc = 0;
  uint8_t payloadType = 0;
  uint16_t firstSequence = 0;   // random, per RFC 3550
  uint32_t firstTimestamp = 0;  // random, per RFC 3550
  size_t maxPacketSize = 1200;  // RTP header included; SRTP's tag and the IP/UDP headers come on top
};

class CH264RtpPacketizer {
 public:
  explicit CH264RtpPacketizer(const RtpStreamParams& params);

  // Packs one access unit in Annex-B form (3- or 4-byte start codes; its
  // bytes, emulation prevention included, are carried as they are) stamped
  // with presentationUs. Packets lie one after another in out, listed in
  // refs. Returns how many, or -1 when out or refs is too small or the access
  // unit holds no NAL unit (then no sequence number is used up).
  int Packetize(const uint8_t* accessUnit, size_t length, int64_t presentationUs, uint8_t* out,
                size_t capacity, RtpPacketRef* refs, size_t maxRefs);

  uint16_t NextSequence() const { return m_sequence; }

 private:
  RtpStreamParams m_params;
  CRtpClock m_clock;
  uint16_t m_sequence;
};

#endif  // TVK_WEBRTC_H264RTPPACKETIZER_H
