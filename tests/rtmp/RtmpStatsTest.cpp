#include "rtmp/RtmpStats.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TVK_RTMP_STATS Snapshot(CRtmpStats& stats, uint64_t nowMs) {
  TVK_RTMP_STATS s;
  std::memset(&s, 0xAB, sizeof s);
  stats.Fill(&s, nowMs);
  return s;
}

TEST(RtmpStats, QueueFollowsQueuedAndWrittenMessages) {
  CRtmpStats stats;
  stats.Queued(RTMP_KIND_OTHER, 1537, 0);  // C0+C1: bytes, no media time
  stats.Queued(RTMP_KIND_KEY, 1000, 40);
  stats.Queued(RTMP_KIND_AUDIO, 200, 21);
  stats.Queued(RTMP_KIND_VIDEO, 300, 80);
  stats.Queued(RTMP_KIND_AUDIO, 200, 42);
  stats.Queued(RTMP_KIND_VIDEO, 300, 120);
  // Nothing written yet: measured from the first media message queued.
  EXPECT_EQ(stats.QueueMs(), 80u);
  TVK_RTMP_STATS s = Snapshot(stats, 5000);
  EXPECT_EQ(s.bytesQueued, 3537u);
  EXPECT_EQ(s.queueBytes, 3537u);
  EXPECT_EQ(s.queueMessages, 6u);
  EXPECT_EQ(s.bytesWritten, 0u);

  stats.Written(RTMP_KIND_OTHER, 1537, 0, 5000);
  stats.Written(RTMP_KIND_KEY, 1000, 40, 5010);
  stats.Written(RTMP_KIND_AUDIO, 200, 21, 5020);  // an earlier time does not go back
  EXPECT_EQ(stats.QueueMs(), 80u);
  stats.Written(RTMP_KIND_VIDEO, 300, 80, 5030);
  EXPECT_EQ(stats.QueueMs(), 40u);
  stats.Discarded(RTMP_KIND_AUDIO, 200);
  stats.Written(RTMP_KIND_VIDEO, 300, 120, 5040);
  EXPECT_EQ(stats.QueueMs(), 0u);

  s = Snapshot(stats, 5050);
  EXPECT_EQ(s.bytesWritten, 3337u);
  EXPECT_EQ(s.queueBytes, 0u);
  EXPECT_EQ(s.queueMessages, 0u);
  EXPECT_EQ(s.queueMs, 0u);
  EXPECT_EQ(s.keyFramesSent, 1u);
  EXPECT_EQ(s.videoFramesSent, 2u);
  EXPECT_EQ(s.audioFramesSent, 1u);
  EXPECT_EQ(s.audioFramesDropped, 1u);  // discarded at a close
  EXPECT_EQ(s.sendBitsPerSecond, 3337u * 8);
}

// What the system has not sent yet stays in the queue: its bytes count, and
// its oldest media message starts the queue's time, also once our own queue
// is empty. A new connection starts with none.
TEST(RtmpStats, UnacknowledgedBytesStayInTheQueue) {
  const struct {
    RtmpFrameKind kind;
    int bytes;
    uint32_t time;
  } messages[] = {{RTMP_KIND_KEY, 1000, 0},    {RTMP_KIND_AUDIO, 200, 20},
                  {RTMP_KIND_VIDEO, 300, 40},  {RTMP_KIND_AUDIO, 200, 42},
                  {RTMP_KIND_VIDEO, 300, 80},  {RTMP_KIND_VIDEO, 300, 120}};
  // All six queued after the connection's first 100 bytes (written at
  // firstWriteMs), the first five written at 1,000 ms.
  auto queueAndWrite = [&messages](CRtmpStats* to, uint64_t firstWriteMs) {
    to->Queued(RTMP_KIND_OTHER, 100, 0);
    for (const auto& m : messages) to->Queued(m.kind, m.bytes, m.time);
    to->Written(RTMP_KIND_OTHER, 100, 0, firstWriteMs);
    for (int i = 0; i < 5; ++i) {
      to->Written(messages[i].kind, messages[i].bytes, messages[i].time, 1000);
    }
  };
  CRtmpStats stats;
  queueAndWrite(&stats, 1000);
  EXPECT_EQ(stats.QueueMs(), 40u);  // our own queue: 80 -> 120

  // Bytes written: 100 + 1000 + 200 + 300 + 200 + 300 = 2100. Unsent, and
  // where the queue's media time then starts:
  const struct {
    uint64_t unsent;
    uint32_t queueMs;
  } cases[] = {
      {0, 40},     // all sent: our own queue only
      {300, 40},   // the message of 80 ms, whole
      {301, 78},   // and the last byte of the one of 42 ms
      {800, 80},   // back to the one of 40 ms
      {1001, 120},  // into the key frame
      {9999, 120},  // more than written: all of it
  };
  for (const auto& c : cases) {
    CRtmpStats fresh;
    queueAndWrite(&fresh, 1000);
    fresh.SetUnacked(c.unsent);
    // Long after the writes: no rate to judge the bytes by, the media time alone.
    EXPECT_EQ(fresh.QueueMs(100000), c.queueMs) << "unsent " << c.unsent;
    const TVK_RTMP_STATS s = Snapshot(fresh, 100000);
    const uint64_t counted = c.unsent < 2100 ? c.unsent : 2100;
    EXPECT_EQ(s.unackedBytes, counted);
    EXPECT_EQ(s.queueBytes, 300u + counted) << "unsent " << c.unsent;
    EXPECT_EQ(s.queueMs, c.queueMs);
  }

  // The time the bytes ahead take, where it is longer than their 120 ms of
  // media (a link slower than the stream), at the best rate known: what the
  // link delivered by the system's count over half a second or more
  // (SetDelivered), else, while young, from the first sample to the latest
  // count (SetDeliveredSoFar, 100 ms on, at least a packet), else what was
  // written over the last whole second. 1,300 unacknowledged + 300 queued =
  // 1,600 bytes ahead.
  {
    enum Acked { NONE, YOUNG, STALLED, WHOLE };
    const struct {
      const char* what;
      bool unackedKnown;
      Acked acked;
      uint64_t nowMs;
      uint32_t queueMs;
      uint32_t withFrameMs;  // QueueMsWith(400)
    } rates[] = {
        {"no rate", true, NONE, 1400, 120, 120},
        {"young, 50 ms of counts: too early", true, YOUNG, 1050, 120, 120},
        // 2,000 bytes acknowledged in 400 ms: 5,000 bytes/s.
        {"young", true, YOUNG, 1400, 320, 400},
        {"young, read later", true, YOUNG, 100000, 320, 400},
        // Nothing acknowledged in 400 ms counts as a packet: 1,460 bytes in
        // 400 ms, 3,650 bytes/s.
        {"young, nothing acknowledged", true, STALLED, 1400, 438, 547},
        // 1,000 bytes in each quarter second: 4,000 bytes/s.
        {"the system's count", true, WHOLE, 1500, 400, 500},
        {"the system's count, later", true, WHOLE, 100000, 400, 500},
        {"no longer young, nothing written lately", true, NONE, 100000, 120, 120},
        // Without the system's counts only our own 300 bytes are ahead: at the
        // 2,000 bytes written in the last second that is 150 ms, more than
        // the 40 ms of media in our queue, once a whole second has passed.
        {"write rate, under a second", false, NONE, 1400, 40, 40},
        {"write rate, a second", false, NONE, 1500, 150, 350},
    };
    for (const auto& r : rates) {
      CRtmpStats rated;
      queueAndWrite(&rated, 500);
      if (r.unackedKnown) rated.SetUnacked(1300);
      if (r.acked == YOUNG || r.acked == STALLED) {
        rated.SetDelivered(5000, 1000);  // the first sample, at publish start
        const uint64_t at = r.nowMs < 1400 ? r.nowMs : 1400;
        // The peer's receive buffer takes the first window at once.
        const uint64_t acked =
            r.acked == YOUNG ? CRtmpStats::kYoungReceiveWindow + (at - 1000) * 5 : 0;
        rated.SetDeliveredSoFar(5000 + acked, at);
        EXPECT_EQ(rated.DeliveryRate(), 0u) << r.what;  // no whole span yet
      }
      if (r.acked == WHOLE) {
        rated.SetDelivered(5000, 1000);
        rated.SetDelivered(6000, 1250);  // half a second is needed for a rate
        EXPECT_EQ(rated.DeliveryRate(), 0u) << r.what;
        rated.SetDelivered(7000, 1500);
        EXPECT_EQ(rated.DeliveryRate(), 4000u) << r.what;
      }
      EXPECT_EQ(rated.QueueMs(r.nowMs), r.queueMs) << r.what;
      // A frame about to be queued is judged with its own bytes.
      EXPECT_EQ(rated.QueueMsWith(400, r.nowMs), r.withFrameMs) << r.what;
    }
  }

  // Our queue written out, the system still holding the last two messages:
  // the time between them stays in the queue; sent, nothing does.
  stats.Written(RTMP_KIND_VIDEO, 300, 120, 1010);
  stats.SetUnacked(600);
  EXPECT_EQ(stats.QueueMs(100000), 40u);
  EXPECT_EQ(Snapshot(stats, 100000).queueBytes, 600u);
  stats.SetUnacked(0);
  EXPECT_EQ(stats.QueueMs(100000), 0u);
  EXPECT_EQ(Snapshot(stats, 1010).queueBytes, 0u);

  stats.SetUnacked(300);
  stats.ConnectionReset();
  const TVK_RTMP_STATS s = Snapshot(stats, 1010);
  EXPECT_EQ(s.unackedBytes, 0u);
  EXPECT_EQ(s.queueMs, 0u);
}

// The audio share of the rate, which the bitrate advice leaves out of the
// video figure.
TEST(RtmpStats, SendRatesSplitOutAudio) {
  CRtmpStats stats;
  stats.Written(RTMP_KIND_OTHER, 100, 0, 2000);
  stats.Written(RTMP_KIND_KEY, 1000, 0, 2100);
  stats.Written(RTMP_KIND_AUDIO, 50, 20, 2200);
  uint64_t all = 0, audio = 0;
  stats.SendRates(2950, &all, &audio);
  EXPECT_EQ(all, 1150u * 8);
  EXPECT_EQ(audio, 50u * 8);
  // A second later only the audio at 2200 and 3150 is in the window.
  stats.Written(RTMP_KIND_AUDIO, 50, 40, 3150);
  stats.SendRates(3150, &all, &audio);
  EXPECT_EQ(all, 100u * 8);
  EXPECT_EQ(audio, 100u * 8);
}

TEST(RtmpStats, RateCoversTheLastSecondOnly) {
  CRtmpStats stats;
  const struct {
    uint64_t at;
    int bytes;
  } writes[] = {{10000, 100}, {10450, 200}, {10990, 400}, {11020, 800}};
  // Ten 100 ms buckets, the current one among them.
  for (const auto& w : writes) {
    stats.Queued(RTMP_KIND_OTHER, w.bytes, 0);
    stats.Written(RTMP_KIND_OTHER, w.bytes, 0, w.at);
  }
  const struct {
    uint64_t now;
    uint64_t bytes;
  } expect[] = {{11020, 1400}, {11099, 1400}, {11100, 1400}, {11500, 1200},
                {11999, 800},  {12000, 0},    {30000, 0}};
  for (const auto& e : expect) {
    EXPECT_EQ(Snapshot(stats, e.now).sendBitsPerSecond, e.bytes * 8) << e.now;
  }
}

TEST(RtmpStats, AcknowledgementsWrapAndAddUpOverConnections) {
  CRtmpStats stats;
  stats.Acknowledged(1000);
  stats.Acknowledged(0xFFFFFF00u);
  stats.Acknowledged(0x100u);  // wrapped: 0x200 more
  EXPECT_EQ(Snapshot(stats, 0).bytesAcknowledged, 0x100000000ull + 0x100);
  stats.ConnectionReset();
  stats.Acknowledged(5000);
  EXPECT_EQ(Snapshot(stats, 0).bytesAcknowledged, 0x100000000ull + 0x100 + 5000);
}

TEST(RtmpStats, ReconnectsFramesAndLastError) {
  CRtmpStats stats;
  EXPECT_EQ(Snapshot(stats, 0).reconnects, 0u);
  stats.Connected();
  EXPECT_EQ(Snapshot(stats, 0).reconnects, 0u);
  stats.Connected();
  stats.Connected();
  stats.FrameAccepted(RTMP_KIND_KEY);
  stats.FrameAccepted(RTMP_KIND_VIDEO);
  stats.FrameDropped(RTMP_KIND_VIDEO);
  stats.FrameAccepted(RTMP_KIND_AUDIO);
  char longText[300];
  std::memset(longText, 'x', sizeof longText - 1);
  longText[sizeof longText - 1] = 0;
  stats.SetLastError(TVK_RTMP_ERROR_CONNECT, 10061, longText);
  const TVK_RTMP_STATS s = Snapshot(stats, 0);
  EXPECT_EQ(s.reconnects, 2u);
  EXPECT_EQ(s.keyFramesAccepted, 1u);
  EXPECT_EQ(s.videoFramesAccepted, 1u);
  EXPECT_EQ(s.videoFramesDropped, 1u);
  EXPECT_EQ(s.audioFramesAccepted, 1u);
  EXPECT_EQ(s.keyFramesDropped, 0u);
  EXPECT_EQ(s.lastError, TVK_RTMP_ERROR_CONNECT);
  EXPECT_EQ(s.lastSystemError, 10061);
  EXPECT_EQ(std::strlen(s.lastErrorText), sizeof s.lastErrorText - 1);  // cut, terminated
}

TEST(RtmpStats, NewConnectionStartsItsMediaClockAfresh) {
  CRtmpStats stats;
  stats.Queued(RTMP_KIND_KEY, 10, 5000);
  stats.Written(RTMP_KIND_KEY, 10, 5000, 1);
  stats.Queued(RTMP_KIND_VIDEO, 10, 5040);
  stats.Discarded(RTMP_KIND_VIDEO, 10);  // the close drops what is left
  stats.ConnectionReset();
  stats.Queued(RTMP_KIND_KEY, 10, 40);
  stats.Queued(RTMP_KIND_VIDEO, 10, 80);
  EXPECT_EQ(stats.QueueMs(), 40u);
}

}  // namespace

namespace {

// Samples of the acknowledged count every 250 ms, each span adding the given bytes.
uint64_t Deliver(CRtmpStats* stats, uint64_t ms, uint64_t acked, uint64_t perSpan, int spans) {
  for (int i = 0; i < spans; ++i) {
    ms += 250;
    acked += perSpan;
    stats->SetDelivered(acked, ms);
  }
  return acked;
}

// A stalled link (nothing acknowledged while bytes wait) gives no drain time:
// the queue's time is the media it spans, never a guess from a rate near zero;
// a link all but stalled gives at most kMaxDrainMs.
TEST(RtmpStats, StalledLinkQueueTimeIsTheMediaItSpans) {
  const struct {
    uint64_t perSpan;  // acknowledged a quarter second
    uint32_t queueMs;
  } cases[] = {{0, 9000}, {25, 30000}, {25000, 9000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.perSpan);
    CRtmpStats stats;
    stats.Queued(RTMP_KIND_KEY, 100000, 0);  // waits in our queue
    stats.SetDelivered(0, 1000);
    Deliver(&stats, 1000, 0, c.perSpan, 4);
    stats.Queued(RTMP_KIND_AUDIO, 100, 9000);
    // 100,100 bytes at 100 bytes/s (a thousand seconds: capped) or at
    // 100,000 bytes/s (a second: the 9 s of media are longer).
    EXPECT_EQ(stats.QueueMs(2000), c.queueMs);
    // A frame behind bytes on a stalled link cannot arrive: judged as the cap.
    if (c.perSpan == 0) {
      EXPECT_EQ(stats.QueueMsWith(1000, 2000, false), CRtmpStats::kMaxDrainMs);
      EXPECT_EQ(stats.QueueMsWith(1000, 2000, true), CRtmpStats::kMaxDrainMs);
    }
  }
}

// The rate that judges a frame is what the link carried while bytes waited;
// a key frame's own bytes go at the best rate the connection has shown.
TEST(RtmpStats, FramesAreJudgedByCapacityKeyFramesByTheBest) {
  CRtmpStats stats;
  stats.Queued(RTMP_KIND_VIDEO, 10000000, 0);
  stats.SetDelivered(0, 1000);
  uint64_t acked = Deliver(&stats, 1000, 0, 64000, 4);  // 256,000 bytes/s
  EXPECT_EQ(stats.DeliveryRate(), 256000u);
  // The link slows to 64,000 (over its last eight busy spans).
  acked = Deliver(&stats, 2000, acked, 16000, 8);
  EXPECT_EQ(stats.DeliveryRate(), 64000u);
  stats.Written(RTMP_KIND_VIDEO, 10000000, 0, 4000);
  stats.SetUnacked(0);
  // Audio alone for a second, nothing waiting: the figure holds.
  for (int i = 0; i < 4; ++i) {
    stats.Queued(RTMP_KIND_AUDIO, 1000, 40 * i);
    stats.Written(RTMP_KIND_AUDIO, 1000, 40 * i, 4000 + 250 * i);
    acked += 1000;
    stats.SetDelivered(acked, 4250 + 250 * i);
  }
  EXPECT_EQ(stats.DeliveryRate(), 64000u);
  EXPECT_EQ(stats.QueueMsWith(64000, 5000, false), 1000u);
  EXPECT_EQ(stats.QueueMsWith(64000, 5000, true), 250u);
}

}  // namespace
