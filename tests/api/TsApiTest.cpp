// The transport stream exports as a host uses them: only the public header and
// the shared library (plus a loopback receiver to see what was sent).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/RtmpTestMedia.h"
#include "support/UdpReceiver.h"
#include "tavik.h"

namespace {

class TsApi : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(1, TVK_Initialize()); }
  void TearDown() override { TVK_Uninitialize(); }
};

TEST_F(TsApi, NullHandleIsRefusedOrIgnored) {
  unsigned char frame[4] = {0, 0, 0, 1};
  EXPECT_EQ(0, TVK_WriteTSData(nullptr, 1, frame, 4, nullptr, 0));
  TVK_DestroyTSSender(nullptr);
}

TEST_F(TsApi, HostSendsTablesAndFramesToALoopbackDestination) {
  tvktest::UdpReceiver receiver;
  ASSERT_TRUE(receiver.Open());
  void* sender = TVK_CreateTSSender(receiver.Endpoint().c_str(), 1);
  ASSERT_NE(nullptr, sender);

  std::vector<unsigned char> video(1000, 0x11);
  const tvktest::Bytes audio = tvktest::SyntheticAdtsFrame(0, 193);  // 200 bytes
  TVK_FRAME_INFO info = {};
  info.keyFrame = 1;
  info.pts = 3600;
  info.dts = 3600;
  const unsigned char* pInfo = reinterpret_cast<const unsigned char*>(&info);
  EXPECT_EQ(1, TVK_WriteTSData(sender, 1, video.data(), 1000, pInfo, sizeof(info)));
  EXPECT_EQ(1, TVK_WriteTSData(sender, 0, audio.data(), 200, pInfo, sizeof(info)));
  // Timestamps are optional; a bad video frame is dropped and still reported as written.
  EXPECT_EQ(1, TVK_WriteTSData(sender, 1, video.data(), 10, nullptr, 0));
  EXPECT_EQ(1, TVK_WriteTSData(sender, 1, video.data(), -5, pInfo, sizeof(info)));

  // PAT, PMT, 6 video packets (1025 PES bytes), 2 audio packets, 1 small video packet.
  std::vector<std::string> got = receiver.ReceiveMany(11, 5000);
  ASSERT_EQ(11u, got.size());
  const int pids[] = {0x0000, 0x1001, 0x100, 0x100, 0x100, 0x100,
                      0x100,  0x100,  0x101, 0x101, 0x100};
  for (size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(188u, got[i].size());
    const unsigned char* p = reinterpret_cast<const unsigned char*>(got[i].data());
    EXPECT_EQ(0x47, p[0]);
    EXPECT_EQ(pids[i], ((p[1] & 0x1F) << 8) | p[2]) << i;
  }
  EXPECT_TRUE(receiver.Drain(50).empty());
  TVK_DestroyTSSender(sender);
}

// The frame record is read no further than the length the host gives: each
// record lives in a heap block of exactly that length (so a sanitizer sees
// any byte read beyond it), and one too short for the timestamps the frame
// needs (video: PTS and DTS, 24 bytes; audio: PTS, 16) is a refused write
// that sends nothing.
TEST_F(TsApi, FrameRecordIsReadOnlyWithinItsLength) {
  tvktest::UdpReceiver receiver;
  ASSERT_TRUE(receiver.Open());
  void* sender = TVK_CreateTSSender(receiver.Endpoint().c_str(), 1);
  ASSERT_NE(nullptr, sender);
  TVK_FRAME_INFO info = {};
  info.keyFrame = 1;
  info.pts = 7200;
  info.dts = 3600;
  const struct {
    int video;
    int length;
    int written;
  } cases[] = {{1, 0, 0}, {1, 4, 0}, {1, 8, 0},  {1, 16, 0}, {1, 23, 0}, {1, -1, 0},
               {0, 0, 0}, {0, 4, 0}, {0, 15, 0}, {0, 16, 1}, {0, 24, 1}, {1, 24, 1}};
  std::vector<unsigned char> frame(100, 0x11);
  const tvktest::Bytes adts = tvktest::SyntheticAdtsFrame(0, 93);  // 100 bytes
  int accepted = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.video) + " " + std::to_string(c.length));
    const size_t size = c.length > 0 ? static_cast<size_t>(c.length) : 1;
    std::unique_ptr<unsigned char[]> record(new unsigned char[size]);
    std::memcpy(record.get(), &info, size < sizeof info ? size : sizeof info);
    EXPECT_EQ(c.written, TVK_WriteTSData(sender, c.video, c.video ? frame.data() : adts.data(),
                                         100, record.get(), c.length));
    accepted += c.written;
  }
  // The audio frames (one packet each) and, with the PAT and PMT before it,
  // the video frame: nothing from a refused write.
  EXPECT_EQ(accepted, 3);
  EXPECT_EQ(receiver.ReceiveMany(5, 5000).size(), 5u);
  EXPECT_TRUE(receiver.Drain(50).empty());
  TVK_DestroyTSSender(sender);
}

// The stream declares its audio ADTS (stream type 0x0F): audio of whole ADTS
// frames is sent, anything else (raw AAC above all) is refused, counted and
// sends nothing, so a receiver never meets audio it cannot decode.
TEST_F(TsApi, AudioMustBeWholeAdtsFrames) {
  tvktest::UdpReceiver receiver;
  ASSERT_TRUE(receiver.Open());
  void* sender = TVK_CreateTSSender(receiver.Endpoint().c_str(), 1);
  ASSERT_NE(nullptr, sender);
  const tvktest::Bytes adts = tvktest::SyntheticAdtsFrame(1, 50);
  tvktest::Bytes two = adts;
  two.insert(two.end(), adts.begin(), adts.end());
  tvktest::Bytes crc = adts;
  crc[1] = 0xF0;  // protection_absent clear: a 9-byte header, the length still covers it
  tvktest::Bytes longer = adts;
  longer.push_back(0x00);  // a byte behind the last frame
  tvktest::Bytes shortened(adts.begin(), adts.end() - 1);  // the frame runs past the end
  tvktest::Bytes layer = adts;
  layer[1] = 0xF3;  // layer 1: MPEG audio, not ADTS
  const tvktest::Bytes raw = {0x21, 0x10, 0x05, 0x00, 0x38, 0x9C, 0xFF, 0xF1};  // raw AAC
  const struct {
    const char* name;
    const tvktest::Bytes* frame;
    int written;
  } cases[] = {{"one ADTS frame", &adts, 1},  {"two ADTS frames", &two, 1},
               {"with a CRC", &crc, 1},       {"raw AAC", &raw, 0},
               {"a byte too many", &longer, 0}, {"cut short", &shortened, 0},
               {"layer 1", &layer, 0},        {"nothing", nullptr, 0}};
  TVK_FRAME_INFO info = {0, 0, 3600, 3600};
  const unsigned char* pInfo = reinterpret_cast<const unsigned char*>(&info);
  int refused = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const unsigned char* data = c.frame != nullptr ? c.frame->data() : nullptr;
    const int length = c.frame != nullptr ? static_cast<int>(c.frame->size()) : 100;
    EXPECT_EQ(c.written, TVK_WriteTSData(sender, 0, data, length, pInfo, sizeof info));
    refused += 1 - c.written;
  }
  TVK_TS_STATS stats;
  std::memset(&stats, 0, sizeof stats);
  stats.cbSize = sizeof stats;
  ASSERT_EQ(1, TVK_GetTSStats(sender, &stats));
  EXPECT_EQ(stats.framesRefused, static_cast<unsigned long long>(refused));
  EXPECT_EQ(stats.framesWritten, 3u);
  // One packet per frame taken (audio only: no tables before the first video frame).
  EXPECT_EQ(receiver.ReceiveMany(3, 5000).size(), 3u);
  EXPECT_TRUE(receiver.Drain(50).empty());
  TVK_DestroyTSSender(sender);
}

TEST_F(TsApi, MalformedDestinationsStillGiveAHandle) {
  const char* texts[] = {"", "127.0.0.1", "udp://127.0.0.1:5000", "M", ";;;"};
  for (const char* text : texts) {
    void* sender = TVK_CreateTSSender(text, 0);
    ASSERT_NE(nullptr, sender) << text;
    unsigned char frame[16] = {};
    EXPECT_EQ(1, TVK_WriteTSData(sender, 1, frame, 16, nullptr, 0));
    TVK_DestroyTSSender(sender);
  }
  std::string tooLong(5000, '1');
  void* sender = TVK_CreateTSSender(tooLong.c_str(), 0);
  ASSERT_NE(nullptr, sender);
  TVK_DestroyTSSender(sender);
}

}  // namespace
