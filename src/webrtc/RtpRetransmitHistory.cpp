/*
 * Keeps each stored packet in a fixed slot of one flat byte buffer, chosen by sequence number.
 * Lookup returns a pointer into that buffer only after two checks: a minimum interval per packet,
 * and a token bucket of resend bytes shared by all packets. Store records the send time, so a NACK
 * arriving within minResendIntervalUs of the original send is refused too. The bucket starts full
 * at the burst size and is refilled lazily by each Lookup that reaches it.
 */
#include "webrtc/RtpRetransmitHistory.h"

#include <cstring>

#include "webrtc/RtpHeader.h"

// A packet count of zero becomes one slot, so the modulo in Store and Lookup never divides by
// zero. The byte buffer is allocated here once and never resized.
CRtpRetransmitHistory::CRtpRetransmitHistory(const Limits& limits)
    : m_limits(limits),
      m_slots(limits.packets > 0 ? limits.packets : 1),
      m_bytes(m_slots.size() * limits.maxPacketSize),
      m_budgetBytes(static_cast<double>(limits.resendBurstBytes)) {}

bool CRtpRetransmitHistory::Store(const uint8_t* packet, size_t length, int64_t nowUs) {
  // The length test comes first, so reading bytes 0 to 3 stays in bounds; only the version bits
  // are checked.
  if (length < kRtpHeaderSize || length > m_limits.maxPacketSize || (packet[0] >> 6) != 2) {
    return false;
  }
  const uint16_t sequence = static_cast<uint16_t>(packet[2] << 8 | packet[3]);
  // Sequence numbers go up by one, so sequence modulo the slot count keeps
  // the last N and finds a packet without searching.
  const size_t index = sequence % m_slots.size();
  // Whatever the slot held before is overwritten without checking its sequence number.
  Slot& slot = m_slots[index];
  slot.used = true;
  slot.sequence = sequence;
  slot.length = length;
  slot.lastSentUs = nowUs;
  std::memcpy(m_bytes.data() + index * m_limits.maxPacketSize, packet, length);
  return true;
}

CRtpRetransmitHistory::Resend CRtpRetransmitHistory::Lookup(uint16_t sequence, int64_t nowUs,
                                                            const uint8_t** packet,
                                                            size_t* length) {
  const size_t index = sequence % m_slots.size();
  Slot& slot = m_slots[index];
  // A slot reused by a newer sequence number fails the sequence test, so a stale NACK gets
  // kUnknown rather than another packet.
  if (!slot.used || slot.sequence != sequence) return Resend::kUnknown;
  if (nowUs - slot.lastSentUs < m_limits.minResendIntervalUs) {
    ++m_refused;
    return Resend::kTooSoon;
  }
  // The first Lookup to get this far starts the refill clock; until then the bucket holds the full
  // burst.
  if (!m_budgetStarted) {
    m_budgetStarted = true;
    m_budgetAtUs = nowUs;
  }
  // For example, 4 ms at 250000 bytes/s adds 1000 bytes, capped at the burst. A clock that goes
  // back adds nothing.
  if (nowUs > m_budgetAtUs) {
    m_budgetBytes += static_cast<double>(nowUs - m_budgetAtUs) *
                     static_cast<double>(m_limits.resendBytesPerSecond) / 1e6;
    const double burst = static_cast<double>(m_limits.resendBurstBytes);
    if (m_budgetBytes > burst) m_budgetBytes = burst;
    m_budgetAtUs = nowUs;
  }
  // A refusal spends nothing, so a packet larger than the balance is refused until enough has
  // refilled.
  if (m_budgetBytes < static_cast<double>(slot.length)) {
    ++m_refused;
    return Resend::kRateLimited;
  }
  m_budgetBytes -= static_cast<double>(slot.length);
  slot.lastSentUs = nowUs;
  ++m_resent;
  *packet = m_bytes.data() + index * m_limits.maxPacketSize;
  *length = slot.length;
  return Resend::kResend;
}
