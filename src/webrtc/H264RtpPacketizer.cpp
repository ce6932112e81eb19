/*
 * Splits an Annex-B H.264 access unit into RTP packets under RFC 6184 mode 1. Packetize reads NAL
 * units from CAnnexBScanner one unit ahead, so it knows whether the current unit is the last
 * (marker bit) and whether the next unit is a parameter set that can share a STAP-A. Every packet
 * goes through PacketSink, which writes the RTP header, advances the sequence number in its own
 * copy of the header and records the packet's place in out. The packetizer's clock and sequence
 * number are updated only when the whole access unit fit.
 */
#include "webrtc/H264RtpPacketizer.h"

#include <cstring>

#include "video/AnnexBScanner.h"

namespace {

constexpr uint8_t kNalSps = 7;
constexpr uint8_t kNalPps = 8;
constexpr uint8_t kStapA = 24;
constexpr uint8_t kFuA = 28;
constexpr size_t kStapSizeField = 2;
constexpr size_t kFuHeaders = 2;  // FU indicator and FU header

// The type is the low five bits of the H.264 NAL header; the top three are F and NRI.
uint8_t NalType(const uint8_t* nal) {
  return nal[0] & 0x1F;
}

bool IsParameterSet(const uint8_t* nal) {
  return NalType(nal) == kNalSps || NalType(nal) == kNalPps;
}

struct Nal {
  const uint8_t* data = nullptr;
  size_t length = 0;
};

// Writes packets into the caller's buffer; stops for good at the first one
// that does not fit.
class PacketSink {
 public:
  PacketSink(uint8_t* out, size_t capacity, RtpPacketRef* refs, size_t maxRefs,
             RtpHeaderFields header)
      : m_out(out), m_capacity(capacity), m_refs(refs), m_maxRefs(maxRefs), m_header(header) {}

  // Starts a packet with payloadLength bytes to follow; returns where they go.
  uint8_t* Begin(size_t payloadLength, bool marker) {
    const size_t total = kRtpHeaderSize + payloadLength;
    // m_used never exceeds m_capacity, so the subtraction cannot wrap. Failure is sticky: every
    // later Begin also returns null.
    if (m_failed || m_count == m_maxRefs || m_capacity - m_used < total) {
      m_failed = true;
      return nullptr;
    }
    m_header.marker = marker;
    WriteRtpHeader(m_header, m_out + m_used, kRtpHeaderSize);
    ++m_header.sequence;
    // Each ref holds the packet's offset in out and its size, RTP header included.
    m_refs[m_count++] = RtpPacketRef{m_used, total};
    uint8_t* payload = m_out + m_used + kRtpHeaderSize;
    m_used += total;
    return payload;
  }

  bool Failed() const { return m_failed; }
  size_t Count() const { return m_count; }

 private:
  uint8_t* m_out;
  size_t m_capacity;
  size_t m_used = 0;
  RtpPacketRef* m_refs;
  size_t m_maxRefs;
  size_t m_count = 0;
  RtpHeaderFields m_header;
  bool m_failed = false;
};

// The NAL header byte is not sent as payload: its F and NRI bits go into the indicator and its
// type into the FU header. Example: budget 1000 gives a chunk of 998, so a 2500-byte NAL sends its
// 2499 remaining bytes as 998, 998 and 503, with the start bit on the first and the end bit on the
// last.
void SendFragments(PacketSink& sink, const Nal& nal, size_t budget, bool lastOfUnit) {
  const uint8_t indicator = static_cast<uint8_t>((nal.data[0] & 0xE0) | kFuA);
  const size_t chunk = budget - kFuHeaders;
  size_t pos = 1;  // the NAL header travels split over indicator and FU header
  while (pos < nal.length && !sink.Failed()) {
    const size_t n = nal.length - pos < chunk ? nal.length - pos : chunk;
    const bool first = pos == 1;
    const bool last = pos + n == nal.length;
    uint8_t* p = sink.Begin(kFuHeaders + n, last && lastOfUnit);
    if (!p) return;
    p[0] = indicator;
    p[1] = static_cast<uint8_t>((first ? 0x80 : 0) | (last ? 0x40 : 0) | NalType(nal.data));
    std::memcpy(p + kFuHeaders, nal.data + pos, n);
    pos += n;
  }
}

}  // namespace

CH264RtpPacketizer::CH264RtpPacketizer(const RtpStreamParams& params)
    : m_params(params), m_clock(90000, params.firstTimestamp), m_sequence(params.firstSequence) {}

int CH264RtpPacketizer::Packetize(const uint8_t* accessUnit, size_t length, int64_t presentationUs,
                                  uint8_t* out, size_t capacity, RtpPacketRef* refs,
                                  size_t maxRefs) {
  // The budget must leave room for a fragment's two headers and a byte.
  if (m_params.maxPacketSize < kRtpHeaderSize + kFuHeaders + 1) return -1;
  // Payload room per packet once the RTP header is taken off.
  const size_t budget = m_params.maxPacketSize - kRtpHeaderSize;
  CAnnexBScanner scanner(accessUnit, length);
  Nal next;
  // An access unit with no NAL unit fails before any state is touched.
  if (!scanner.Next(&next.data, &next.length)) return -1;

  // Packets use a working copy; m_clock is assigned only at the end.
  CRtpClock clock = m_clock;  // committed only when every packet fits
  RtpHeaderFields header;
  header.payloadType = m_params.payloadType;
  header.sequence = m_sequence;
  header.timestamp = clock.TimestampFor(presentationUs);
  header.ssrc = m_params.ssrc;
  PacketSink sink(out, capacity, refs, maxRefs, header);

  bool haveNext = true;
  while (haveNext && !sink.Failed()) {
    Nal nal = next;
    // The lookahead decides both the marker bit and whether a STAP-A can start.
    haveNext = scanner.Next(&next.data, &next.length);
    // A run of parameter sets that fits the budget leaves as one STAP-A.
    if (IsParameterSet(nal.data) && haveNext && IsParameterSet(next.data) &&
        1 + 2 * kStapSizeField + nal.length + next.length <= budget) {
      // At most eight units go in one STAP-A; further parameter sets are handled by later rounds
      // of the loop. Example: a 20-byte SPS and a 5-byte PPS take 1 + 2+20 + 2+5 = 30 bytes.
      Nal group[8];
      size_t groupCount = 0;
      size_t total = 1;
      // The STAP-A header carries the highest NRI among the grouped units.
      uint8_t nri = 0;
      group[groupCount++] = nal;
      total += kStapSizeField + nal.length;
      nri = nal.data[0] & 0x60;
      while (haveNext && groupCount < 8 && IsParameterSet(next.data) &&
             total + kStapSizeField + next.length <= budget) {
        group[groupCount++] = next;
        total += kStapSizeField + next.length;
        if ((next.data[0] & 0x60) > nri) nri = next.data[0] & 0x60;
        haveNext = scanner.Next(&next.data, &next.length);
      }
      // The marker is set when nothing follows in this access unit.
      uint8_t* p = sink.Begin(total, !haveNext);
      if (!p) break;
      *p++ = static_cast<uint8_t>(nri | kStapA);
      for (size_t i = 0; i < groupCount; ++i) {
        p[0] = static_cast<uint8_t>(group[i].length >> 8);
        p[1] = static_cast<uint8_t>(group[i].length);
        std::memcpy(p + kStapSizeField, group[i].data, group[i].length);
        p += kStapSizeField + group[i].length;
      }
    } else if (nal.length <= budget) {
      // A NAL that fits is the whole payload, its own header included.
      uint8_t* p = sink.Begin(nal.length, !haveNext);
      if (p) std::memcpy(p, nal.data, nal.length);
    } else {
      SendFragments(sink, nal, budget, !haveNext);
    }
  }
  // On failure, m_sequence and m_clock stay as they were, but out may already hold partly written
  // packets.
  if (sink.Failed()) return -1;
  m_clock = clock;
  // Wraps modulo 2^16.
  m_sequence = static_cast<uint16_t>(m_sequence + sink.Count());
  return static_cast<int>(sink.Count());
}
