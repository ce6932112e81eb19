// The transport stream sender with options, as a host uses it: only the public
// header and the shared library, with loopback receivers to see the wire. The
// classic sender's stream is the reference: every mode must carry exactly its
// packets, only regrouped, padded at frame ends and wrapped.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "support/RtmpTestMedia.h"
#include "support/UdpReceiver.h"
#include "tavik.h"

namespace {

const size_t kPacket = 188;
const size_t kRtpHeader = 12;

struct Frame {
  int video;
  size_t size;
  long long time;  // 90 kHz
};

// A key frame of many packets, frames that fit one packet or fill 7 exactly,
// audio between the video frames, 25 frames a second.
std::vector<Frame> SomeFrames() {
  std::vector<Frame> frames;
  const size_t videoSizes[] = {20000, 900, 10, 1500, 1265, 176, 7000, 3000};
  long long t = 0x7FFFF000LL;  // crosses 2^31 on the way: RTP takes the low 32 bits
  for (int round = 0; round < 3; ++round) {
    for (size_t size : videoSizes) {
      frames.push_back({1, size + static_cast<size_t>(round), t});
      frames.push_back({0, 300 + size % 200, t + 1000});
      t += 3600;
    }
  }
  return frames;
}

void WriteFrame(void* sender, const Frame& f) {
  // Audio as the stream declares it: one ADTS frame of that size.
  std::vector<unsigned char> data =
      f.video ? std::vector<unsigned char>(f.size)
              : tvktest::SyntheticAdtsFrame(static_cast<int>(f.size), f.size - 7);
  for (size_t i = f.video ? 0 : 7; i < data.size(); ++i) {
    data[i] = static_cast<unsigned char>(i * 7 + f.size);
  }
  TVK_FRAME_INFO info = {};
  info.keyFrame = 1;
  info.pts = f.time;
  info.dts = f.time;
  ASSERT_EQ(1, TVK_WriteTSData(sender, f.video, data.data(), static_cast<int>(data.size()),
                               reinterpret_cast<const unsigned char*>(&info), sizeof(info)));
}

TVK_TS_STATS Stats(void* sender) {
  TVK_TS_STATS stats;
  std::memset(&stats, 0, sizeof(stats));
  stats.cbSize = sizeof(stats);
  EXPECT_EQ(1, TVK_GetTSStats(sender, &stats));
  return stats;
}

unsigned ReadU16(const std::string& d, size_t at) {
  return static_cast<unsigned>(static_cast<unsigned char>(d[at])) << 8 |
         static_cast<unsigned char>(d[at + 1]);
}

unsigned long ReadU32(const std::string& d, size_t at) {
  return static_cast<unsigned long>(ReadU16(d, at)) << 16 | ReadU16(d, at + 2);
}

bool IsNullPacket(const std::string& p) {
  return static_cast<unsigned char>(p[0]) == 0x47 && (ReadU16(p, 1) & 0x1FFF) == 0x1FFF;
}

class TsSenderEx : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(1, TVK_Initialize());
    // The reference: the classic sender's packets, frame by frame.
    tvktest::UdpReceiver receiver;
    ASSERT_TRUE(receiver.Open());
    void* classic = TVK_CreateTSSender(receiver.Endpoint().c_str(), 1);
    ASSERT_NE(nullptr, classic);
    unsigned long long before = 0;
    for (const Frame& f : SomeFrames()) {
      WriteFrame(classic, f);
      const unsigned long long now = Stats(classic).packetsWritten;
      std::vector<std::string> got = receiver.ReceiveMany(now - before, 5000);
      ASSERT_EQ(now - before, got.size());
      classicFrames_.push_back(got);
      before = now;
    }
    TVK_DestroyTSSender(classic);
  }
  void TearDown() override { TVK_Uninitialize(); }

  std::vector<std::vector<std::string>> classicFrames_;
};

TEST_F(TsSenderEx, NullHandlesAndRecordsGiveZero) {
  TVK_TS_STATS stats;
  std::memset(&stats, 0, sizeof(stats));
  stats.cbSize = sizeof(stats);
  EXPECT_EQ(0, TVK_GetTSStats(nullptr, &stats));
  void* sender = TVK_CreateTSSenderEx("127.0.0.1:9", 0, nullptr);  // null options: the defaults
  ASSERT_NE(nullptr, sender);
  EXPECT_EQ(0, TVK_GetTSStats(sender, nullptr));
  stats.cbSize = 2;
  EXPECT_EQ(0, TVK_GetTSStats(sender, &stats));
  TVK_DestroyTSSender(sender);
}

TEST_F(TsSenderEx, InvalidOptionsGiveNoHandle) {
  struct Case {
    const char* name;
    unsigned int cbSize;
    int ttl;
    const char* multicastInterface;
    int dscp;
    int packetsPerDatagram;
    bool created;
  };
  const Case cases[] = {
      {"defaults", sizeof(TVK_TS_OPTIONS), 0, nullptr, 0, 0, true},
      {"size field only", sizeof(unsigned int), 0, nullptr, 0, 0, true},
      {"no size", 0, 0, nullptr, 0, 0, false},
      {"ttl 255, dscp 63", sizeof(TVK_TS_OPTIONS), 255, nullptr, 63, 7, true},
      {"ttl 256", sizeof(TVK_TS_OPTIONS), 256, nullptr, 0, 1, false},
      {"ttl -1", sizeof(TVK_TS_OPTIONS), -1, nullptr, 0, 1, false},
      {"dscp 64", sizeof(TVK_TS_OPTIONS), 0, nullptr, 64, 1, false},
      {"dscp -1", sizeof(TVK_TS_OPTIONS), 0, nullptr, -1, 1, false},
      {"2 packets", sizeof(TVK_TS_OPTIONS), 0, nullptr, 0, 2, false},
      {"8 packets", sizeof(TVK_TS_OPTIONS), 0, nullptr, 0, 8, false},
      {"interface by name", sizeof(TVK_TS_OPTIONS), 0, "lo", 0, 1, false},
      {"interface 1.2.3", sizeof(TVK_TS_OPTIONS), 0, "1.2.3", 0, 1, false},
      {"interface empty", sizeof(TVK_TS_OPTIONS), 0, "", 0, 1, true},
      // Used for multicast destinations only; this one is unicast.
      {"interface, unicast", sizeof(TVK_TS_OPTIONS), 0, "127.0.0.1", 0, 1, true},
      // Fields beyond cbSize are not read: a bad ttl behind a short record is ignored.
      {"short record", static_cast<unsigned int>(offsetof(TVK_TS_OPTIONS, ttl)), 999, nullptr, 0, 1,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TVK_TS_OPTIONS options;
    std::memset(&options, 0, sizeof(options));
    options.cbSize = c.cbSize;
    options.ttl = c.ttl;
    options.multicastInterface = c.multicastInterface;
    options.dscp = c.dscp;
    options.packetsPerDatagram = c.packetsPerDatagram;
    void* sender = TVK_CreateTSSenderEx("127.0.0.1:9", 1, &options);
    EXPECT_EQ(c.created, sender != nullptr);
    TVK_DestroyTSSender(sender);
  }
}

// The extended create reads the whole list or fails, and says why in the
// record the options point at (as far as its cbSize reaches).
TEST_F(TsSenderEx, CreateFailuresSayWhatIsWrong) {
  struct Case {
    const char* name;
    const char* destinations;
    int ttl;
    int code;
    int entry;
    const char* says;
  };
  const Case cases[] = {
      {"bogus", "bogus", 0, TVK_TS_ERROR_DESTINATION, 1, "no ':PORT'"},
      {"empty", "", 0, TVK_TS_ERROR_DESTINATION, 0, "no destination"},
      {"host name", "127.0.0.1:22010;localhost:22010", 0, TVK_TS_ERROR_DESTINATION, 2,
       "not a dotted IPv4 address"},
      {"IPv6 over UDP", "[::1]:22010", 0, TVK_TS_ERROR_DESTINATION, 1, "IPv6"},
      {"comma", "127.0.0.1:22010,127.0.0.1:22011", 0, TVK_TS_ERROR_DESTINATION, 1,
       "separated by ';'"},
      {"port wrap", "127.0.0.1:87546", 0, TVK_TS_ERROR_PORT, 1, "87546 is outside 1-65535"},
      {"srt option", "srt://127.0.0.1:9000?latency=x", 0, TVK_TS_ERROR_OPTION, 1, "latency"},
      {"bad ttl", "127.0.0.1:22010", 300, TVK_TS_ERROR_OPTION, 0, "ttl"},
      {"good", "udp://127.0.0.1:22010;M127.0.0.1:22011", 0, TVK_TS_ERROR_NONE, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TVK_TS_CREATE_ERROR error;
    std::memset(&error, 0x55, sizeof(error));
    error.cbSize = sizeof(error);
    TVK_TS_OPTIONS options;
    std::memset(&options, 0, sizeof(options));
    options.cbSize = sizeof(options);
    options.ttl = c.ttl;
    options.error = &error;
    void* sender = TVK_CreateTSSenderEx(c.destinations, 1, &options);
    EXPECT_EQ(c.code == TVK_TS_ERROR_NONE, sender != nullptr);
    EXPECT_EQ(c.code, error.code);
    EXPECT_EQ(c.entry, error.entry);
    EXPECT_NE(nullptr, std::strstr(error.text, c.says)) << error.text;
    EXPECT_EQ(sizeof(error), error.cbSize);
    TVK_DestroyTSSender(sender);
  }

  // A record shorter than the whole gets only what fits; options too short
  // to hold the error pointer leave it alone.
  TVK_TS_CREATE_ERROR shortError;
  std::memset(&shortError, 0x55, sizeof(shortError));
  shortError.cbSize = static_cast<unsigned int>(offsetof(TVK_TS_CREATE_ERROR, entry));
  TVK_TS_OPTIONS options;
  std::memset(&options, 0, sizeof(options));
  options.cbSize = sizeof(options);
  options.error = &shortError;
  EXPECT_EQ(nullptr, TVK_CreateTSSenderEx("bogus", 1, &options));
  EXPECT_EQ(TVK_TS_ERROR_DESTINATION, shortError.code);
  EXPECT_EQ(0x55555555, shortError.entry);
  TVK_TS_CREATE_ERROR untouched;
  std::memset(&untouched, 0x55, sizeof(untouched));
  untouched.cbSize = sizeof(untouched);
  options.cbSize = static_cast<unsigned int>(offsetof(TVK_TS_OPTIONS, error));
  options.error = &untouched;
  EXPECT_EQ(nullptr, TVK_CreateTSSenderEx("bogus", 1, &options));
  EXPECT_EQ(0x55555555, untouched.code);
}

// The classic create keeps reading what it can, except a port that would
// wrap: that entry (and the rest) is not taken.
TEST_F(TsSenderEx, ClassicCreateRefusesAWrappingPortOnly) {
  tvktest::UdpReceiver receiver;
  ASSERT_TRUE(receiver.Open());
  const std::string wrapping = std::to_string(receiver.Port() + 65536);
  for (const std::string& text : {"127.0.0.1:" + wrapping, std::string("bogus")}) {
    SCOPED_TRACE(text);
    void* sender = TVK_CreateTSSender(text.c_str(), 0);
    ASSERT_NE(nullptr, sender);
    EXPECT_EQ(0u, Stats(sender).destinationCount);
    TVK_DestroyTSSender(sender);
  }
  EXPECT_TRUE(receiver.Drain(20).empty());
}

// Every combination of grouping, RTP and pacing carries the classic packets
// unchanged, in order, to every destination; the statistics equal what the
// receivers got.
TEST_F(TsSenderEx, EveryModeCarriesTheClassicPackets) {
  struct Mode {
    const char* name;
    int packets;
    int rtp;
    int pacing;
  };
  const Mode modes[] = {
      {"zeroed record", 0, 0, 0},        {"7 packets", 7, 0, 0}, {"rtp", 1, 1, 0},
      {"rtp, 7 packets", 7, 1, 0},       {"paced", 1, 0, 1},     {"paced, 7 packets", 7, 0, 1},
      {"paced rtp, 7 packets", 7, 1, 1},
  };
  for (const Mode& mode : modes) {
    SCOPED_TRACE(mode.name);
    tvktest::UdpReceiver a;
    tvktest::UdpReceiver b;
    ASSERT_TRUE(a.Open());
    ASSERT_TRUE(b.Open());
    TVK_TS_OPTIONS options;
    std::memset(&options, 0, sizeof(options));
    options.cbSize = sizeof(options);
    options.packetsPerDatagram = mode.packets;
    options.rtp = mode.rtp;
    options.pacing = mode.pacing;
    void* sender = TVK_CreateTSSenderEx((a.Endpoint() + ";" + b.Endpoint()).c_str(), 1, &options);
    ASSERT_NE(nullptr, sender);
    const std::vector<Frame> frames = SomeFrames();
    for (const Frame& f : frames) {
      WriteFrame(sender, f);
    }

    // What each destination must get: per frame the classic packets, then
    // null packets up to the next multiple of the group size.
    const size_t group = mode.packets == 7 ? 7 : 1;
    const size_t datagramSize = kPacket * group + (mode.rtp ? kRtpHeader : 0);
    size_t expectedPackets = 0;
    for (const std::vector<std::string>& packets : classicFrames_) {
      expectedPackets += (packets.size() + group - 1) / group * group;
    }
    const size_t expectedDatagrams = expectedPackets / group;

    std::vector<std::string> gotA = a.ReceiveMany(expectedDatagrams, 5000);
    std::vector<std::string> gotB = b.ReceiveMany(expectedDatagrams, 5000);
    ASSERT_EQ(expectedDatagrams, gotA.size());
    ASSERT_EQ(gotA.size(), gotB.size());
    EXPECT_TRUE(a.Drain(20).empty());

    unsigned long ssrc = 0;
    size_t d = 0;
    for (size_t k = 0; k < classicFrames_.size(); ++k) {
      SCOPED_TRACE("frame " + std::to_string(k));
      const std::vector<std::string>& packets = classicFrames_[k];
      const size_t datagrams = (packets.size() + group - 1) / group;
      std::vector<std::string> carried;
      for (size_t j = 0; j < datagrams; ++j, ++d) {
        const std::string& x = gotA[d];
        ASSERT_EQ(datagramSize, x.size()) << "datagram " << d;
        if (mode.rtp) {
          EXPECT_EQ(0x80, static_cast<unsigned char>(x[0]));  // version 2
          EXPECT_EQ(33, static_cast<unsigned char>(x[1]));    // MP2T, no marker
          EXPECT_EQ(static_cast<unsigned long>(frames[k].time & 0xFFFFFFFF), ReadU32(x, 4));
          if (d == 0) {
            ssrc = ReadU32(x, 8);
          }
          EXPECT_EQ(ssrc, ReadU32(x, 8));
          EXPECT_EQ(ssrc, ReadU32(gotB[d], 8)) << "one SSRC for the whole sender";
          if (d > 0) {
            EXPECT_EQ((ReadU16(gotA[d - 1], 2) + 1) & 0xFFFF, ReadU16(x, 2)) << "a: " << d;
            EXPECT_EQ((ReadU16(gotB[d - 1], 2) + 1) & 0xFFFF, ReadU16(gotB[d], 2)) << "b: " << d;
          }
          // Only the sequence numbers may differ between destinations.
          EXPECT_EQ(x.substr(4), gotB[d].substr(4));
        } else {
          EXPECT_EQ(x, gotB[d]);
        }
        const size_t skip = mode.rtp ? kRtpHeader : 0;
        for (size_t p = 0; p < group; ++p) {
          carried.push_back(x.substr(skip + kPacket * p, kPacket));
        }
      }
      // The frame's packets unchanged, then null packets, and only at its end.
      ASSERT_GE(carried.size(), packets.size());
      for (size_t p = 0; p < carried.size(); ++p) {
        if (p < packets.size()) {
          ASSERT_EQ(packets[p], carried[p]) << "packet " << p;
        } else {
          EXPECT_TRUE(IsNullPacket(carried[p])) << "packet " << p;
          EXPECT_EQ(std::string(184, '\xFF'), carried[p].substr(4));
        }
      }
    }

    TVK_TS_STATS stats = Stats(sender);
    EXPECT_EQ(2u, stats.destinationCount);
    EXPECT_EQ(frames.size(), stats.framesWritten);
    EXPECT_EQ(expectedPackets, stats.packetsWritten);
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(expectedDatagrams, stats.destinations[i].datagramsSent) << i;
      EXPECT_EQ(0u, stats.destinations[i].datagramsRefused) << i;
    }
    TVK_DestroyTSSender(sender);
  }
}

TEST_F(TsSenderEx, RtpSendersDrawTheirOwnSsrc) {
  tvktest::UdpReceiver a;
  ASSERT_TRUE(a.Open());
  TVK_TS_OPTIONS options;
  std::memset(&options, 0, sizeof(options));
  options.cbSize = sizeof(options);
  options.rtp = 1;
  std::vector<unsigned long> ssrcs;
  for (int i = 0; i < 3; ++i) {
    void* sender = TVK_CreateTSSenderEx(a.Endpoint().c_str(), 0, &options);
    ASSERT_NE(nullptr, sender);
    WriteFrame(sender, {1, 100, 0});
    std::vector<std::string> got = a.ReceiveMany(3, 5000);  // PAT, PMT, the frame
    ASSERT_EQ(3u, got.size());
    EXPECT_EQ(ReadU32(got[0], 8), ReadU32(got[2], 8));
    ssrcs.push_back(ReadU32(got[0], 8));
    TVK_DestroyTSSender(sender);
  }
  EXPECT_NE(ssrcs[0], ssrcs[1]);
  EXPECT_NE(ssrcs[1], ssrcs[2]);
  EXPECT_NE(ssrcs[0], ssrcs[2]);
}

// Statistics: all destinations counted, the first ones listed, refusals by the
// system counted per destination, and only as much written as cbSize allows.
TEST_F(TsSenderEx, StatisticsCountPerDestination) {
  tvktest::UdpReceiver a;
  ASSERT_TRUE(a.Open());
  // The all-ones address: the system refuses every datagram (no broadcast).
  // Then 19 more copies of the good one.
  std::string text = a.Endpoint() + ";255.255.255.255:" + std::to_string(a.Port());
  for (int i = 0; i < 19; ++i) {
    text += ";" + a.Endpoint();
  }
  TVK_TS_OPTIONS options;
  std::memset(&options, 0, sizeof(options));
  options.cbSize = sizeof(options);
  options.packetsPerDatagram = 7;
  void* sender = TVK_CreateTSSenderEx(text.c_str(), 1, &options);
  ASSERT_NE(nullptr, sender);
  for (size_t k = 0; k < 4; ++k) {
    WriteFrame(sender, SomeFrames()[k]);
  }
  size_t packets = 0;
  for (size_t k = 0; k < 4; ++k) {
    packets += (classicFrames_[k].size() + 6) / 7 * 7;
  }
  TVK_TS_STATS stats = Stats(sender);
  EXPECT_EQ(21u, stats.destinationCount);
  EXPECT_EQ(4u, stats.framesWritten);
  EXPECT_EQ(packets, stats.packetsWritten);
  EXPECT_EQ(packets / 7, stats.destinations[0].datagramsSent);
  EXPECT_EQ(0u, stats.destinations[0].datagramsRefused);
  EXPECT_EQ(0u, stats.destinations[1].datagramsSent);
  EXPECT_EQ(packets / 7, stats.destinations[1].datagramsRefused);
  for (int i = 2; i < TVK_TS_MAX_DESTINATION_STATS; ++i) {
    EXPECT_EQ(packets / 7, stats.destinations[i].datagramsSent) << i;
  }

  // A host with an older, shorter record gets only what fits.
  TVK_TS_STATS shortStats;
  std::memset(&shortStats, 0xAB, sizeof(shortStats));
  shortStats.cbSize = static_cast<unsigned int>(offsetof(TVK_TS_STATS, destinations) +
                                                sizeof(TVK_TS_DESTINATION_STATS));
  ASSERT_EQ(1, TVK_GetTSStats(sender, &shortStats));
  EXPECT_EQ(packets, shortStats.packetsWritten);
  EXPECT_EQ(packets / 7, shortStats.destinations[0].datagramsSent);
  EXPECT_EQ(0xABABABABABABABABull, shortStats.destinations[1].datagramsSent);
  TVK_DestroyTSSender(sender);
  a.Drain(50);
}

// A paced sender written far faster than its frames' durations: whatever the
// queue could not take is counted as refused, so once it has drained every
// datagram is either sent or refused; destroying the sender with a full
// queue returns (the hang guard is the test's time limit).
TEST_F(TsSenderEx, PacedSenderAccountsForEveryDatagramAndStopsOnDestroy) {
  tvktest::UdpReceiver a;
  ASSERT_TRUE(a.Open());
  TVK_TS_OPTIONS options;
  std::memset(&options, 0, sizeof(options));
  options.cbSize = sizeof(options);
  options.packetsPerDatagram = 7;
  options.pacing = 1;
  void* sender = TVK_CreateTSSenderEx(a.Endpoint().c_str(), 0, &options);
  ASSERT_NE(nullptr, sender);
  const int kFrames = 400;  // more than the pacer's queue holds
  for (int i = 0; i < kFrames; ++i) {
    // Frames a second apart: each is spread over a second.
    WriteFrame(sender, {1, 1200 + 5000 * static_cast<size_t>(i % 3), 90000LL * i});
  }
  TVK_TS_STATS stats = Stats(sender);
  EXPECT_EQ(static_cast<unsigned long long>(kFrames), stats.framesWritten);
  // Once the queue has drained, every datagram was either sent or refused.
  const unsigned long long datagrams = stats.packetsWritten / 7;
  size_t received = 0;
  for (int wait = 0; wait < 2000; ++wait) {
    received += a.Drain(10).size();  // read as they come: the socket buffer is small
    stats = Stats(sender);
    if (stats.destinations[0].datagramsSent + stats.destinations[0].datagramsRefused == datagrams) {
      break;
    }
  }
  EXPECT_EQ(datagrams,
            stats.destinations[0].datagramsSent + stats.destinations[0].datagramsRefused);
  received += a.Drain(50).size();
  EXPECT_EQ(stats.destinations[0].datagramsSent, received);
  TVK_DestroyTSSender(sender);

  // Again, destroyed while the queue is full.
  sender = TVK_CreateTSSenderEx(a.Endpoint().c_str(), 0, &options);
  ASSERT_NE(nullptr, sender);
  for (int i = 0; i < kFrames; ++i) {
    WriteFrame(sender, {1, 1200, 90000LL * i});
  }
  TVK_DestroyTSSender(sender);
  a.Drain(50);
}

}  // namespace
