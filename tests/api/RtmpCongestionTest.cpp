// A server that stops reading, as a congested link does: the client's queue
// fills, and what it then sends must still decode. Video frames lost for any
// reason make the client wait for the next key frame; the latency bound drops
// video while audio keeps flowing; the statistics account for every frame and
// every byte the server received.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <vector>

#include "support/RtmpClientFixture.h"

namespace tvktest {
namespace {

using Session = RtmpScriptServer::Session;
using Records = std::vector<RtmpScriptServer::SessionRecord>;

const int kKeyInterval = 25;
const unsigned kFrameMs = 40;  // 400,000 x 100 ns

TVK_RTMP_STATS Stats(void* h) {
  TVK_RTMP_STATS s;
  std::memset(&s, 0, sizeof s);
  s.cbSize = sizeof s;
  EXPECT_EQ(TVK_GetRTMPStats(h, &s), 1);
  return s;
}

// A video frame the server received: its index on the host's timeline (from
// the summed timestamps) and whether the tag says key frame.
struct ReceivedVideo {
  int index;
  bool key;
};

class RtmpCongestion : public RtmpScriptedTest {
 protected:
  void SetUp() override {
    RtmpScriptedTest::SetUp();
    server_.Stop();
    server_.SetReceiveBuffer(8192);
    ASSERT_TRUE(server_.Start());
    handle_ = CreateClient("live/cam1");
    ASSERT_NE(handle_, nullptr);
    ConfigureAudioVideo(handle_);
  }

  void PauseServer(bool paused) {
    std::atomic<bool> done(false);
    server_.Post([&done, paused](Session& s) {
      s.PauseReading(paused);
      done = true;
    });
    ASSERT_TRUE(WaitUntil([&] { return done.load(); }, kStepWait));
  }

  // Frames first..last after the first key frame (index 0): key every
  // kKeyInterval, one audio frame after each video frame. Returns the largest
  // queue seen in the statistics after each write.
  unsigned WriteFrames(int first, int last, size_t videoBytes) {
    unsigned maxQueueMs = 0;
    for (int i = first; i <= last; ++i) {
      const bool key = i % kKeyInterval == 0;
      const Bytes frame =
          key ? SyntheticKeyFrame(i, videoBytes) : SyntheticDeltaFrame(i, videoBytes);
      EXPECT_EQ(WriteVideo(handle_, frame, key), 1);
      EXPECT_EQ(WriteAudio(handle_, SyntheticAdtsFrame(i)), 1);
      const TVK_RTMP_STATS s = Stats(handle_);
      if (s.queueMs > maxQueueMs) maxQueueMs = s.queueMs;
    }
    return maxQueueMs;
  }

  // Resumes reading and waits until the server holds every frame the client
  // reports as sent, with nothing left in the queue.
  TVK_RTMP_STATS DrainAndWait() {
    PauseServer(false);
    TVK_RTMP_STATS s{};
    EXPECT_TRUE(WaitUntil(
        [&] {
          s = Stats(handle_);
          // The system's unsent bytes are part of the queue until it sends them.
          if (s.queueMessages != 0 || s.queueBytes != 0) return false;
          const RtmpScriptServer::SessionRecord r = server_.Record(0);
          uint64_t frames = 0;
          for (const RtmpMessage& m : r.messages) frames += IsVideoFrame(m) || IsAudioFrame(m);
          return frames == s.keyFramesSent + s.videoFramesSent + s.audioFramesSent;
        },
        60000));
    return s;
  }

  std::vector<ReceivedVideo> ReceivedVideoFrames() {
    const RtmpScriptServer::SessionRecord r = server_.Record(0);
    std::vector<ReceivedVideo> out;
    uint32_t first = 0;
    for (const RtmpMessage& m : r.messages) {
      if (!IsVideoFrame(m)) continue;
      if (out.empty()) first = m.timestamp;
      const uint32_t offset = m.timestamp - first;
      EXPECT_EQ(offset % kFrameMs, 0u) << "timestamp " << m.timestamp;
      out.push_back({static_cast<int>(offset / kFrameMs), m.body[0] == 0x17});
    }
    return out;
  }

  // Every frame keeps its place on the timeline, and every gap ends at a key
  // frame. Returns the number of frames missing.
  int CheckGaps(const std::vector<ReceivedVideo>& frames) {
    int missing = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
      EXPECT_EQ(frames[i].key, frames[i].index % kKeyInterval == 0) << "frame " << frames[i].index;
      if (i == 0) continue;
      const int step = frames[i].index - frames[i - 1].index;
      EXPECT_GE(step, 1);
      if (step > 1) {
        EXPECT_TRUE(frames[i].key) << "a gap before frame " << frames[i].index
                                   << " ends at a frame that is not a key frame";
        missing += step - 1;
      }
    }
    return missing;
  }

  void* handle_ = nullptr;
};

// The full table refuses frames: after a refused video frame nothing but the
// next key frame resumes the video, while audio carries on as far as the
// table takes it. The timeline keeps the time of every dropped frame.
TEST_F(RtmpCongestion, FullTableDropsVideoUntilTheNextKeyFrame) {
  ASSERT_TRUE(StartPublishing(handle_));
  PauseServer(true);
  // 1,600 messages and 16 MB while the server does not read: more than the
  // table and the kernel's buffers on both sides take. Then the server reads
  // again and the table has room before the rest is written.
  const int kFrames = 1200;
  WriteFrames(1, 800, 20000);
  PauseServer(false);
  ASSERT_TRUE(WaitUntil([&] { return Stats(handle_).queueMessages < 200; }, kStepWait));
  WriteFrames(801, kFrames, 20000);
  const TVK_RTMP_STATS s = DrainAndWait();

  const std::vector<ReceivedVideo> frames = ReceivedVideoFrames();
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames.front().index, 0);
  const int missing = CheckGaps(frames) + (kFrames - frames.back().index);
  EXPECT_GT(missing, 0) << "the table never filled";
  EXPECT_EQ(static_cast<uint64_t>(missing), s.keyFramesDropped + s.videoFramesDropped);
  EXPECT_EQ(frames.size(), s.keyFramesSent + s.videoFramesSent);
  EXPECT_EQ(s.keyFramesAccepted + s.videoFramesAccepted, static_cast<uint64_t>(kFrames + 1));
  EXPECT_EQ(s.keyFramesAccepted, s.keyFramesSent + s.keyFramesDropped);
  EXPECT_EQ(s.videoFramesAccepted, s.videoFramesSent + s.videoFramesDropped);
  EXPECT_EQ(s.audioFramesAccepted, s.audioFramesSent + s.audioFramesDropped);
  EXPECT_EQ(s.audioFramesAccepted, static_cast<uint64_t>(kFrames));
}

// With a bound, video beyond it is dropped (whole groups once their key frame
// is over it) and no audio frame is lost short of the table's limit.
TEST_F(RtmpCongestion, LatencyBoundDropsVideoAndKeepsAudio) {
  EXPECT_EQ(TVK_SetRTMPMaxLatency(handle_, 1000), 1);
  ASSERT_TRUE(StartPublishing(handle_));
  PauseServer(true);
  // 8 s of media in 400 messages (the table never fills) and 20 MB, more
  // than the kernel's buffers take.
  const int kFrames = 200;
  WriteFrames(1, kFrames, 100000);
  const TVK_RTMP_STATS s = DrainAndWait();

  EXPECT_EQ(s.audioFramesDropped, 0u);
  EXPECT_EQ(s.audioFramesSent, static_cast<uint64_t>(kFrames));
  const std::vector<ReceivedVideo> frames = ReceivedVideoFrames();
  const int missing = CheckGaps(frames) + (kFrames - frames.back().index);
  EXPECT_EQ(static_cast<uint64_t>(missing), s.keyFramesDropped + s.videoFramesDropped);
  EXPECT_LT(frames.size(), static_cast<size_t>(kFrames / 2));
  EXPECT_GT(s.keyFramesDropped, 0u) << "whole groups were not dropped";
}

// Nothing dropped: every byte written is what the server received, and the
// frames sent are those accepted.
TEST_F(RtmpCongestion, StatisticsMatchWhatTheServerReceived) {
  TVK_RTMP_STATS s = Stats(handle_);
  EXPECT_TRUE(s.state == TVK_RTMP_STATE_CONNECTING || s.state == TVK_RTMP_STATE_PUBLISHING);
  ASSERT_TRUE(StartPublishing(handle_));
  EXPECT_EQ(Stats(handle_).state, TVK_RTMP_STATE_PUBLISHING);
  WriteFrames(1, 100, 3000);
  s = DrainAndWait();
  const RtmpScriptServer::SessionRecord r = server_.Record(0);
  EXPECT_EQ(s.bytesWritten, r.c0c1.size() + r.bytesAfterC1);
  EXPECT_EQ(s.bytesQueued, s.bytesWritten);
  EXPECT_EQ(s.queueBytes, 0u);
  EXPECT_EQ(s.queueMs, 0u);
  EXPECT_EQ(s.keyFramesSent, 5u);  // frame 0 and every 25th
  EXPECT_EQ(s.videoFramesSent, 96u);
  EXPECT_EQ(s.audioFramesSent, 100u);
  EXPECT_EQ(s.keyFramesDropped + s.videoFramesDropped + s.audioFramesDropped, 0u);
  EXPECT_EQ(s.reconnects, 0u);
  EXPECT_EQ(s.lastError, TVK_RTMP_ERROR_NONE);
  EXPECT_GT(s.sendBitsPerSecond + 1, 1u);  // a figure, whatever the time elapsed

  // A record from an older host (shorter) gets its part; too short a record
  // and a null handle give 0.
  TVK_RTMP_STATS shortRecord;
  std::memset(&shortRecord, 0x5A, sizeof shortRecord);
  shortRecord.cbSize = offsetof(TVK_RTMP_STATS, queueMessages);
  EXPECT_EQ(TVK_GetRTMPStats(handle_, &shortRecord), 1);
  EXPECT_EQ(shortRecord.bytesWritten, s.bytesWritten);
  EXPECT_EQ(shortRecord.queueMessages, 0x5A5A5A5Au);
  shortRecord.cbSize = 4;
  EXPECT_EQ(TVK_GetRTMPStats(handle_, &shortRecord), 0);
  EXPECT_EQ(TVK_GetRTMPStats(handle_, nullptr), 0);
  EXPECT_EQ(TVK_GetRTMPStats(nullptr, &s), 0);
  EXPECT_EQ(TVK_SetRTMPMaxLatency(nullptr, 1000), 0);

  // The server's Acknowledgement (type 3) is counted.
  server_.Post([](Session& session) {
    session.SendMessage(2, 3, 0, 0, Bytes{0x00, 0x01, 0x02, 0x03});
  });
  EXPECT_TRUE(WaitUntil([&] { return Stats(handle_).bytesAcknowledged == 0x010203u; }, kStepWait));

  // The server leaves: no longer publishing, the reason is a close.
  server_.Post([](Session& session) { session.Close(); });
  ASSERT_TRUE(events_.WaitForCount(TVK_EVENT_DISCONNECTED, 1, kStepWait));
  s = Stats(handle_);
  EXPECT_EQ(s.state, TVK_RTMP_STATE_IDLE);
  EXPECT_EQ(s.lastError, TVK_RTMP_ERROR_CLOSED);
}

// A reconnect is counted; once the server is gone the client waits between
// refused attempts, and says why.
TEST_F(RtmpCongestion, ReconnectsAreCountedAndTheWaitIsAState) {
  TVK_SetRTMPAutoReconnect(handle_, 3000);
  ASSERT_TRUE(StartPublishing(handle_));
  server_.Post([](Session& session) { session.Close(); });
  ASSERT_TRUE(server_.WaitForCommand(1, "publish", kStepWait));
  ASSERT_TRUE(
      WaitUntil([&] { return Stats(handle_).state == TVK_RTMP_STATE_PUBLISHING; }, kStepWait));
  EXPECT_EQ(Stats(handle_).reconnects, 1u);

  server_.Stop();
  ASSERT_TRUE(WaitUntil([&] { return Stats(handle_).state == TVK_RTMP_STATE_WAITING; }, kStepWait));
  EXPECT_EQ(Stats(handle_).lastError, TVK_RTMP_ERROR_CLOSED);
  ASSERT_TRUE(events_.WaitForCount(TVK_EVENT_CONNECT_FAILED, 1, kStepWait));
  ASSERT_TRUE(WaitUntil([&] { return Stats(handle_).state == TVK_RTMP_STATE_WAITING; }, kStepWait));
  const TVK_RTMP_STATS s = Stats(handle_);
  EXPECT_EQ(s.lastError, TVK_RTMP_ERROR_CONNECT);
  EXPECT_EQ(s.lastSystemError, 10061);  // refused
  EXPECT_EQ(s.rttUs, 0u);
  EXPECT_EQ(s.reconnects, 1u);
}


// A client made with the extended create's options, in place of the classic one.
class RtmpCongestionEx : public RtmpCongestion {
 protected:
  void SetUp() override {
    RtmpScriptedTest::SetUp();
    server_.Stop();
    server_.SetReceiveBuffer(8192);
    ASSERT_TRUE(server_.Start());
  }
  void Create(const TVK_RTMP_OPTIONS& options) {
    handle_ = CreateEx(server_.Url("live/cam1"), &options);
    ASSERT_NE(handle_, nullptr);
    ConfigureAudioVideo(handle_);
  }
};

// No latency bound and a server that reads nothing: the queue's bytes stay
// within maxQueueBytes while the host goes on writing (video dropped in whole
// groups, audio alone, each counted), and once the server reads again what it
// receives decodes: every gap ends at a key frame.
TEST_F(RtmpCongestionEx, QueueBytesAreBoundedWithoutALatencyBound) {
  const unsigned long long kBound = 600000;
  TVK_RTMP_OPTIONS options = Defaults();
  options.maxQueueBytes = kBound;
  options.deadPathTimeoutMs = -1;  // the stall is not to end the connection here
  Create(options);
  ASSERT_TRUE(StartPublishing(handle_));
  PauseServer(true);
  // 300 frames of 20 kB: ten times the bound, and within the table.
  const int kFrames = 300;
  unsigned long long maxQueueBytes = 0;
  for (int i = 1; i <= kFrames; ++i) {
    const bool key = i % kKeyInterval == 0;
    const Bytes frame = key ? SyntheticKeyFrame(i, 20000) : SyntheticDeltaFrame(i, 20000);
    EXPECT_EQ(WriteVideo(handle_, frame, key), 1);
    EXPECT_EQ(WriteAudio(handle_, SyntheticAdtsFrame(i)), 1);
    const TVK_RTMP_STATS s = Stats(handle_);
    if (s.queueBytes > maxQueueBytes) maxQueueBytes = s.queueBytes;
  }
  const TVK_RTMP_STATS full = Stats(handle_);
  std::printf("queue bound %llu: largest queue %llu bytes; dropped %llu key, %llu other video, "
              "%llu audio of %d each\n",
              kBound, maxQueueBytes, full.keyFramesDropped, full.videoFramesDropped,
              full.audioFramesDropped, kFrames);
  // The system's share of the queue is sampled as the socket writes: it may
  // trail by what the socket took since (a frame or two).
  EXPECT_LE(maxQueueBytes, kBound + 2 * 20100);
  EXPECT_GT(full.keyFramesDropped, 0u) << "whole groups were not dropped";
  EXPECT_EQ(full.state, TVK_RTMP_STATE_PUBLISHING);

  const TVK_RTMP_STATS s = DrainAndWait();
  const std::vector<ReceivedVideo> frames = ReceivedVideoFrames();
  ASSERT_FALSE(frames.empty());
  const int missing = CheckGaps(frames) + (kFrames - frames.back().index);
  EXPECT_EQ(static_cast<uint64_t>(missing), s.keyFramesDropped + s.videoFramesDropped);
  EXPECT_EQ(s.keyFramesAccepted, s.keyFramesSent + s.keyFramesDropped);
  EXPECT_EQ(s.videoFramesAccepted, s.videoFramesSent + s.videoFramesDropped);
  EXPECT_EQ(s.audioFramesAccepted, s.audioFramesSent + s.audioFramesDropped);
  EXPECT_EQ(s.audioFramesAccepted, static_cast<uint64_t>(kFrames));
}

// A server that takes nothing more while the host writes at 25 frames a
// second: once nothing has been acknowledged (or, where the system gives no
// count, nothing more written) for deadPathTimeoutMs, the connection ends as
// a reset ends it, with a reason of its own, and auto-reconnect publishes
// again. The time to notice is printed, not judged (a generous guard only).
TEST_F(RtmpCongestionEx, AServerThatTakesNothingEndsTheConnection) {
  const int kTimeoutMs = 1500;
  TVK_RTMP_OPTIONS options = Defaults();
  options.deadPathTimeoutMs = kTimeoutMs;
  options.reconnectWaitMs = 100;
  Create(options);
  ASSERT_TRUE(StartPublishing(handle_));
  PauseServer(true);
  const DWORD paused = GetTickCount();
  int i = 1;
  while (events_.Count(TVK_EVENT_DISCONNECTED_ERROR) == 0 &&
         GetTickCount() - paused < 3u * kTimeoutMs + 20000) {
    const bool key = i % kKeyInterval == 0;
    WriteVideo(handle_, key ? SyntheticKeyFrame(i, 20000) : SyntheticDeltaFrame(i, 20000), key);
    WriteAudio(handle_, SyntheticAdtsFrame(i));
    ++i;
    Sleep(kFrameMs);
  }
  const DWORD noticed = GetTickCount() - paused;
  ASSERT_EQ(events_.Count(TVK_EVENT_DISCONNECTED_ERROR), 1);
  std::printf("dead path (limit %d ms) noticed %lu ms after the server stopped reading, "
              "%d frames written\n",
              kTimeoutMs, static_cast<unsigned long>(noticed), i - 1);
  const TVK_RTMP_STATS s = Stats(handle_);
  EXPECT_EQ(s.lastError, TVK_RTMP_ERROR_DEAD_PATH);
  EXPECT_NE(std::strstr(s.lastErrorText, "acknowledged nothing for 1500 ms"), nullptr)
      << s.lastErrorText;
  EXPECT_EQ(events_.Count(TVK_EVENT_DISCONNECTED), 0);

  // The old session reads again, sees the reset and ends; the reconnect publishes.
  PauseServer(false);
  ASSERT_TRUE(server_.WaitForCommand(1, "publish", kStepWait));
  ASSERT_TRUE(WriteVideoUntilAccepted(handle_, SyntheticKeyFrame(1000), true));
  ASSERT_TRUE(server_.WaitForMessage(1, [](const RtmpMessage& m) { return IsVideoFrame(m); },
                                     kStepWait));
  EXPECT_EQ(Stats(handle_).reconnects, 1u);
  EXPECT_EQ(Stats(handle_).state, TVK_RTMP_STATE_PUBLISHING);
}

}  // namespace
}  // namespace tvktest
