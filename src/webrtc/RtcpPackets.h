// RTCP for a sender (RFC 3550, 4585, 5104): the sender report with its SDES
// CNAME written as one compound packet, and a bounds-checked reader of the
// receiver's compound packets that hands each report block and feedback
// message to a sink. Pure functions over bytes.
#ifndef TVK_WEBRTC_RTCPPACKETS_H
#define TVK_WEBRTC_RTCPPACKETS_H

#include <cstddef>
#include <cstdint>
#include <string_view>

struct RtcpSenderInfo {
  uint32_t ssrc = 0;
  uint64_t ntpTime = 0;       // 32.32 fixed point seconds since 1900
  uint32_t rtpTimestamp = 0;  // the same instant in the stream's RTP clock
  uint32_t packetCount = 0;
  uint32_t octetCount = 0;    // payload bytes
};

// Writes SR (no report blocks) + SDES with one CNAME chunk. Returns the
// length, or 0 when it does not fit or the CNAME is longer than 255 bytes.
size_t WriteRtcpSenderReport(const RtcpSenderInfo& info, std::string_view cname, uint8_t* out,
                             size_t capacity);

struct RtcpReportBlock {
  uint32_t sourceSsrc = 0;        // the stream reported on (ours)
  uint8_t fractionLost = 0;       // out of 256, since the previous report
  int32_t cumulativeLost = 0;     // 24-bit signed
  uint32_t highestSequence = 0;   // extended highest sequence number received
  uint32_t jitter = 0;            // RTP clock units
  uint32_t lastSenderReport = 0;  // middle 32 bits of the NTP time of our last SR; 0 when none
  uint32_t delaySinceLastSenderReport = 0;  // 1/65536 s
};

// What a compound packet carries for a sender. Every call may come several
// times per packet; the defaults ignore.
class IRtcpFeedbackSink {
 public:
  virtual ~IRtcpFeedbackSink() = default;
  virtual void OnReportBlock(uint32_t /*reporterSsrc*/, const RtcpReportBlock& /*block*/) {}
  virtual void OnNack(uint32_t /*mediaSsrc*/, uint16_t /*sequence*/) {}  // one per lost packet
  virtual void OnPictureLoss(uint32_t /*mediaSsrc*/) {}
  virtual void OnFullIntraRequest(uint32_t /*mediaSsrc*/, uint8_t /*commandSequence*/) {}
  virtual void OnReceiverEstimate(uint64_t /*bitsPerSecond*/, const uint32_t* /*ssrcs*/,
                                  size_t /*count*/) {}
  // Transport-wide congestion control feedback: recognised, not read yet.
  virtual void OnTransportFeedback(uint32_t /*mediaSsrc*/) {}
};

enum class RtcpRead {
  kOk,
  kMalformed,  // framing broken: what came before was delivered, the rest dropped
};

// Reads a compound packet (or a single one, as RFC 5761 reduced size allows).
RtcpRead ReadRtcpCompound(const uint8_t* data, size_t length, IRtcpFeedbackSink& sink);

// True for RTCP rather than RTP on a muxed port (RFC 5761: payload types 64-95
// in the second byte's low seven bits).
bool LooksLikeRtcp(const uint8_t* data, size_t length);

// The NTP time (32.32 since 1900) of a Unix time in microseconds.
uint64_t NtpFromUnixMicros(int64_t unixUs);

// Round-trip time from a report block on our SR (RFC 3550 6.4.1): arrival
// minus LSR minus DLSR, in 1/65536 s, from the middle 32 bits of the
// arrival's NTP time. False when the block refers to no SR or the result
// would be negative.
bool RoundTripFromReportBlock(const RtcpReportBlock& block, uint64_t arrivalNtp,
                              uint32_t* roundTrip);

#endif  // TVK_WEBRTC_RTCPPACKETS_H
