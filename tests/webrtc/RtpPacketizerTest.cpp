// The H.264 and Opus packetizers, checked by a small depacketizer: the NAL
// units that come back out must be the ones that went in, byte for byte.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "video/AnnexBScanner.h"
#include "webrtc/H264RtpPacketizer.h"
#include "webrtc/OpusRtpPacketizer.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct RtpPacket {
  bool marker;
  uint8_t payloadType;
  uint16_t sequence;
  uint32_t timestamp;
  uint32_t ssrc;
  Bytes payload;
};

// Reads only the fixed 12-byte header. The 0x80 check demands version 2 with no padding, extension
// or CSRCs, so the payload starts at byte 12.
RtpPacket ParseRtp(const uint8_t* p, size_t n) {
  EXPECT_GE(n, 12u);
  EXPECT_EQ(p[0], 0x80);
  RtpPacket r;
  r.marker = (p[1] & 0x80) != 0;
  r.payloadType = p[1] & 0x7F;
  r.sequence = static_cast<uint16_t>(p[2] << 8 | p[3]);
  r.timestamp = static_cast<uint32_t>(p[4]) << 24 | p[5] << 16 | p[6] << 8 | p[7];
  r.ssrc = static_cast<uint32_t>(p[8]) << 24 | p[9] << 16 | p[10] << 8 | p[11];
  r.payload.assign(p + 12, p + n);
  return r;
}

// RFC 6184 depacketization of single NAL units, STAP-A and FU-A.
std::vector<Bytes> Depacketize(const std::vector<RtpPacket>& packets) {
  std::vector<Bytes> nals;
  Bytes fragment;
  for (const RtpPacket& r : packets) {
    const Bytes& p = r.payload;
    const int type = p.at(0) & 0x1F;
    // In a STAP-A, units follow the one-byte aggregation header, each behind a 16-bit size.
    if (type == 24) {
      for (size_t i = 1; i < p.size();) {
        const size_t n = static_cast<size_t>(p.at(i) << 8 | p.at(i + 1));
        nals.emplace_back(p.begin() + i + 2, p.begin() + i + 2 + n);
        i += 2 + n;
        EXPECT_LE(i, p.size());
      }
    } else if (type == 28) {
      const bool start = p.at(1) & 0x80, end = p.at(1) & 0x40;
      if (start) {
        EXPECT_TRUE(fragment.empty());
        fragment = {static_cast<uint8_t>((p[0] & 0xE0) | (p[1] & 0x1F))};
      }
      fragment.insert(fragment.end(), p.begin() + 2, p.end());
      if (end) nals.push_back(std::move(fragment)), fragment.clear();
    } else {
      nals.push_back(p);
    }
  }
  // A fragment still open after the last packet means an end bit never arrived.
  EXPECT_TRUE(fragment.empty());
  return nals;
}

// The filler bytes depend on the seed, so a swapped or shifted unit shows up in the comparison.
Bytes Nal(uint8_t header, size_t size, uint8_t seed) {
  Bytes n(size);
  n[0] = header;
  for (size_t i = 1; i < size; ++i) n[i] = static_cast<uint8_t>(seed + i * 7);
  // Emulation-prevention bytes must travel untouched.
  if (size > 8) n[3] = 0, n[4] = 0, n[5] = 3, n[6] = 1;
  if (n.back() == 0) n.back() = 0x80;  // a unit does not end in a zero byte
  return n;
}

// Every unit gets a 4-byte start code, or with shortCodes only the first does and the rest get
// 3-byte ones, so both forms get parsed.
Bytes AnnexB(const std::vector<Bytes>& nals, bool shortCodes) {
  Bytes out;
  for (size_t i = 0; i < nals.size(); ++i) {
    if (!shortCodes || i == 0) out.push_back(0);
    out.insert(out.end(), {0, 0, 1});
    out.insert(out.end(), nals[i].begin(), nals[i].end());
  }
  return out;
}

TEST(H264RtpPacketizer, NalUnitsComeBackByteForByte) {
  const Bytes sps = Nal(0x67, 14, 1), pps = Nal(0x68, 5, 2), sei = Nal(0x06, 30, 3);
  // 1188 bytes plus the 12-byte header fill 1200 exactly, and one more byte forces FU-A. 60 + 40
  // bytes plus STAP-A overhead exceed 100, so those parameter sets go alone, and an SEI is never
  // grouped. At a 15-byte limit, each FU-A carries one NAL byte after its two FU bytes, and the
  // NAL header byte travels inside those two. So units of 14, 5 and 40 bytes take 13, 4 and 39
  // packets.
  struct Case {
    const char* name;
    std::vector<Bytes> nals;
    size_t maxPacketSize;
    std::vector<int> packetTypes;  // payload's NAL type per packet (24 STAP-A, 28 FU-A)
  } cases[] = {
      {"single slice", {Nal(0x41, 500, 4)}, 1200, {1}},
      {"key frame: SPS+PPS in a STAP-A", {sps, pps, Nal(0x65, 800, 5)}, 1200, {24, 5}},
      {"key frame fragmented", {sps, pps, sei, Nal(0x65, 3000, 6)}, 1200, {24, 6, 28, 28, 28}},
      {"exactly the budget", {Nal(0x41, 1188, 7)}, 1200, {1}},
      {"one above the budget", {Nal(0x41, 1189, 8)}, 1200, {28, 28}},
      {"parameter sets too big to group", {Nal(0x67, 60, 9), Nal(0x68, 40, 10)}, 100, {7, 8}},
      {"SPS alone", {sps, Nal(0x65, 50, 11)}, 1200, {7, 5}},
      {"tiny packets", {sps, pps, Nal(0x65, 40, 12)}, 15, std::vector<int>(13 + 4 + 39, 28)},
  };
  for (const Case& c : cases) {
    for (bool shortCodes : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.name << (shortCodes ? " 3-byte" : " 4-byte"));
      RtpStreamParams params;
      params.ssrc = 0x11223344;
      params.payloadType = 102;
      params.firstSequence = 65534;  // wraps inside the access unit
      // The 5 s presentation time passed below still maps to this value, because this is the first
      // access unit.
      params.firstTimestamp = 0xFFFFFF00;
      params.maxPacketSize = c.maxPacketSize;
      CH264RtpPacketizer packetizer(params);
      const Bytes au = AnnexB(c.nals, shortCodes);
      Bytes out(16384);
      RtpPacketRef refs[128];
      ASSERT_EQ(packetizer.Packetize(au.data(), au.size(), 5000000, out.data(), out.size(), refs, 128),
                static_cast<int>(c.packetTypes.size()));
      std::vector<RtpPacket> packets;
      for (size_t i = 0; i < c.packetTypes.size(); ++i) {
        ASSERT_LE(refs[i].length, c.maxPacketSize);
        packets.push_back(ParseRtp(out.data() + refs[i].offset, refs[i].length));
        const RtpPacket& r = packets.back();
        EXPECT_EQ(r.payload.at(0) & 0x1F, c.packetTypes[i]) << i;
        // Only the access unit's last packet carries the marker.
        EXPECT_EQ(r.marker, i + 1 == c.packetTypes.size()) << i;
        EXPECT_EQ(r.sequence, static_cast<uint16_t>(65534 + i));
        EXPECT_EQ(r.timestamp, 0xFFFFFF00u);
        EXPECT_EQ(r.ssrc, 0x11223344u);
        EXPECT_EQ(r.payloadType, 102);
      }
      EXPECT_EQ(Depacketize(packets), c.nals);
      // NextSequence wraps the same way: 65534 plus the packet count, truncated to 16 bits.
      EXPECT_EQ(packetizer.NextSequence(), static_cast<uint16_t>(65534 + c.packetTypes.size()));
    }
  }
}

TEST(H264RtpPacketizer, TimestampsFollowPresentationTimesAt90kHz) {
  RtpStreamParams params;
  params.firstTimestamp = 0xFFFF0000;
  CH264RtpPacketizer packetizer(params);
  const Bytes au = AnnexB({Nal(0x41, 20, 1)}, false);
  Bytes out(2000);
  RtpPacketRef ref;
  // 29.97 frames per second: 1001/30000 s, 3003 ticks each, no drift.
  for (int frame = 0; frame < 1000; ++frame) {
    // Whole microseconds truncate the 33366.67 µs period, yet each frame must add exactly 3003
    // ticks at 90 kHz counted from the first. The sum passes 2^32 around frame 22 and wraps.
    const int64_t us = 10000000 + frame * 1001000000LL / 30000;
    ASSERT_EQ(packetizer.Packetize(au.data(), au.size(), us, out.data(), out.size(), &ref, 1), 1);
    const uint32_t expected = 0xFFFF0000u + static_cast<uint32_t>(frame * 3003);
    ASSERT_EQ(ParseRtp(out.data(), ref.length).timestamp, expected) << frame;
  }
}

TEST(H264RtpPacketizer, TooSmallABufferUsesNoSequenceNumber) {
  RtpStreamParams params;
  params.firstSequence = 100;
  CH264RtpPacketizer packetizer(params);
  const Bytes au = AnnexB({Nal(0x67, 10, 1), Nal(0x68, 4, 2), Nal(0x65, 5000, 3)}, false);
  Bytes out(6000);
  RtpPacketRef refs[8];
  // 3000 output bytes cannot hold the 5000-byte IDR, and two refs cannot hold all the packets.
  // Neither failure uses up sequence numbers.
  EXPECT_EQ(packetizer.Packetize(au.data(), au.size(), 0, out.data(), 3000, refs, 8), -1);
  EXPECT_EQ(packetizer.Packetize(au.data(), au.size(), 0, out.data(), out.size(), refs, 2), -1);
  EXPECT_EQ(packetizer.NextSequence(), 100);
  const Bytes empty = {0, 0, 0, 1};
  // A start code with no unit after it is refused.
  EXPECT_EQ(packetizer.Packetize(empty.data(), empty.size(), 0, out.data(), out.size(), refs, 8), -1);
  // The six packets take sequence numbers 100 through 105.
  EXPECT_EQ(packetizer.Packetize(au.data(), au.size(), 0, out.data(), out.size(), refs, 8), 6);
  EXPECT_EQ(packetizer.NextSequence(), 106);
}

TEST(OpusRtpPacketizer, OnePacketPerFrameAt48kHz) {
  RtpStreamParams params;
  params.ssrc = 7;
  params.payloadType = 111;
  params.firstSequence = 10;
  params.firstTimestamp = 1000;
  COpusRtpPacketizer packetizer(params);
  const Bytes frame = {0xFC, 1, 2, 3, 4};
  uint8_t out[64];
  for (int i = 0; i < 3; ++i) {
    // Times count from the first frame's 7 µs, and each 20 ms step adds 960 ticks at 48 kHz.
    const size_t n = packetizer.Packetize(frame.data(), frame.size(), 20000 * i + 7, out, sizeof(out));
    // The Opus frame is copied right after the 12-byte header, with no payload header.
    ASSERT_EQ(n, 12 + frame.size());
    const RtpPacket r = ParseRtp(out, n);
    EXPECT_EQ(r.sequence, 10 + i);
    EXPECT_EQ(r.timestamp, 1000u + 960u * i);  // 20 ms frames
    EXPECT_FALSE(r.marker);
    EXPECT_EQ(r.payloadType, 111);
    EXPECT_EQ(r.payload, frame);
  }
  // 16 bytes is one short of the 17 needed, and the failed call leaves the sequence at 13.
  EXPECT_EQ(packetizer.Packetize(frame.data(), frame.size(), 60000, out, 16), 0u);
  EXPECT_EQ(packetizer.NextSequence(), 13);
}

}  // namespace
