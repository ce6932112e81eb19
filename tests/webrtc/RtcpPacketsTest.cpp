// The sender report as a receiver reads it, and the compound reader over
// receiver reports and feedback, whole, padded and broken.
#include "webrtc/RtcpPackets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Appends v big-endian, most significant byte first.
void Put32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (24 - 8 * i)));
}

// Reads a big-endian 32-bit word, the inverse of Put32.
uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

// One RTCP packet with its header; words counted from the body given.
Bytes Packet(uint8_t count, uint8_t type, const Bytes& body) {
  // Sets version 2 with the count (or feedback format) in the low five bits. The length field
  // counts the words after the header, which is RTCP's total words minus one. Only its low byte is
  // set, so bodies must stay under 1024 bytes.
  Bytes b = {static_cast<uint8_t>(0x80 | count), type, 0, static_cast<uint8_t>(body.size() / 4)};
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

// Builds a 24-byte report block: fraction lost is the top byte of the second word, and cumulative
// loss is its low 24 bits.
Bytes ReportBlock(uint32_t ssrc, uint8_t fraction, uint32_t lost24, uint32_t highest,
                  uint32_t jitter, uint32_t lsr, uint32_t dlsr) {
  Bytes b;
  Put32(b, ssrc);
  Put32(b, static_cast<uint32_t>(fraction) << 24 | (lost24 & 0xFFFFFF));
  Put32(b, highest);
  Put32(b, jitter);
  Put32(b, lsr);
  Put32(b, dlsr);
  return b;
}

// Turns each callback into a text entry, so a test can compare the whole sequence of callbacks, in
// order, against one string.
struct Recorder : IRtcpFeedbackSink {
  std::string log;
  void OnReportBlock(uint32_t reporter, const RtcpReportBlock& b) override {
    log += "RB " + std::to_string(reporter) + ">" + std::to_string(b.sourceSsrc) + " f" +
           std::to_string(b.fractionLost) + " c" + std::to_string(b.cumulativeLost) + " h" +
           std::to_string(b.highestSequence) + " j" + std::to_string(b.jitter) + " lsr" +
           std::to_string(b.lastSenderReport) + " dlsr" +
           std::to_string(b.delaySinceLastSenderReport) + ";";
  }
  void OnNack(uint32_t ssrc, uint16_t seq) override {
    log += "NACK " + std::to_string(ssrc) + ":" + std::to_string(seq) + ";";
  }
  void OnPictureLoss(uint32_t ssrc) override { log += "PLI " + std::to_string(ssrc) + ";"; }
  void OnFullIntraRequest(uint32_t ssrc, uint8_t n) override {
    log += "FIR " + std::to_string(ssrc) + "#" + std::to_string(n) + ";";
  }
  void OnReceiverEstimate(uint64_t bps, const uint32_t* ssrcs, size_t count) override {
    log += "REMB " + std::to_string(bps);
    for (size_t i = 0; i < count; ++i) log += " " + std::to_string(ssrcs[i]);
    log += ";";
  }
  void OnTransportFeedback(uint32_t ssrc) override { log += "TWCC " + std::to_string(ssrc) + ";"; }
};

// In a feedback packet the fmt goes in the count field, the sender SSRC is fixed at 9, and the
// media SSRC comes before the FCI.
Bytes Feedback(uint8_t fmt, uint8_t type, uint32_t media, const Bytes& fci) {
  Bytes body;
  Put32(body, 9);  // sender SSRC
  Put32(body, media);
  body.insert(body.end(), fci.begin(), fci.end());
  return Packet(fmt, type, body);
}

TEST(RtcpPackets, SenderReportWithCname) {
  RtcpSenderInfo info;
  info.ssrc = 0xCAFEBABE;
  info.ntpTime = 0x0123456789ABCDEFull;
  info.rtpTimestamp = 90000;
  info.packetCount = 42;
  info.octetCount = 50000;
  // Covers an empty CNAME, short ones, and the 255-byte maximum that the SDES item's one-byte
  // length can hold.
  for (const std::string& cname : std::vector<std::string>{"", "a", "tavik-cname", std::string(255, 'x')}) {
    SCOPED_TRACE(cname.size());
    uint8_t out[400];
    const size_t n = WriteRtcpSenderReport(info, cname, out, sizeof(out));
    // The sender report alone is 28 bytes, so anything larger must include the SDES.
    ASSERT_GT(n, 28u);
    ASSERT_EQ(n % 4, 0u);
    EXPECT_TRUE(LooksLikeRtcp(out, n));
    EXPECT_EQ(out[0], 0x80);
    EXPECT_EQ(out[1], 200);
    // The length is 6 because the sender report is seven words, minus one.
    EXPECT_EQ(out[3], 6);
    EXPECT_EQ(Get32(out + 4), info.ssrc);
    EXPECT_EQ(Get32(out + 8), 0x01234567u);
    EXPECT_EQ(Get32(out + 12), 0x89ABCDEFu);
    EXPECT_EQ(Get32(out + 16), 90000u);
    EXPECT_EQ(Get32(out + 20), 42u);
    EXPECT_EQ(Get32(out + 24), 50000u);
    const uint8_t* sdes = out + 28;
    // 0x81 means version 2 with one SDES chunk.
    EXPECT_EQ(sdes[0], 0x81);
    EXPECT_EQ(sdes[1], 202);
    EXPECT_EQ((static_cast<size_t>(sdes[2] << 8 | sdes[3]) + 1) * 4, n - 28);
    EXPECT_EQ(Get32(sdes + 4), info.ssrc);
    // Item type 1 is CNAME.
    EXPECT_EQ(sdes[8], 1);
    ASSERT_EQ(sdes[9], cname.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(sdes + 10), cname.size()), cname);
    EXPECT_EQ(sdes[10 + cname.size()], 0);  // the chunk's end
    // The whole compound reads cleanly, and a byte less does not fit.
    Recorder r;
    EXPECT_EQ(ReadRtcpCompound(out, n, r), RtcpRead::kOk);
    EXPECT_EQ(WriteRtcpSenderReport(info, cname, out, n - 1), 0u);
  }
  uint8_t out[400];
  // A 256-byte name does not fit the one-byte item length, so nothing is written.
  EXPECT_EQ(WriteRtcpSenderReport(info, std::string(256, 'x'), out, sizeof(out)), 0u);
}

TEST(RtcpPackets, ReadsReportsAndFeedbackOfACompound) {
  Bytes rr;
  Put32(rr, 5);
  const Bytes b1 = ReportBlock(100, 64, 0xFFFFFE, 70000, 33, 0x12345678, 0x8000);
  const Bytes b2 = ReportBlock(200, 0, 17, 1, 0, 0, 0);
  rr.insert(rr.end(), b1.begin(), b1.end());
  rr.insert(rr.end(), b2.begin(), b2.end());
  Bytes sr;
  Put32(sr, 6);
  for (int i = 0; i < 5; ++i) Put32(sr, 0);  // sender info
  sr.insert(sr.end(), b2.begin(), b2.end());
  Bytes remb = {'R', 'E', 'M', 'B', 2, 0x0B, 0xD0, 0x90};  // exponent 2, mantissa 250000
  Put32(remb, 100);
  Put32(remb, 200);
  Bytes fir;
  Put32(fir, 100);
  // The FIR entry holds SSRC 100, sequence number 7 and three reserved bytes.
  fir.insert(fir.end(), {7, 0, 0, 0});
  Bytes compound = Packet(2, 201, rr);
  // The SDES and APP (204) packets give no callback. An RTPFB with fmt 15 is transport-wide
  // feedback, reported only by its media SSRC.
  for (const Bytes& p : {Packet(1, 200, sr), Packet(1, 202, Bytes(8, 0)),
                         Feedback(1, 205, 100, {0x00, 0x0A, 0x80, 0x01}),  // 10, 11, 26
                         Feedback(1, 206, 100, {}), Feedback(4, 206, 0, fir),
                         Feedback(15, 206, 0, remb), Feedback(15, 205, 100, Bytes(8, 0xEE)),
                         Packet(0, 204, Bytes(12, 1))}) {
    compound.insert(compound.end(), p.begin(), p.end());
  }
  Recorder r;
  ASSERT_EQ(ReadRtcpCompound(compound.data(), compound.size(), r), RtcpRead::kOk);
  // Cumulative loss 0xFFFFFE reads as -2, since the 24-bit field is signed. The NACK mask 0x8001
  // adds 10+1 and 10+16 to packet ID 10. REMB is 250000 times 2^2, which is 1000000.
  EXPECT_EQ(r.log,
            "RB 5>100 f64 c-2 h70000 j33 lsr305419896 dlsr32768;"
            "RB 5>200 f0 c17 h1 j0 lsr0 dlsr0;"
            "RB 6>200 f0 c17 h1 j0 lsr0 dlsr0;"
            "NACK 100:10;NACK 100:11;NACK 100:26;"
            "PLI 100;FIR 100#7;REMB 1000000 100 200;TWCC 100;");
}

TEST(RtcpPackets, BrokenFramingStopsWhereItBreaks) {
  // A valid PLI leads every case, so the log shows what was delivered before the framing broke.
  const Bytes pli = Feedback(1, 206, 3, {});
  struct Case {
    const char* name;
    Bytes tail;
    RtcpRead result;
    std::string log;
  } cases[] = {
      {"nothing after", {}, RtcpRead::kOk, "PLI 3;"},
      {"three stray bytes", {0x80, 201, 0}, RtcpRead::kMalformed, "PLI 3;"},
      {"length past the end", {0x80, 201, 0, 9, 0, 0, 0, 1}, RtcpRead::kMalformed, "PLI 3;"},
      {"version 1", {0x40, 201, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0}, RtcpRead::kMalformed, "PLI 3;"},
      {"padding larger than the body", {0xA0, 206, 0, 1, 0, 0, 0, 1, 0, 0, 0, 9},
       RtcpRead::kMalformed, "PLI 3;"},
      {"padding of zero", {0xA0, 206, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0}, RtcpRead::kMalformed,
       "PLI 3;"},
      // Padding that hides the media SSRC leaves a PLI too short to act on.
      {"padded PLI", {0xA1, 206, 0, 3, 0, 0, 0, 1, 0, 0, 0, 4, 0, 0, 0, 8}, RtcpRead::kOk,
       "PLI 3;"},
      // A receiver report claiming more blocks than it holds gives those it holds.
      {"count above the blocks", [] {
         Bytes body;
         Put32(body, 1);
         const Bytes b = ReportBlock(2, 1, 1, 1, 1, 1, 1);
         body.insert(body.end(), b.begin(), b.end());
         // The header claims 31 blocks, but the body holds one.
         return Packet(31, 201, body);
       }(),
       RtcpRead::kOk, "PLI 3;RB 1>2 f1 c1 h1 j1 lsr1 dlsr1;"},
      {"REMB with more SSRCs than bytes", Feedback(15, 206, 0, {'R', 'E', 'M', 'B', 200, 0, 0, 1}),
       RtcpRead::kOk, "PLI 3;"},
      {"REMB with a huge exponent", Feedback(15, 206, 0, {'R', 'E', 'M', 'B', 0, 0xFC, 0, 1}),
       RtcpRead::kOk, "PLI 3;REMB 18446744073709551615;"},
  };
  // Padding 9 exceeds the 8-byte body, and padding 0 is itself refused. The huge-exponent REMB
  // (exponent 63, mantissa 1, no SSRCs) is expected as the largest uint64_t.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bytes = pli;
    bytes.insert(bytes.end(), c.tail.begin(), c.tail.end());
    Recorder r;
    EXPECT_EQ(ReadRtcpCompound(bytes.data(), bytes.size(), r), c.result);
    EXPECT_EQ(r.log, c.log);
  }
}

TEST(RtcpPackets, RoundTripFromLsrAndDlsr) {
  // lsr is the middle 32 bits of the 64-bit NTP time, in units of 1/65536 s.
  const uint64_t sent = NtpFromUnixMicros(1700000000000000LL);
  const uint32_t lsr = static_cast<uint32_t>(sent >> 16);
  struct Case {
    int64_t arrivalAfterUs;
    uint32_t dlsr;
    bool ok;
    uint32_t rtt;  // 1/65536 s, give or take one for rounding
  } cases[] = {
      {250000, 0x2000, true, 0x2000},   // 250 ms after, held 125 ms: 125 ms
      {100000, 0, true, 6554},          // 100 ms, answered at once
      {100000, 0x10000, false, 0},      // held longer than the gap: impossible
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arrivalAfterUs);
    RtcpReportBlock b;
    b.lastSenderReport = lsr;
    b.delaySinceLastSenderReport = c.dlsr;
    uint32_t rtt = 0;
    // RTT is arrival minus LSR minus DLSR, all in 1/65536 s. 250 ms is 0x4000, and subtracting
    // 0x2000 leaves 0x2000. 100 ms is 6553.6 units, which rounds to 6554.
    ASSERT_EQ(RoundTripFromReportBlock(b, NtpFromUnixMicros(1700000000000000LL + c.arrivalAfterUs), &rtt),
              c.ok);
    if (c.ok) {
      EXPECT_NEAR(rtt, c.rtt, 1.0);
    }
  }
  // A default-constructed block must not yield a round trip.
  RtcpReportBlock none;
  uint32_t rtt = 0;
  EXPECT_FALSE(RoundTripFromReportBlock(none, sent, &rtt));
}

}  // namespace
