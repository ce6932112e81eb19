// What the RTMP write and format calls say is what happens: a format that
// describes no media is refused and changes nothing, a frame that cannot be
// sent is refused (0, counted in framesRefused), and every write that returns
// 1 is in the statistics as sent or dropped once the queue is written.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/RtmpClientFixture.h"

namespace tvktest {
namespace {

class RtmpWriteAccounting : public RtmpScriptedTest {};

// Values real encoders send are taken; frame rates or milliseconds given as
// a frame duration, 0 Hz, 0 or 9 channels and 0 or negative samples per
// frame are refused. A refused call leaves the format it would have replaced:
// after 400,000 (25 fps) and a refused 40 the frames are 40 ms apart.
TEST_F(RtmpWriteAccounting, FormatsThatDescribeNoMediaAreRefused) {
  void* h = CreateClient("live/cam1");
  ASSERT_NE(h, nullptr);
  struct VideoCase {
    int width, height, frameDuration, keyFrameInterval, result;
  };
  const VideoCase video[] = {
      {1280, 720, 333333, 60, 1},    {1280, 720, 333667, 60, 1},  // 30 and 29.97 fps
      {1920, 1080, 166833, 120, 1},  {640, 360, 41666, 240, 1},   // 59.94 and 240 fps
      {640, 360, 100000000, 1, 1},   {0, 0, 400000, 0, 1},        // 0.1 fps; no size given
      {1280, 720, 0, 60, 0},         {1280, 720, 25, 60, 0},      // fps, not 100 ns
      {1280, 720, 40, 60, 0},        {1280, 720, -400000, 60, 0},  // ms; negative
      {1280, 720, 33333, 60, 0},     {1280, 720, 100000001, 60, 0},  // microseconds; > 10 s
      {-1280, 720, 400000, 60, 0},   {1280, 720, 400000, -1, 0},
      {70000, 720, 400000, 60, 0},
  };
  for (const VideoCase& c : video) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " " +
                 std::to_string(c.frameDuration));
    EXPECT_EQ(TVK_SetRTMPVideoFormat(h, c.width, c.height, c.frameDuration, c.keyFrameInterval),
              c.result);
  }
  struct AudioCase {
    int sampleRate, channels, samplesPerFrame, result;
  };
  const AudioCase audio[] = {
      {48000, 2, 1024, 1}, {44100, 2, 1024, 1}, {48000, 1, 960, 1},  {24000, 2, 2048, 1},
      {8000, 1, 1024, 1},  {96000, 8, 1024, 1}, {48000, 6, 480, 1},  {48000, 2, 512, 1},
      {7350, 2, 1024, 1},  {44000, 2, 1024, 1},  // another rate goes out explicitly
      {0, 2, 1024, 0},     {-48000, 2, 1024, 0}, {48000, 0, 1024, 0}, {48000, 9, 1024, 0},
      {48000, 2, 0, 0},    {48000, 2, -1, 0},    {48000, 2, 100000, 0},
  };
  for (const AudioCase& c : audio) {
    SCOPED_TRACE(std::to_string(c.sampleRate) + " Hz " + std::to_string(c.channels) + " ch " +
                 std::to_string(c.samplesPerFrame));
    EXPECT_EQ(TVK_SetRTMPAudioFormat(h, c.sampleRate, c.channels, c.samplesPerFrame), c.result);
  }
  // The extended call: with configuration bytes rate and channels may be 0
  // (read from them), samplesPerFrame 0 means 1024; without them they may not.
  TVK_RTMP_AUDIO_FORMAT ex;
  std::memset(&ex, 0, sizeof ex);
  ex.cbSize = sizeof ex;
  ex.configLength = 2;
  ex.config[0] = 0x11;  // AAC-LC, 48 kHz, stereo
  ex.config[1] = 0x90;
  EXPECT_EQ(TVK_SetRTMPAudioFormatEx(h, &ex), 1);
  ex.samplesPerFrame = -1024;
  EXPECT_EQ(TVK_SetRTMPAudioFormatEx(h, &ex), 0);
  ex.samplesPerFrame = 0;
  ex.configLength = 0;
  EXPECT_EQ(TVK_SetRTMPAudioFormatEx(h, &ex), 0);
  ex.sampleRate = 48000;
  ex.channels = 12;
  EXPECT_EQ(TVK_SetRTMPAudioFormatEx(h, &ex), 0);
  ex.channels = 2;
  EXPECT_EQ(TVK_SetRTMPAudioFormatEx(h, &ex), 1);

  EXPECT_EQ(TVK_SetRTMPVideoFormat(h, 640, 360, 400000, 50), 1);
  EXPECT_EQ(TVK_SetRTMPVideoFormat(h, 640, 360, 40, 50), 0);
  ASSERT_TRUE(WriteVideoUntilAccepted(h, SyntheticKeyFrame(0), true));
  for (int i = 1; i < 4; ++i) EXPECT_EQ(WriteVideo(h, SyntheticDeltaFrame(i), false), 1);
  ASSERT_TRUE(server_.WaitFor(
      [](const std::vector<RtmpScriptServer::SessionRecord>& records) {
        int frames = 0;
        for (const RtmpMessage& m : records[0].messages) frames += IsVideoFrame(m);
        return frames >= 4;
      },
      kStepWait));
  std::vector<uint32_t> deltas;
  for (const RtmpMessage& m : server_.Record(0).messages) {
    if (IsVideoFrame(m)) deltas.push_back(m.timestampField);
  }
  EXPECT_EQ(deltas, std::vector<uint32_t>({40, 40, 40, 40}));
}

// Every write in turn, with what it returns and where it counts. Frames taken
// before the stream can start (video before the first parameter sets, audio
// before the first video frame) are accepted and dropped; frames that cannot
// be sent are refused. At the end accepted = sent + dropped for each kind
// (the queue is empty), their sum is the writes that returned 1, and the
// server holds exactly the frames counted as sent.
TEST_F(RtmpWriteAccounting, EveryWriteIsAccountedFor) {
  void* h = CreateClient("live/cam1");
  ASSERT_NE(h, nullptr);
  ConfigureAudioVideo(h);
  ASSERT_TRUE(WaitForPublishing(h));

  const Bytes key = SyntheticKeyFrame(1);
  Bytes shortAdts = SyntheticAdtsFrame(0);
  shortAdts.resize(5);
  const Bytes otherRate = SyntheticAdtsFrame(0, 100, 4);  // 44.1 kHz after 48 kHz
  const Bytes startCodeOnly = {0x00, 0x00, 0x00, 0x01};
  struct Case {
    const char* what;
    bool video;
    Bytes data;
    bool key;
    int result;
  };
  const Case cases[] = {
      // Waiting for the parameter sets: taken and dropped.
      {"delta before the parameter sets", true, SyntheticDeltaFrame(0), false, 1},
      {"audio before the first video frame", false, SyntheticAdtsFrame(1), false, 1},
      {"length-prefixed access unit", true, LengthPrefixedNals(key), true, 0},
      {"no start code", true, {0x01, 0x65, 0x88, 0x10}, false, 0},
      {"a start code and nothing behind it", true, startCodeOnly, false, 0},
      {"key frame with SPS and PPS", true, key, true, 1},
      {"delta", true, SyntheticDeltaFrame(2), false, 1},
      {"audio", false, SyntheticAdtsFrame(2), false, 1},
      {"ADTS header cut short", false, shortAdts, false, 0},
      {"ADTS of another rate than the first", false, otherRate, false, 0},
      {"empty audio", false, {}, false, 0},
      {"delta", true, SyntheticDeltaFrame(3), false, 1},
      {"raw AAC", false, {0x21, 0x10, 0x05, 0x00}, false, 1},
  };
  unsigned long long taken = 0, refused = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int r = c.video ? WriteVideo(h, c.data, c.key) : WriteAudio(h, c.data);
    EXPECT_EQ(r, c.result);
    (r == 1 ? taken : refused) += 1;
  }
  // No data, and a frame record too short for the key-frame flag.
  EXPECT_EQ(TVK_WriteRTMPData(h, 1, nullptr, 100, nullptr, 0), 0);
  TVK_FRAME_INFO info = MakeFrameInfo(false);
  EXPECT_EQ(TVK_WriteRTMPData(h, 1, key.data(), static_cast<int>(key.size()),
                              reinterpret_cast<const unsigned char*>(&info), 2),
            0);
  refused += 2;

  ASSERT_EQ(TVK_FlushRTMPData(h, kStepWait), 1);
  const TVK_RTMP_STATS s = ReadStats(h);
  EXPECT_EQ(s.framesRefused, refused);
  EXPECT_EQ(s.queueMessages, 0u);
  EXPECT_EQ(s.keyFramesAccepted, s.keyFramesSent + s.keyFramesDropped);
  EXPECT_EQ(s.videoFramesAccepted, s.videoFramesSent + s.videoFramesDropped);
  EXPECT_EQ(s.audioFramesAccepted, s.audioFramesSent + s.audioFramesDropped);
  EXPECT_EQ(s.keyFramesAccepted + s.videoFramesAccepted + s.audioFramesAccepted, taken);
  EXPECT_EQ(s.keyFramesSent, 1u);
  EXPECT_EQ(s.videoFramesSent, 2u);
  EXPECT_EQ(s.videoFramesDropped, 1u);
  EXPECT_EQ(s.audioFramesSent, 2u);
  EXPECT_EQ(s.audioFramesDropped, 1u);
  ASSERT_TRUE(server_.WaitFor(
      [](const std::vector<RtmpScriptServer::SessionRecord>& records) {
        int frames = 0;
        for (const RtmpMessage& m : records[0].messages) frames += IsVideoFrame(m) + IsAudioFrame(m);
        return frames >= 5;
      },
      kStepWait));
  Sleep(kQuietWait / 2);
  int video = 0, audio = 0;
  for (const RtmpMessage& m : server_.Record(0).messages) {
    video += IsVideoFrame(m);
    audio += IsAudioFrame(m);
  }
  EXPECT_EQ(video, 3);
  EXPECT_EQ(audio, 2);
}

}  // namespace
}  // namespace tvktest
