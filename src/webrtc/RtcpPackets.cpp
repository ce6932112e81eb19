/*
 * Writes and reads RTCP packets. WriteRtcpSenderReport emits a compound of a sender report with no
 * report blocks and an SDES chunk carrying one CNAME. ReadRtcpCompound walks a compound packet
 * header by header, checking version, length and padding, and passes each body to ReadOne. ReadOne
 * dispatches on type and format to IRtcpFeedbackSink for report blocks, NACK, transport-cc, PLI,
 * FIR and REMB. The NTP helpers turn Unix time into NTP time and derive round-trip time from a
 * report block.
 */
#include "webrtc/RtcpPackets.h"

#include <cstring>

namespace {

enum : uint8_t {
  kSenderReport = 200,
  kReceiverReport = 201,
  kSourceDescription = 202,
  kTransportFeedback = 205,  // RTPFB
  kPayloadFeedback = 206,    // PSFB
};

// Format values overlap between types (1 is NACK under 205 but PLI under 206), so ReadOne compares
// them only inside each type's case.
enum : uint8_t {
  kFmtNack = 1,
  kFmtTransportCc = 15,
  kFmtPli = 1,
  kFmtFir = 4,
  kFmtApplication = 15,  // REMB lives here
};

constexpr uint8_t kSdesCname = 1;
constexpr size_t kHeaderSize = 4;
constexpr size_t kReportBlockSize = 24;
constexpr size_t kSenderInfoSize = 20;
constexpr size_t kFeedbackHeadSize = 12;  // header, sender SSRC, media SSRC

uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}

uint16_t Get16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// The length field is the packet's size in 32-bit words minus one; a 28-byte sender report gives
// 6.
void PutHeader(uint8_t* p, uint8_t count, uint8_t type, size_t bytes) {
  p[0] = static_cast<uint8_t>(0x80 | count);
  p[1] = type;
  const size_t words = bytes / 4 - 1;
  p[2] = static_cast<uint8_t>(words >> 8);
  p[3] = static_cast<uint8_t>(words);
}

void ReadReportBlocks(const uint8_t* p, size_t count, uint32_t reporter, IRtcpFeedbackSink& sink) {
  for (size_t i = 0; i < count; ++i, p += kReportBlockSize) {
    RtcpReportBlock b;
    b.sourceSsrc = Get32(p);
    b.fractionLost = p[4];
    // A 24-bit signed count: 0xFFFFFF becomes -1.
    const uint32_t lost = static_cast<uint32_t>(p[5]) << 16 | p[6] << 8 | p[7];
    b.cumulativeLost = (lost & 0x800000) ? static_cast<int32_t>(lost) - 0x1000000
                                         : static_cast<int32_t>(lost);
    b.highestSequence = Get32(p + 8);
    b.jitter = Get32(p + 12);
    b.lastSenderReport = Get32(p + 16);
    b.delaySinceLastSenderReport = Get32(p + 20);
    sink.OnReportBlock(reporter, b);
  }
}

// body: everything after the 4-byte header, bodyLength bytes, known to fit.
void ReadOne(uint8_t count, uint8_t type, const uint8_t* body, size_t bodyLength,
             IRtcpFeedbackSink& sink) {
  switch (type) {
    case kSenderReport:
    case kReceiverReport: {
      // The body starts with the reporter's SSRC; a sender report adds 20 bytes of sender info
      // before the blocks.
      const size_t fixed = 4 + (type == kSenderReport ? kSenderInfoSize : 0);
      if (bodyLength < fixed) return;
      const size_t blocks = (bodyLength - fixed) / kReportBlockSize;
      // Only as many blocks are read as both the count and the body allow.
      ReadReportBlocks(body + fixed, count < blocks ? count : blocks, Get32(body), sink);
      return;
    }
    case kTransportFeedback: {
      // The body needs at least the sender and media SSRCs (8 bytes).
      if (bodyLength < kFeedbackHeadSize - kHeaderSize) return;
      const uint32_t media = Get32(body + 4);
      if (count == kFmtNack) {
        // Each 4-byte FCI holds a PID and a bitmask of the next 16 sequence numbers. Example: pid
        // 100 with blp 0x0005 reports 100, 101 and 103.
        for (size_t at = 8; at + 4 <= bodyLength; at += 4) {
          const uint16_t pid = Get16(body + at);
          const uint16_t blp = Get16(body + at + 2);
          sink.OnNack(media, pid);
          for (int bit = 0; bit < 16; ++bit) {
            if (blp & (1u << bit)) sink.OnNack(media, static_cast<uint16_t>(pid + bit + 1));
          }
        }
      } else if (count == kFmtTransportCc) {
        sink.OnTransportFeedback(media);
      }
      return;
    }
    case kPayloadFeedback: {
      if (bodyLength < kFeedbackHeadSize - kHeaderSize) return;
      const uint32_t media = Get32(body + 4);
      if (count == kFmtPli) {
        sink.OnPictureLoss(media);
      } else if (count == kFmtFir) {
        // FCI entries: the SSRC asked for a key frame and a command sequence.
        for (size_t at = 8; at + 8 <= bodyLength; at += 8) {
          // The command sequence number is the byte at offset 4 of each 8-byte entry.
          sink.OnFullIntraRequest(Get32(body + at), body[at + 4]);
        }
      } else if (count == kFmtApplication && bodyLength >= 16 &&
                 std::memcmp(body + 8, "REMB", 4) == 0) {
        // Layout after "REMB": SSRC count, then a 6-bit exponent and an 18-bit mantissa, then the
        // SSRCs.
        const size_t ssrcCount = body[12];
        const unsigned exponent = body[13] >> 2;
        const uint64_t mantissa =
            static_cast<uint64_t>(body[13] & 0x3) << 16 | static_cast<uint64_t>(body[14]) << 8 |
            body[15];
        // ssrcCount comes from one byte, so at most 255 SSRCs, which matches the size of ssrcs.
        if (16 + 4 * ssrcCount > bodyLength) return;
        // An 18-bit mantissa shifted by up to 63 would overflow: saturate.
        const uint64_t bits = exponent > 46 ? UINT64_MAX : mantissa << exponent;
        uint32_t ssrcs[255];
        for (size_t i = 0; i < ssrcCount; ++i) ssrcs[i] = Get32(body + 16 + 4 * i);
        sink.OnReceiverEstimate(bits, ssrcs, ssrcCount);
      }
      return;
    }
    default:
      return;  // SDES, BYE, APP, XR: nothing a sender acts on yet
  }
}

}  // namespace

// Returns 0 without writing anything when the CNAME is longer than 255 bytes or capacity is too
// small.
size_t WriteRtcpSenderReport(const RtcpSenderInfo& info, std::string_view cname, uint8_t* out,
                             size_t capacity) {
  const size_t srSize = kHeaderSize + 4 + kSenderInfoSize;
  // SDES: header, SSRC, CNAME item (type, length, text), a terminating zero,
  // padded to a word.
  const size_t chunk = 4 + 2 + cname.size() + 1;
  // Example: a 16-byte CNAME makes a 23-byte chunk, padded to 24, so the SDES takes 28 bytes and
  // the total output is 56.
  const size_t sdesSize = kHeaderSize + ((chunk + 3) & ~static_cast<size_t>(3));
  if (cname.size() > 255 || capacity < srSize + sdesSize) return 0;
  uint8_t* p = out;
  PutHeader(p, 0, kSenderReport, srSize);
  Put32(p + 4, info.ssrc);
  Put32(p + 8, static_cast<uint32_t>(info.ntpTime >> 32));
  Put32(p + 12, static_cast<uint32_t>(info.ntpTime));
  Put32(p + 16, info.rtpTimestamp);
  Put32(p + 20, info.packetCount);
  Put32(p + 24, info.octetCount);
  p += srSize;
  // Zeroing supplies both the terminating null item and the padding.
  std::memset(p, 0, sdesSize);
  PutHeader(p, 1, kSourceDescription, sdesSize);
  Put32(p + 4, info.ssrc);
  p[8] = kSdesCname;
  p[9] = static_cast<uint8_t>(cname.size());
  if (!cname.empty()) std::memcpy(p + 10, cname.data(), cname.size());
  return srSize + sdesSize;
}

RtcpRead ReadRtcpCompound(const uint8_t* data, size_t length, IRtcpFeedbackSink& sink) {
  size_t pos = 0;
  while (pos < length) {
    if (length - pos < kHeaderSize) return RtcpRead::kMalformed;
    const uint8_t* p = data + pos;
    if ((p[0] >> 6) != 2) return RtcpRead::kMalformed;
    // The length field counts words minus one, so the smallest packet is 4 bytes.
    const size_t bytes = (static_cast<size_t>(Get16(p + 2)) + 1) * 4;
    if (bytes > length - pos) return RtcpRead::kMalformed;
    size_t bodyLength = bytes - kHeaderSize;
    if (p[0] & 0x20) {
      // Padding: its count is the last byte and includes itself.
      const size_t padding = p[bytes - 1];
      // A padding count of zero, or one larger than the body, makes the whole compound malformed.
      if (padding == 0 || padding > bodyLength) return RtcpRead::kMalformed;
      bodyLength -= padding;
    }
    ReadOne(p[0] & 0x1F, p[1], p + kHeaderSize, bodyLength, sink);
    // Callbacks already made for earlier packets stand even if a later header proves malformed.
    pos += bytes;
  }
  return RtcpRead::kOk;
}

bool LooksLikeRtcp(const uint8_t* data, size_t length) {
  // Masking the top bit maps packet types 192..223 onto 64..95, a range that RTP payload types
  // avoid when RTP and RTCP share a port.
  return length >= 8 && (data[0] >> 6) == 2 && (data[1] & 0x7F) >= 64 && (data[1] & 0x7F) <= 95;
}

// High 32 bits hold seconds since 1900, low 32 a binary fraction; 500000 microseconds gives a
// fraction of 0x80000000.
uint64_t NtpFromUnixMicros(int64_t unixUs) {
  constexpr uint64_t kUnixToNtpSeconds = 2208988800ull;  // 1900 to 1970
  const uint64_t seconds = static_cast<uint64_t>(unixUs / 1000000) + kUnixToNtpSeconds;
  const uint64_t micros = static_cast<uint64_t>(unixUs % 1000000);
  return seconds << 32 | ((micros << 32) / 1000000);
}

bool RoundTripFromReportBlock(const RtcpReportBlock& block, uint64_t arrivalNtp,
                              uint32_t* roundTrip) {
  if (block.lastSenderReport == 0) return false;
  // The middle 32 bits of NTP time count in 1/65536 s, the same units as LSR and DLSR. Example:
  // arrival 0x50000, LSR 0x30000 and DLSR 0x10000 give 0x10000, which is one second.
  const uint32_t arrival = static_cast<uint32_t>(arrivalNtp >> 16);
  // Modular arithmetic: the middle 32 bits wrap every 18 hours.
  const uint32_t sinceSent = arrival - block.lastSenderReport;
  // Refused when the receiver's stated delay exceeds the elapsed time, or when the elapsed time is
  // over half the range, meaning arrival precedes the report.
  if (sinceSent < block.delaySinceLastSenderReport || sinceSent > 0x80000000u) return false;
  *roundTrip = sinceSent - block.delaySinceLastSenderReport;
  return true;
}
