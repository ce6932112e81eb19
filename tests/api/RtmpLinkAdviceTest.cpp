// What a host learns to act on: the video bitrate the link carries (in the
// statistics, and as an event for hosts that ask for it) and reconnects that
// back off and give up after a limit the host sets.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "support/Loopback.h"
#include "support/RtmpClientFixture.h"

namespace tvktest {
namespace {

using Session = RtmpScriptServer::Session;

const int kKeyInterval = 25;
const uint64_t kCeiling = 4000000;
const uint64_t kFloor = 400000;

class RtmpLinkAdvice : public RtmpScriptedTest {
 protected:
  TVK_RTMP_OPTIONS AdviceOptions(bool events) {
    TVK_RTMP_OPTIONS o = Defaults();
    o.maxLatencyMs = 1000;
    o.videoBitsPerSecond = kCeiling;
    o.minVideoBitsPerSecond = kFloor;
    o.bitrateEvents = events ? 1 : 0;
    return o;
  }

  void PauseServer(bool paused) {
    std::atomic<bool> done(false);
    server_.Post([&done, paused](Session& s) {
      s.PauseReading(paused);
      done = true;
    });
    ASSERT_TRUE(WaitUntil([&] { return done.load(); }, kStepWait));
  }

  // Frames at the media's own pace (25 fps, audio after each video frame)
  // for about the given time, so that the once-a-second advice sees them.
  void WriteRealTime(void* h, int first, int count, size_t videoBytes) {
    for (int i = first; i < first + count; ++i) {
      const bool key = i % kKeyInterval == 0;
      const Bytes frame =
          key ? SyntheticKeyFrame(i, videoBytes) : SyntheticDeltaFrame(i, videoBytes);
      WriteVideo(h, frame, key);
      WriteAudio(h, SyntheticAdtsFrame(i));
      const TVK_RTMP_STATS s = ReadStats(h);
      if (s.queueMs > maxQueueMs_) maxQueueMs_ = s.queueMs;
      if (s.unackedBytes > maxUnacked_) maxUnacked_ = s.unackedBytes;
      EXPECT_GE(s.queueBytes, s.unackedBytes);
      Sleep(40);
    }
  }

  // The largest figures seen after a write.
  unsigned maxQueueMs_ = 0;
  uint64_t maxUnacked_ = 0;
};

// A clean link keeps the configured bitrate and raises no event; one that
// stops carrying brings the figure down to the floor, with the event for the
// host that asked for it and without it for the one that did not.
TEST_F(RtmpLinkAdvice, RecommendationFollowsTheLinkAndTheEventIsOptIn) {
  for (const bool events : {true, false}) {
    SCOPED_TRACE(events ? "events" : "no events");
    events_.Clear();
    const TVK_RTMP_OPTIONS options = AdviceOptions(events);
    void* h = CreateEx(server_.Url("live/cam1"), &options);
    ASSERT_NE(h, nullptr);
    ConfigureAudioVideo(h);
    ASSERT_TRUE(StartPublishing(h));
    EXPECT_EQ(ReadStats(h).recommendedVideoBitsPerSecond, kCeiling);
    WriteRealTime(h, 1, 40, 2000);  // 1.6 s, far below the link
    EXPECT_EQ(ReadStats(h).recommendedVideoBitsPerSecond, kCeiling);
    EXPECT_EQ(events_.Count(TVK_EVENT_RTMP_BITRATE_CHANGED), 0);

    PauseServer(true);
    maxQueueMs_ = 0;
    maxUnacked_ = 0;
    // 100 kB frames: the kernel and the server's buffer fill within a
    // second, then the queue grows and the bound drops frames.
    bool lowered = false;
    for (int second = 0; second < 20 && !lowered; ++second) {
      WriteRealTime(h, 41 + second * 25, 25, 100000);
      lowered = ReadStats(h).recommendedVideoBitsPerSecond == kFloor;
    }
    EXPECT_TRUE(lowered) << ReadStats(h).recommendedVideoBitsPerSecond;
    // The bound acted: a frame is judged with its own 100 kB added to what
    // is ahead, so frames were dropped.
    const TVK_RTMP_STATS after = ReadStats(h);
    EXPECT_GT(after.keyFramesDropped + after.videoFramesDropped, 0u);
    // The server's kernel takes bytes in bursts as its window opens, so the
    // figures swing: where the system counts its unacknowledged bytes
    // (Linux; not wine) their peaks show the stalled bytes in the queue.
    if (maxUnacked_ > 0) {
      EXPECT_GT(maxQueueMs_, 500u);
    }
    if (events) {
      EXPECT_GE(events_.Count(TVK_EVENT_RTMP_BITRATE_CHANGED), 1);
    } else {
      EXPECT_EQ(events_.Count(TVK_EVENT_RTMP_BITRATE_CHANGED), 0);
    }
    PauseServer(false);
    client_.reset();
    server_.Stop();
    ASSERT_TRUE(server_.Start());
  }
}

// Refused attempts wait longer each time up to the cap; once the server
// listens again the client publishes, and attempts and successes are
// counted apart.
TEST_F(RtmpLinkAdvice, ReconnectsBackOffUntilTheServerAccepts) {
  server_.Stop();
  const unsigned short port = UnusedLoopbackPort();
  TVK_RTMP_OPTIONS o = Defaults();
  o.reconnectWaitMs = 50;
  o.reconnectMaxWaitMs = 400;
  void* h = CreateEx("rtmp://127.0.0.1:" + std::to_string(port) + "/live/cam1", &o);
  ASSERT_NE(h, nullptr);
  ConfigureAudioVideo(h);
  // Waits of 50, 100, 200, 400, 400 ms: the five attempts take at least 1.15 s.
  const DWORD start = GetTickCount();
  ASSERT_TRUE(events_.WaitForCount(TVK_EVENT_CONNECT_FAILED, 6, 30000));
  EXPECT_GE(GetTickCount() - start, 1150u) << "the waits did not grow";
  TVK_RTMP_STATS s = ReadStats(h);
  EXPECT_GE(s.reconnectAttempts, 5u);
  EXPECT_EQ(s.reconnects, 0u);
  EXPECT_EQ(s.lastError, TVK_RTMP_ERROR_CONNECT);

  ASSERT_TRUE(server_.Start(port));
  ASSERT_TRUE(StartPublishing(h));
  s = ReadStats(h);
  EXPECT_EQ(s.state, TVK_RTMP_STATE_PUBLISHING);
  EXPECT_GE(s.reconnectAttempts, 6u);
  EXPECT_EQ(s.reconnects, 0u) << "the first connection made is not a reconnect";
  const unsigned attemptsBefore = s.reconnectAttempts;

  // A loss after publishing starts the waits from the first one again.
  server_.Post([](Session& session) { session.Close(); });
  ASSERT_TRUE(server_.WaitForCommand(1, "publish", kStepWait));
  ASSERT_TRUE(WaitUntil([&] { return ReadStats(h).state == TVK_RTMP_STATE_PUBLISHING; },
                        kStepWait));
  s = ReadStats(h);
  EXPECT_EQ(s.reconnects, 1u);
  EXPECT_EQ(s.reconnectAttempts, attemptsBefore + 1);
}

// With a limit the client stops after that many failed attempts, says so in
// its state, and makes no further attempt.
TEST_F(RtmpLinkAdvice, ReconnectsStopAfterTheLimit) {
  server_.Stop();
  const unsigned short port = UnusedLoopbackPort();
  TVK_RTMP_OPTIONS o = Defaults();
  o.reconnectWaitMs = 20;
  o.reconnectMaxWaitMs = 80;
  o.reconnectMaxAttempts = 3;
  o.reconnectJitterPercent = 50;
  static std::string log;
  static std::mutex logMutex;
  TVK_SetLogCallback(
      [](const char* text, void*) {
        std::lock_guard<std::mutex> lock(logMutex);
        log += text;
      },
      nullptr);
  void* h = CreateEx("rtmp://127.0.0.1:" + std::to_string(port) + "/live/cam1", &o);
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return ReadStats(h).state == TVK_RTMP_STATE_STOPPED; }, 30000));
  Sleep(kQuietWait);
  TVK_SetLogCallback(nullptr, nullptr);
  const TVK_RTMP_STATS s = ReadStats(h);
  EXPECT_EQ(s.state, TVK_RTMP_STATE_STOPPED);
  EXPECT_EQ(s.reconnectAttempts, 3u);
  EXPECT_EQ(events_.Count(TVK_EVENT_CONNECT_FAILED), 4) << "the first attempt and three retries";
  // The log counts what the limit counts: the retries.
  EXPECT_NE(log.find("stopped reconnecting after 3 failed reconnection attempts"),
            std::string::npos)
      << log;

  // Jitter beyond 100 % is refused.
  o.reconnectJitterPercent = 101;
  EXPECT_EQ(TVK_CreateRTMPClientEx(server_.Url("live/cam1").c_str(), &o, nullptr, nullptr),
            nullptr);
}

}  // namespace
}  // namespace tvktest
