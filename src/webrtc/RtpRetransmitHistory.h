// The packets sent lately, kept by sequence number so a receiver's NACK can
// have them again (RFC 4585). Memory is bounded and taken once: a ring of
// fixed slots. Resends are rate limited so a storm of NACKs (hostile or
// confused) cannot multiply what the link carries.
#ifndef TVK_WEBRTC_RTPRETRANSMITHISTORY_H
#define TVK_WEBRTC_RTPRETRANSMITHISTORY_H

#include <cstddef>
#include <cstdint>
#include <vector>

class CRtpRetransmitHistory {
 public:
  struct Limits {
    size_t packets = 512;               // slots; a power of two is not required
    size_t maxPacketSize = 1200;        // bytes per slot; larger packets are not kept
    uint64_t resendBytesPerSecond = 250000;  // sustained resend budget
    size_t resendBurstBytes = 30000;    // what may go at once
    int64_t minResendIntervalUs = 10000;  // the same packet again no sooner (about an RTT)
  };

  explicit CRtpRetransmitHistory(const Limits& limits);

  // Keeps a copy of an RTP packet (sequence number read from its header),
  // replacing the oldest. False when it is not RTP or too large to keep.
  bool Store(const uint8_t* packet, size_t length, int64_t nowUs);

  enum class Resend {
    kResend,       // packet and length point at the stored copy, valid until the next Store
    kUnknown,      // not held (never sent, or overwritten)
    kTooSoon,      // resent less than minResendIntervalUs ago
    kRateLimited,  // over the resend budget
  };
  Resend Lookup(uint16_t sequence, int64_t nowUs, const uint8_t** packet, size_t* length);

  uint64_t ResentPackets() const { return m_resent; }
  uint64_t RefusedPackets() const { return m_refused; }  // too soon or rate limited

 private:
  struct Slot {
    bool used = false;
    uint16_t sequence = 0;
    size_t length = 0;
    int64_t lastSentUs = 0;
  };

  Limits m_limits;
  std::vector<Slot> m_slots;
  std::vector<uint8_t> m_bytes;  // slots * maxPacketSize
  double m_budgetBytes;          // token bucket, refilled by elapsed time
  int64_t m_budgetAtUs = 0;
  bool m_budgetStarted = false;
  uint64_t m_resent = 0;
  uint64_t m_refused = 0;
};

#endif  // TVK_WEBRTC_RTPRETRANSMITHISTORY_H
