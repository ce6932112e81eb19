/*
 * Wraps each Opus frame in a single RTP packet stamped on a 48 kHz clock; the sequence number
 * advances only when a packet is actually written.
 */
#include "webrtc/OpusRtpPacketizer.h"

#include <cstring>

COpusRtpPacketizer::COpusRtpPacketizer(const RtpStreamParams& params)
    : m_params(params), m_clock(48000, params.firstTimestamp), m_sequence(params.firstSequence) {}

size_t COpusRtpPacketizer::Packetize(const uint8_t* frame, size_t length, int64_t presentationUs,
                                     uint8_t* out, size_t capacity) {
  const size_t total = kRtpHeaderSize + length;
  // Empty frames, and frames that exceed either out's capacity or maxPacketSize, are refused
  // before the header is built.
  if (length == 0 || total > capacity || total > m_params.maxPacketSize) return 0;
  RtpHeaderFields header;
  header.payloadType = m_params.payloadType;
  header.sequence = m_sequence;
  header.timestamp = m_clock.TimestampFor(presentationUs);
  header.ssrc = m_params.ssrc;
  if (!WriteRtpHeader(header, out, capacity)) return 0;
  std::memcpy(out + kRtpHeaderSize, frame, length);
  ++m_sequence;
  return total;
}
