// The multiplexer of CTSSender, byte for byte, on a sender with no
// destinations: what one WriteData produced is read back from its buffer.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "support/TsPackets.h"
#include "tavik.h"
#include "ts/TSSender.h"

using tvktest::Bytes;
using tvktest::HexBytes;

namespace {

const int kVideo = 1;
const int kAudio = 0;

Bytes Packet(const std::string& headerAndSection, size_t fillTo188 = 188) {
  Bytes p = HexBytes(headerAndSection);
  p.resize(fillTo188, 0xFF);
  return p;
}

const char kPat[] = "47 40 00 10 00 00 B0 0D 00 01 C1 00 00 00 01 F0 01 2E 70 19 05";
const char kPmtVideoOnly[] =
    "47 50 01 10 00 02 B0 12 00 01 C1 00 00 E1 00 F0 00 1B E1 00 F0 00 15 BD 4D 56";
const char kPmtWithAudio[] =
    "47 50 01 10 00 02 B0 17 00 01 C1 00 00 E1 00 F0 00 1B E1 00 F0 00 0F E1 01 F0 00 2F 44 B9 "
    "9B";

class TSMultiplexer : public ::testing::Test {
 protected:
  void Start(int hasAudio) { sender_.Init("", hasAudio); }
  void SetUp() override { Start(0); }
  void TearDown() override { sender_.Uninit(); }

  // Writes one frame and returns the packets it produced.
  std::vector<Bytes> Write(int video, const Bytes& frame, long long pts = 0, long long dts = 0) {
    TVK_FRAME_INFO info = {};
    info.pts = pts;
    info.dts = dts;
    return WriteRaw(video, frame.data(), static_cast<int>(frame.size()),
                    reinterpret_cast<const unsigned char*>(&info));
  }
  std::vector<Bytes> WriteRaw(int video, const unsigned char* data, int length,
                              const unsigned char* info) {
    EXPECT_EQ(1, sender_.WriteData(video, data, length, info));
    std::vector<Bytes> packets;
    for (size_t i = 0; i < sender_.LastPacketCount(); ++i) {
      const unsigned char* p = sender_.LastPackets() + 188 * i;
      packets.emplace_back(p, p + 188);
    }
    return packets;
  }

  CTSSender sender_;
};

Bytes Frame(size_t length) {
  Bytes frame(length);
  for (size_t i = 0; i < length; ++i) {
    frame[i] = static_cast<uint8_t>(i * 7 + 3);
  }
  return frame;
}

std::vector<const uint8_t*> Pointers(const std::vector<Bytes>& packets) {
  std::vector<const uint8_t*> out;
  for (const Bytes& p : packets) {
    out.push_back(p.data());
  }
  return out;
}

size_t CountPid(const std::vector<Bytes>& packets, int pid) {
  size_t n = 0;
  for (const Bytes& p : packets) {
    n += tvktest::TsPid(p.data()) == pid;
  }
  return n;
}

}  // namespace

TEST(TSMultiplexerCrc, MatchesMpeg2Crc32) {
  const unsigned char check[] = "123456789";
  EXPECT_EQ(0x0376E6E7u, CTSSender::CalcCRC32(check, 9));  // the CRC-32/MPEG-2 check value
  EXPECT_EQ(0xFFFFFFFFu, CTSSender::CalcCRC32(check, 0));
  Bytes pat = HexBytes("00 B0 0D 00 01 C1 00 00 00 01 F0 01");
  EXPECT_EQ(0x2E701905u, CTSSender::CalcCRC32(pat.data(), static_cast<int>(pat.size())));
  // A section followed by its own CRC checks to zero.
  Bytes withCrc = HexBytes("00 B0 0D 00 01 C1 00 00 00 01 F0 01 2E 70 19 05");
  EXPECT_EQ(0u, CTSSender::CalcCRC32(withCrc.data(), static_cast<int>(withCrc.size())));
}

// The tables come first only on the first video frame: PAT, then PMT, then a single packet for the
// 10-byte frame.
TEST_F(TSMultiplexer, FirstVideoFrameBringsPatAndPmtWithoutAudio) {
  std::vector<Bytes> packets = Write(kVideo, Frame(10));
  ASSERT_EQ(3u, packets.size());
  EXPECT_EQ(Packet(kPat), packets[0]);
  EXPECT_EQ(Packet(kPmtVideoOnly), packets[1]);
  EXPECT_EQ(0x0100, tvktest::TsPid(packets[2].data()));
}

TEST_F(TSMultiplexer, PmtListsAudioWhenTheSenderHasAudio) {
  // SetUp already started the sender without audio, so it is torn down before restarting with
  // hasAudio 1.
  sender_.Uninit();
  Start(1);
  std::vector<Bytes> packets = Write(kVideo, Frame(10));
  ASSERT_EQ(3u, packets.size());
  EXPECT_EQ(Packet(kPat), packets[0]);
  EXPECT_EQ(Packet(kPmtWithAudio), packets[1]);
}

struct TimestampCase {
  long long pts;
  const char* videoPts;  // 5-byte field in a video PES
  const char* audioPts;  // in an audio PES
  const char* dts;       // the same value as a DTS
  const char* pcr;       // as the PCR of the video packet
};

class TSTimestamps : public TSMultiplexer, public ::testing::WithParamInterface<TimestampCase> {};

TEST_P(TSTimestamps, AreWrittenAsThirtyThreeBitFields) {
  const TimestampCase& c = GetParam();
  // The same value goes in as both PTS and DTS, so each case checks one number in every encoding
  // it has.
  std::vector<Bytes> video = Write(kVideo, Frame(20), c.pts, c.pts);
  ASSERT_EQ(3u, video.size());
  const Bytes& pkt = video[2];
  // PCR in the adaptation field, then the PES header behind the stuffing.
  EXPECT_EQ(HexBytes(c.pcr), Bytes(pkt.begin() + 6, pkt.begin() + 12));
  Bytes pes = tvktest::TsPayload(pkt.data());
  // A 20-byte frame plus the 25-byte video header is 45 bytes; the rest of the 184-byte payload
  // space goes to the adaptation field and its stuffing.
  ASSERT_EQ(45u, pes.size());
  EXPECT_EQ(HexBytes("00 00 01 E0 00 00 80 C0 0A"), Bytes(pes.begin(), pes.begin() + 9));
  EXPECT_EQ(HexBytes(c.videoPts), Bytes(pes.begin() + 9, pes.begin() + 14));
  EXPECT_EQ(HexBytes(c.dts), Bytes(pes.begin() + 14, pes.begin() + 19));
  // After the 19 bytes of PES header, PTS and DTS comes the access unit delimiter placed before
  // the frame, which is why the video header counts as 25 bytes.
  EXPECT_EQ(HexBytes("00 00 00 01 09 F0"), Bytes(pes.begin() + 19, pes.begin() + 25));

  // Only pts is passed, so dts stays 0, and the audio PES carries a PTS but no DTS.
  std::vector<Bytes> audio = Write(kAudio, Frame(20), c.pts);
  ASSERT_EQ(1u, audio.size());
  Bytes apes = tvktest::TsPayload(audio[0].data());
  // Audio PES length 0x1C = 28 = 3 header flag bytes + 5 PTS bytes + 20 frame bytes.
  EXPECT_EQ(HexBytes("00 00 01 C0 00 1C 80 80 05"), Bytes(apes.begin(), apes.begin() + 9));
  EXPECT_EQ(HexBytes(c.audioPts), Bytes(apes.begin() + 9, apes.begin() + 14));
}

// In the PCR the 33-bit base is shifted left by 15 bits: 3600 << 15 = 0x7080000, followed by 7E
// and a zero extension. Values on either side of 2^32 and just above 2^33 show the wrap: 2^33 +
// 3600 encodes exactly like 3600.
INSTANTIATE_TEST_SUITE_P(
    Values, TSTimestamps,
    ::testing::Values(TimestampCase{3600, "31 00 01 1C 21", "21 00 01 1C 21", "11 00 01 1C 21",
                                    "00 00 07 08 7E 00"},
                      TimestampCase{-1, "3F FF FF FF FF", "2F FF FF FF FF", "1F FF FF FF FF",
                                    "FF FF FF FF FE 00"},
                      TimestampCase{0x7FFFFFFF, "33 FF FF FF FF", "23 FF FF FF FF",
                                    "13 FF FF FF FF", "3F FF FF FF FE 00"},
                      // The low 33 bits of the 64-bit field count: past 2^32
                      // the fields go on rising and wrap only at 2^33.
                      TimestampCase{(1LL << 32) - 3600, "37 FF FF E3 E1", "27 FF FF E3 E1",
                                    "17 FF FF E3 E1", "7F FF F8 F8 7E 00"},
                      TimestampCase{(1LL << 32) + 3600, "39 00 01 1C 21", "29 00 01 1C 21",
                                    "19 00 01 1C 21", "80 00 07 08 7E 00"},
                      TimestampCase{(1LL << 33) + 3600, "31 00 01 1C 21", "21 00 01 1C 21",
                                    "11 00 01 1C 21", "00 00 07 08 7E 00"},
                      TimestampCase{0, "31 00 01 00 01", "21 00 01 00 01", "11 00 01 00 01",
                                    "00 00 00 00 7E 00"}));

TEST_F(TSMultiplexer, NullFrameInfoMeansTimestampsZero) {
  Bytes frame = Frame(20);
  // A null info pointer is accepted, and the PCR, PTS and DTS then encode 0, the same as the pts 0
  // timestamp case.
  std::vector<Bytes> packets = WriteRaw(kVideo, frame.data(), 20, nullptr);
  ASSERT_EQ(3u, packets.size());
  EXPECT_EQ(HexBytes("00 00 00 00 7E 00"), Bytes(packets[2].begin() + 6, packets[2].begin() + 12));
  Bytes pes = tvktest::TsPayload(packets[2].data());
  EXPECT_EQ(HexBytes("31 00 01 00 01 11 00 01 00 01"), Bytes(pes.begin() + 9, pes.begin() + 19));
}

// How a PES of a given size is cut: packet count, and the adaptation field of
// the first and of the last packet (-1: none).
struct BoundaryCase {
  int video;
  size_t frameLength;
  size_t packets;
  int firstAdaptationLength;
  int lastAdaptationLength;
};

class TSBoundaries : public TSMultiplexer, public ::testing::WithParamInterface<BoundaryCase> {};

TEST_P(TSBoundaries, CutThePesAsSpecifiedAndCarryItWhole) {
  const BoundaryCase& c = GetParam();
  if (c.video) {
    Write(kVideo, Frame(1));  // the tables come with the first video frame only
  }
  Bytes frame = Frame(c.frameLength);
  std::vector<Bytes> packets = Write(c.video, frame, 3600, 3600);
  ASSERT_EQ(c.packets, packets.size());
  for (size_t i = 0; i < packets.size(); ++i) {
    const uint8_t* p = packets[i].data();
    EXPECT_EQ(0x47, p[0]);
    // Only the first packet of the PES has the unit start bit set.
    EXPECT_EQ(i == 0, tvktest::TsUnitStart(p));
    EXPECT_EQ(c.video ? 0x0100 : 0x0101, tvktest::TsPid(p));
    // Middle packets carry no adaptation field; the first and last packets take the case's values.
    int expected =
        i == 0 ? c.firstAdaptationLength : (i + 1 == packets.size() ? c.lastAdaptationLength : -1);
    // A single audio packet is checked against the last-packet value; the one-packet audio cases
    // give the same value for both anyway.
    if (i == 0 && packets.size() == 1 && !c.video) {
      expected = c.lastAdaptationLength;
    }
    if (expected < 0) {
      // Adaptation field control 01 means payload only; 03 in the other branch means an adaptation
      // field followed by payload.
      EXPECT_EQ(0x10, p[3] & 0xF0) << "packet " << i;
    } else {
      EXPECT_EQ(0x30, p[3] & 0xF0) << "packet " << i;
      EXPECT_EQ(expected, p[4]) << "packet " << i;
      if (expected > 0) {
        // PCR flag on the first video packet only; stuffing 0xFF after the flags (and PCR).
        bool bPcr = c.video && i == 0;
        EXPECT_EQ(bPcr ? 0x10 : 0x00, p[5]);
        // With a PCR the field holds the length byte, the flags byte and 6 PCR bytes, so stuffing
        // starts at byte 12; without one it starts at byte 6. In both cases it runs to the end of
        // the field at 5 + length.
        size_t stuffingFrom = bPcr ? 12 : 6;
        for (size_t k = stuffingFrom; k < 5u + static_cast<size_t>(expected); ++k) {
          ASSERT_EQ(0xFF, p[k]) << "packet " << i << " byte " << k;
        }
      }
    }
  }
  // The payloads put together are exactly the PES: header, (delimiter,) frame.
  std::vector<Bytes> units = tvktest::TsPesUnits(Pointers(packets), c.video ? 0x0100 : 0x0101);
  ASSERT_EQ(1u, units.size());
  // The video header is 25 bytes (PES header, PTS, DTS, delimiter); the audio header is 14 (PES
  // header, PTS).
  size_t headerLength = c.video ? 25 : 14;
  ASSERT_EQ(headerLength + frame.size(), units[0].size());
  EXPECT_EQ(frame, Bytes(units[0].begin() + headerLength, units[0].end()));
}

// Each packet has 184 bytes of payload space. A video PES is frame + 25, and its first packet
// always spends 8 bytes on an adaptation field of length 7 with a PCR, leaving 176, so up to 151
// frame bytes fit. An audio PES is frame + 14 with no PCR: 183 bytes need a field of length 0, and
// 184 fill the packet exactly. One byte too many leaves a last packet with 1 payload byte and an
// adaptation length of 182.
INSTANTIATE_TEST_SUITE_P(
    Sizes, TSBoundaries,
    ::testing::Values(BoundaryCase{kVideo, 100, 1, 58,
                                   58},                    // PES 125: one packet, 51 stuffing bytes
                      BoundaryCase{kVideo, 151, 1, 7, 7},  // PES 176: fits, no stuffing
                      BoundaryCase{kVideo, 152, 2, 7, 182},       // PES 177: last byte alone
                      BoundaryCase{kVideo, 151 + 184, 2, 7, -1},  // second packet exactly full
                      BoundaryCase{kVideo, 151 + 183, 2, 7, 0},   // second packet: length byte only
                      BoundaryCase{kVideo, 151 + 184 * 3 + 5, 5, 7, 178},
                      BoundaryCase{kAudio, 169, 1, 0, 0},     // PES 183: adaptation length 0
                      BoundaryCase{kAudio, 170, 1, -1, -1},   // PES 184: no adaptation field
                      BoundaryCase{kAudio, 171, 2, -1, 182},  // PES 185
                      BoundaryCase{kAudio, 0, 1, 169, 169},   // header only
                      BoundaryCase{kAudio, 170 + 184, 2, -1, -1}));

TEST_F(TSMultiplexer, VideoFrameOf100BytesIsOnePacketAsInTheExample) {
  Write(kVideo, Frame(1));
  Bytes frame = Frame(100);
  std::vector<Bytes> packets = Write(kVideo, frame, 3600, 3600);
  ASSERT_EQ(1u, packets.size());
  const Bytes& p = packets[0];
  // PID 0x0100, adaptation field control 3, adaptation length 0x3A = 58 with the PCR flag, then
  // the PCR of 3600.
  EXPECT_EQ(HexBytes("47 41 00 31 3A 10 00 00 07 08 7E 00"), Bytes(p.begin(), p.begin() + 12));
  // The stuffing is 51 bytes: 58 minus 1 flags byte minus 6 PCR bytes.
  EXPECT_EQ(Bytes(51, 0xFF), Bytes(p.begin() + 12, p.begin() + 63));
  EXPECT_EQ(HexBytes("00 00 01 E0 00 00 80 C0 0A 31 00 01 1C 21 11 00 01 1C 21 00 00 00 01 09 F0"),
            Bytes(p.begin() + 63, p.begin() + 88));
  // The 100-byte frame fills the packet exactly: 88 + 100 = 188.
  EXPECT_EQ(frame, Bytes(p.begin() + 88, p.end()));
}

TEST_F(TSMultiplexer, EveryFrameSizeReassemblesToItsPes) {
  // Lengths step by 7 from 0 to 1197, covering frames of one and of several packets on both PIDs.
  for (size_t length = 0; length < 1200; length += 7) {
    for (int video : {kVideo, kAudio}) {
      Bytes frame = Frame(length);
      std::vector<Bytes> packets = Write(video, frame, 90000, 90000);
      std::vector<Bytes> units = tvktest::TsPesUnits(Pointers(packets), video ? 0x0100 : 0x0101);
      ASSERT_EQ(1u, units.size()) << length;
      size_t headerLength = video ? 25 : 14;
      ASSERT_EQ(frame, Bytes(units[0].begin() + headerLength, units[0].end())) << length;
      if (!video) {
        // The audio PES length counts 3 flag bytes, 5 PTS bytes and the frame, truncated to the 16
        // bits of the field.
        EXPECT_EQ((length + 8) & 0xFFFF, static_cast<size_t>(units[0][4] << 8 | units[0][5]));
      }
    }
  }
}

TEST_F(TSMultiplexer, TablesComeBeforeFrameOneAndAfterFrames99And199) {
  std::vector<int> framesWithTables;
  // Tables go out with frame 1 ahead of its PES, and with frames 99, 199 and 299 after that
  // frame's packets.
  for (int n = 1; n <= 300; ++n) {
    std::vector<Bytes> packets = Write(kVideo, Frame(10));
    size_t pats = CountPid(packets, 0x0000);
    // PAT (PID 0) and PMT (PID 0x1001) always appear together and the same number of times.
    EXPECT_EQ(pats, CountPid(packets, 0x1001));
    if (pats == 0) {
      continue;
    }
    ASSERT_EQ(1u, pats);
    framesWithTables.push_back(n);
    if (n == 1) {
      EXPECT_EQ(0x0000, tvktest::TsPid(packets[0].data()));
      EXPECT_EQ(0x1001, tvktest::TsPid(packets[1].data()));
      EXPECT_EQ(0x0100, tvktest::TsPid(packets[2].data()));
    } else {
      EXPECT_EQ(0x0100, tvktest::TsPid(packets[0].data()));
      EXPECT_EQ(0x0000, tvktest::TsPid(packets[1].data()));
      EXPECT_EQ(0x1001, tvktest::TsPid(packets[2].data()));
    }
  }
  EXPECT_EQ((std::vector<int>{1, 99, 199, 299}), framesWithTables);
}

TEST_F(TSMultiplexer, AudioOnlyStreamCarriesNoTables) {
  // 250 audio frames, more than the 99 that bring tables on video, still produce none.
  for (int n = 0; n < 250; ++n) {
    std::vector<Bytes> packets = Write(kAudio, Frame(300));
    ASSERT_EQ(0u, CountPid(packets, 0x0000));
    ASSERT_EQ(0u, CountPid(packets, 0x1001));
  }
  // The first video frame still brings the tables, with counter 0.
  std::vector<Bytes> packets = Write(kVideo, Frame(10));
  ASSERT_EQ(3u, packets.size());
  EXPECT_EQ(Packet(kPat), packets[0]);
}

TEST_F(TSMultiplexer, ContinuityCountersWrapPerPid) {
  // A PID seen for the first time gets 0 from the map's default, which is where every counter must
  // start.
  std::map<int, int> expected;  // pid -> next counter
  std::map<int, int> seen;
  for (int n = 0; n < 400; ++n) {
    // A mix of one- and multi-packet frames on both PIDs.
    int video = n % 3 != 0;
    std::vector<Bytes> packets = Write(video, Frame(static_cast<size_t>((n * 97) % 700)));
    for (const Bytes& p : packets) {
      int pid = tvktest::TsPid(p.data());
      ASSERT_EQ(expected[pid], tvktest::TsCounter(p.data())) << "pid " << pid << " frame " << n;
      expected[pid] = (expected[pid] + 1) % 16;
      ++seen[pid];
    }
  }
  EXPECT_EQ(3, seen[0x0000]);  // video frames 1, 99, 199 of 266
  EXPECT_EQ(3, seen[0x1001]);
  // More than 16 packets on a PID shows its counter wrapped from 15 back to 0 at least once.
  EXPECT_GT(seen[0x0100], 16);
  EXPECT_GT(seen[0x0101], 16);
}

struct DroppedCase {
  const char* name;
  int length;
  bool nullData;
  size_t packetLimit;  // 0: none
};

class TSDroppedFrames : public TSMultiplexer, public ::testing::WithParamInterface<DroppedCase> {};

// A frame that cannot be read or held yields no packets and moves no counter,
// but it still counts as a video frame for the table schedule.
TEST_P(TSDroppedFrames, SendNothingButKeepTheSchedule) {
  const DroppedCase& c = GetParam();
  // A packetLimit of 0 means no limit; only BufferCannotGrow sets one, and with 2 packets its
  // 4000-byte frame cannot be held.
  if (c.packetLimit != 0) {
    sender_.SetPacketLimit(c.packetLimit);
  }
  Bytes small = Frame(16);
  const unsigned char* data = c.nullData ? nullptr : small.data();
  // The bad frame is video frame 1, and the tables due with it are still sent.
  std::vector<Bytes> first = WriteRaw(kVideo, data, c.length, nullptr);
  ASSERT_EQ(2u, first.size());  // only PAT and PMT: the frame is gone
  EXPECT_EQ(Packet(kPat), first[0]);
  for (int n = 2; n <= 98; ++n) {
    std::vector<Bytes> packets = Write(kVideo, small);
    ASSERT_EQ(1u, packets.size());
    EXPECT_EQ((n - 2) % 16, tvktest::TsCounter(packets[0].data()));  // from 0: nothing was used
  }
  // Video frame 99 is bad as well; the tables due after it are still sent, on their own.
  std::vector<Bytes> ninetyNinth = WriteRaw(kVideo, data, c.length, nullptr);
  EXPECT_EQ(2u, ninetyNinth.size());
  EXPECT_EQ(1u, CountPid(ninetyNinth, 0x0000));
  // A bad audio frame yields no packets, and the next good audio frame starts its PID's counter at
  // 0.
  std::vector<Bytes> audio = WriteRaw(kAudio, data, c.length, nullptr);
  EXPECT_TRUE(audio.empty());
  EXPECT_EQ(0, tvktest::TsCounter(Write(kAudio, small)[0].data()));
}

INSTANTIATE_TEST_SUITE_P(Cases, TSDroppedFrames,
                         ::testing::Values(DroppedCase{"NegativeLength", -1, false, 0},
                                           DroppedCase{"MostNegativeLength", INT32_MIN, false, 0},
                                           DroppedCase{"NullData", 16, true, 0},
                                           DroppedCase{"HugeNullData", INT32_MAX, true, 0},
                                           DroppedCase{"BufferCannotGrow", 4000, false, 2}),
                         [](const ::testing::TestParamInfo<DroppedCase>& info) {
                           // The case's name becomes the suffix of the test name.
                           return std::string(info.param.name);
                         });

namespace {

class TSMultiplexerHevc : public TSMultiplexer {
 protected:
  void Start(int hasAudio) {
    CTSSender::tagOPTIONS options;
    options.nVideoCodec = CTSSender::kVideoHevc;
    // If this fails, ASSERT leaves only this void helper, and the test body then runs on an
    // unstarted sender.
    ASSERT_EQ(1, sender_.Init("", hasAudio, options));
  }
  // Redefined because the base SetUp calls the base Start, which is not virtual and would set up
  // H.264.
  void SetUp() override { Start(0); }

  // The PMT section of a packet: behind the header and the pointer field.
  static Bytes Section(const Bytes& packet) {
    // section_length is in the low bits of bytes 6 and 7, plus 3 for the table id and the two
    // length bytes; the section starts at byte 5, after the 4-byte header and the pointer field.
    // For example, 0x21 = 33 gives 36 bytes: 32 bytes of section and 4 of CRC.
    const size_t length = ((packet[6] & 0x03) << 8 | packet[7]) + 3;
    return Bytes(packet.begin() + 5, packet.begin() + 5 + static_cast<long>(length));
  }
};

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The four-byte start code placed before each NAL unit of the HEVC test frames.
const Bytes kSc = HexBytes("00 00 00 01");
// libx265's SPS of a 320x240 Main-profile clip (level 2), and an IDR slice.
const Bytes kHevcSps = HexBytes(
    "42 01 01 01 60 00 00 03 00 90 00 00 03 00 00 03 00 3c a0 0a 08 0f 16 59 59 52 93 0b c0 5a 02 "
    "00 00 03 00 02 00 00 03 00 32 10");
const Bytes kHevcIdr = HexBytes("28 01 AC 74 40 BA");

}  // namespace

// HEVC is stream type 0x24 with the HEVC video descriptor from the first
// frame's SPS: Main, compatibility flags 1 and 2, progressive and frame-only,
// level 2, then no temporal subset, stills or 24-hour pictures.
TEST_F(TSMultiplexerHevc, PmtHasStreamType24AndTheDescriptorOfTheSps) {
  // These 15 bytes are what the ES info length 0x0F in the expected section covers.
  const char* descriptor = "38 0D 01 60 00 00 00 90 00 00 00 00 00 3C 1F";
  struct Case {
    int hasAudio;
    std::string section;  // without the CRC
  };
  const Case cases[] = {
      {0, std::string("02 B0 21 00 01 C1 00 00 E1 00 F0 00 24 E1 00 F0 0F ") + descriptor},
      {1, std::string("02 B0 26 00 01 C1 00 00 E1 00 F0 00 24 E1 00 F0 0F ") + descriptor +
              " 0F E1 01 F0 00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hasAudio);
    sender_.Uninit();
    // The sender is restarted for each case so that the written frame is frame 1, whose SPS feeds
    // the descriptor.
    Start(c.hasAudio);
    const std::vector<Bytes> packets = Write(kVideo, Cat({kSc, kHevcSps, kSc, kHevcIdr}));
    ASSERT_GE(packets.size(), 3u);
    EXPECT_EQ(Packet(kPat), packets[0]);
    const Bytes section = Section(packets[1]);
    const Bytes expected = HexBytes(c.section);
    // The section ends in its 4-byte CRC, hence the + 4; a CRC run over the whole section must
    // then come out as 0.
    ASSERT_EQ(section.size(), expected.size() + 4);
    EXPECT_EQ(Bytes(section.begin(), section.end() - 4), expected);
    EXPECT_EQ(0u, CTSSender::CalcCRC32(section.data(), static_cast<int>(section.size())));
  }
}

TEST_F(TSMultiplexerHevc, WithoutAnSpsInTheFirstFrameThePmtHasNoDescriptor) {
  // With only an IDR slice and no SPS, the stream type is still 0x24, but the ES info length is 0
  // and the section length is 0x12.
  const std::vector<Bytes> packets = Write(kVideo, Cat({kSc, kHevcIdr}));
  ASSERT_GE(packets.size(), 2u);
  const Bytes section = Section(packets[1]);
  EXPECT_EQ(Bytes(section.begin(), section.end() - 4),
            HexBytes("02 B0 12 00 01 C1 00 00 E1 00 F0 00 24 E1 00 F0 00"));
  EXPECT_EQ(0u, CTSSender::CalcCRC32(section.data(), static_cast<int>(section.size())));
}

// Every access unit starts with an HEVC delimiter; one the host sent is not
// doubled.
TEST_F(TSMultiplexerHevc, AccessUnitsBeginWithOneHevcDelimiter) {
  const Bytes aud = HexBytes("46 01 50");
  struct Case {
    const char* what;
    Bytes frame;
    Bytes pesPayload;
  };
  const Case cases[] = {
      {"added", Cat({kSc, kHevcIdr}), Cat({kSc, aud, kSc, kHevcIdr})},
      {"the host's own", Cat({kSc, aud, kSc, kHevcIdr}), Cat({kSc, aud, kSc, kHevcIdr})},
      {"the host's own, 3-byte start code", Cat({HexBytes("00 00 01"), aud, kSc, kHevcIdr}),
       Cat({HexBytes("00 00 01"), aud, kSc, kHevcIdr})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // PTS and DTS differ so their positions in the PES header can be told apart.
    const std::vector<Bytes> packets = Write(kVideo, c.frame, 9000, 6000);
    const std::vector<Bytes> units = tvktest::TsPesUnits(Pointers(packets), 0x0100);
    ASSERT_EQ(units.size(), 1u);
    ASSERT_GE(units[0].size(), 19u);
    EXPECT_EQ(units[0][3], 0xE0);
    EXPECT_EQ(tvktest::TsTimestamp(&units[0][9]), 9000);
    EXPECT_EQ(tvktest::TsTimestamp(&units[0][14]), 6000);
    // After the 19 header bytes comes the frame with exactly one delimiter, either added or the
    // host's own.
    EXPECT_EQ(Bytes(units[0].begin() + 19, units[0].end()), c.pesPayload);
  }
}

TEST(TSSenderVideoCodec, IsH264OrHevc) {
  // Codecs 0 and 1 are accepted; 2 and -1 make Init return 0.
  for (int codec : {0, 1, 2, -1}) {
    CTSSender sender;
    CTSSender::tagOPTIONS options;
    options.nVideoCodec = codec;
    EXPECT_EQ(sender.Init("", 0, options), codec == 0 || codec == 1 ? 1 : 0) << codec;
    sender.Uninit();
  }
}
