// The extended create's hostTimestamps option against the scripted server:
// message timestamps from the frame records' DTS on one clock for video and
// audio, composition times from PTS - DTS, refused frames that run backwards
// or jump, and a timeline that stays whole across drops and reconnects.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/RtmpClientFixture.h"

namespace tvktest {
namespace {

using Records = std::vector<RtmpScriptServer::SessionRecord>;

int WriteTimed(void* h, bool video, const Bytes& frame, bool key, long long pts, long long dts) {
  TVK_FRAME_INFO info = MakeFrameInfo(key);
  info.pts = pts;
  info.dts = dts;
  return TVK_WriteRTMPData(h, video ? 1 : 0, frame.data(), static_cast<int>(frame.size()),
                           reinterpret_cast<const unsigned char*>(&info), sizeof info);
}

// The composition time field of a video message (signed 24 bits).
int32_t CompositionOf(const RtmpMessage& m) {
  int32_t v = m.body[2] << 16 | m.body[3] << 8 | m.body[4];
  return v >= 0x800000 ? v - 0x1000000 : v;
}

TVK_RTMP_STATS Stats(void* h) {
  TVK_RTMP_STATS s;
  std::memset(&s, 0, sizeof s);
  s.cbSize = sizeof s;
  TVK_GetRTMPStats(h, &s);
  return s;
}

class RtmpHostTimestamps : public RtmpScriptedTest {
 protected:
  void* CreateTimed(unsigned maxJumpMs = 0, int reconnectMs = 0) {
    TVK_RTMP_OPTIONS options;
    std::memset(&options, 0, sizeof options);
    options.cbSize = sizeof options;
    options.hostTimestamps = 1;
    options.maxTimestampJumpMs = maxJumpMs;
    options.reconnectWaitMs = reconnectMs;
    void* h = TVK_CreateRTMPClientEx(server_.Url("live/cam1").c_str(), &options,
                                     RtmpEventLog::Callback, &events_);
    client_.reset(h);
    if (h != nullptr) ConfigureAudioVideo(h);
    return h;
  }

  // Offers the first key frame until publishing has started.
  bool StartTimed(void* h, long long pts, long long dts, int session = 0) {
    if (!server_.WaitForCommand(session, "publish", kStepWait)) return false;
    return WaitUntil([&] { return WriteTimed(h, true, SyntheticKeyFrame(0), true, pts, dts) == 1; },
                     kStepWait);
  }

  std::vector<const RtmpMessage*> Frames(const RtmpScriptServer::SessionRecord& r, uint8_t type) {
    std::vector<const RtmpMessage*> out;
    for (const RtmpMessage& m : r.messages)
      if (m.type == type && m.body.size() > 1 && m.body[1] == 1) out.push_back(&m);
    return out;
  }

  bool WaitForFrames(int session, size_t video, size_t audio) {
    return server_.WaitFor(
        [=](const Records& r) {
          if (static_cast<int>(r.size()) <= session) return false;
          size_t v = 0, a = 0;
          for (const RtmpMessage& m : r[session].messages) {
            v += IsVideoFrame(m);
            a += IsAudioFrame(m);
          }
          return v >= video && a >= audio;
        },
        kStepWait);
  }
};

// Decoding order I P B B P B B of a 25 fps stream whose DTS runs two frames
// behind its PTS, starting at 10 s, with audio frames of 1,024 samples at
// 48 kHz in between: timestamps are DTS - first DTS in ms, on one clock for
// both, and each video message carries PTS - DTS.
TEST_F(RtmpHostTimestamps, DecodingTimesAndCompositionTimesOfBFrames) {
  void* h = CreateTimed();
  ASSERT_NE(h, nullptr);
  const long long t0 = 900000;  // 10 s in 90 kHz
  const long long frame = 3600;
  ASSERT_TRUE(StartTimed(h, t0 + 2 * frame, t0));  // I: shown two frames later
  struct Video {
    int ptsFrames, dtsFrames;
  };
  const Video order[] = {{5, 1}, {3, 2}, {4, 3}, {8, 4}, {6, 5}, {7, 6}};  // P B B P B B
  int audio = 0;
  for (const Video& v : order) {
    EXPECT_EQ(WriteTimed(h, true, SyntheticDeltaFrame(v.dtsFrames), false,
                         t0 + v.ptsFrames * frame, t0 + v.dtsFrames * frame),
              1);
    // Audio up to this video frame's decoding time.
    while (audio * 1920 <= v.dtsFrames * frame) {
      const long long t = t0 + audio * 1920;  // 1,024 samples at 48 kHz in 90 kHz units
      EXPECT_EQ(WriteTimed(h, false, SyntheticAdtsFrame(audio), false, t, t), 1);
      ++audio;
    }
  }
  ASSERT_TRUE(WaitForFrames(0, 7, static_cast<size_t>(audio)));
  const RtmpScriptServer::SessionRecord r = server_.Record(0);
  EXPECT_FALSE(r.protocolError);
  const std::vector<const RtmpMessage*> video = Frames(r, kRtmpVideo);
  ASSERT_EQ(video.size(), 7u);
  const uint32_t expectedTime[] = {0, 40, 80, 120, 160, 200, 240};
  const int32_t expectedComposition[] = {80, 160, 40, 40, 160, 40, 40};
  for (size_t i = 0; i < video.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(video[i]->timestamp, expectedTime[i]);
    EXPECT_EQ(CompositionOf(*video[i]), expectedComposition[i]);
  }
  EXPECT_EQ(video[0]->body[0], 0x17);
  const std::vector<const RtmpMessage*> sound = Frames(r, kRtmpAudio);
  ASSERT_EQ(sound.size(), static_cast<size_t>(audio));
  for (size_t i = 0; i < sound.size(); ++i) {
    EXPECT_EQ(sound[i]->timestamp, static_cast<uint32_t>((i * 1920 + 45) / 90)) << i;
  }
  EXPECT_EQ(Stats(h).framesRefused, 0u);
}

// A DTS that runs backwards, or jumps further than the host's bound, is
// refused (0) and counted; nothing is reordered. The frames behind a refused
// video frame wait for the next key frame, which then continues the timeline.
TEST_F(RtmpHostTimestamps, BackwardsAndJumpingTimesAreRefusedAndCounted) {
  void* h = CreateTimed(1000);
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(StartTimed(h, 0, 0));
  EXPECT_EQ(WriteTimed(h, true, SyntheticDeltaFrame(1), false, 3600, 3600), 1);
  EXPECT_EQ(WriteTimed(h, true, SyntheticDeltaFrame(2), false, 3000, 3000), 0);  // backwards
  EXPECT_EQ(WriteTimed(h, true, SyntheticDeltaFrame(3), false, 3600 + 90001, 3600 + 90001), 0);
  EXPECT_EQ(WriteTimed(h, false, SyntheticAdtsFrame(0), false, 1800, 1800), 1);
  EXPECT_EQ(WriteTimed(h, false, SyntheticAdtsFrame(1), false, 900, 900), 0);  // backwards
  // Without a frame record there are no times to send, nor with one that
  // ends before its dts (read no further than the length given).
  const Bytes delta = SyntheticDeltaFrame(4);
  EXPECT_EQ(TVK_WriteRTMPData(h, 1, delta.data(), static_cast<int>(delta.size()), nullptr, 0), 0);
  TVK_FRAME_INFO info = MakeFrameInfo(false);
  info.pts = info.dts = 7200;
  EXPECT_EQ(TVK_WriteRTMPData(h, 1, delta.data(), static_cast<int>(delta.size()),
                              reinterpret_cast<const unsigned char*>(&info), sizeof info - 8),
            0);
  EXPECT_EQ(Stats(h).framesRefused, 5u);
  // Taken but left out up to the next key frame: it may reference a refused one.
  EXPECT_EQ(WriteTimed(h, true, SyntheticDeltaFrame(5), false, 7200, 7200), 1);
  EXPECT_EQ(WriteTimed(h, true, SyntheticKeyFrame(6), true, 10800, 10800), 1);
  ASSERT_TRUE(WaitForFrames(0, 3, 1));
  const RtmpScriptServer::SessionRecord r = server_.Record(0);
  const std::vector<const RtmpMessage*> video = Frames(r, kRtmpVideo);
  ASSERT_EQ(video.size(), 3u);
  EXPECT_EQ(video[1]->timestamp, 40u);
  EXPECT_EQ(video[2]->timestamp, 120u);
  EXPECT_EQ(video[2]->body[0], 0x17);
  const TVK_RTMP_STATS s = Stats(h);
  EXPECT_EQ(s.framesRefused, 5u);
  EXPECT_EQ(s.videoFramesDropped, 1u);
}

// The server goes away after a few frames and the client reconnects: the
// timeline goes on from the host's clock, it does not start again at zero.
TEST_F(RtmpHostTimestamps, TimelineStaysWholeAcrossAReconnect) {
  void* h = CreateTimed(0, 50);
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(StartTimed(h, 0, 0));
  for (int i = 1; i < 5; ++i) {
    EXPECT_EQ(WriteTimed(h, true, SyntheticDeltaFrame(i), false, i * 3600, i * 3600), 1);
  }
  ASSERT_TRUE(WaitForFrames(0, 5, 0));
  server_.Post([](RtmpScriptServer::Session& s) { s.Close(); });
  ASSERT_TRUE(server_.WaitForCommand(1, "publish", kStepWait));
  long long t = 50 * 3600;  // two seconds on
  ASSERT_TRUE(WaitUntil(
      [&] { return WriteTimed(h, true, SyntheticKeyFrame(50), true, t, t) == 1; }, kStepWait));
  EXPECT_EQ(WriteTimed(h, false, SyntheticAdtsFrame(0), false, t + 900, t + 900), 1);
  EXPECT_EQ(WriteTimed(h, true, SyntheticDeltaFrame(51), false, t + 3600, t + 3600), 1);
  ASSERT_TRUE(WaitForFrames(1, 2, 1));
  const RtmpScriptServer::SessionRecord r = server_.Record(1);
  EXPECT_FALSE(r.protocolError);
  const std::vector<const RtmpMessage*> video = Frames(r, kRtmpVideo);
  ASSERT_GE(video.size(), 2u);
  // The first key frame offered may have been taken on the old connection's
  // last moments; the frames on this one are on the same timeline either way.
  EXPECT_EQ(video.back()->timestamp, 2040u);
  EXPECT_EQ(video[video.size() - 2]->timestamp, 2000u);
  EXPECT_EQ(Frames(r, kRtmpAudio).at(0)->timestamp, 2010u);
}

}  // namespace
}  // namespace tvktest
