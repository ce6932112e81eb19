#include "rtmp/RtmpTrackStates.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Frames of two video tracks in turn, "<track><kind>[flags]": kind 'K' key,
// 'P' other; flags 'l' lost after the policy said send, '>' the queue over
// the latency bound (100 ms) when it comes; R a new connection. Per frame the outcome: s sent,
// w waiting for the track's key frame, d over the bound.
struct Case {
  const char* what;
  const char* frames;
  const char* expected;
};

std::string Feed(CRtmpTrackStates& states, const std::string& frames) {
  std::string got;
  for (size_t i = 0; i < frames.size();) {
    if (frames[i] == ' ') {
      ++i;
      continue;
    }
    if (frames[i] == 'R') {
      states.WaitForKeyFrames();
      ++i;
      continue;
    }
    const uint8_t track = static_cast<uint8_t>(frames[i] - '0');
    const bool key = frames[i + 1] == 'K';
    bool lost = false, over = false;
    size_t j = i + 2;
    for (; j < frames.size() && frames[j] != ' '; ++j) {
      lost = lost || frames[j] == 'l';
      over = over || frames[j] == '>';
    }
    i = j;
    CRtmpDropPolicy::Reason reason;
    EXPECT_TRUE(states.DecideVideo(track, key, 100, over ? 150 : 50, 100, false, &reason));
    if (reason == CRtmpDropPolicy::SEND) {
      if (lost) {
        states.Dropped(RTMP_TRACK_VIDEO, track);
      } else {
        states.Sent(RTMP_TRACK_VIDEO, track, 100);
      }
    }
    got += reason == CRtmpDropPolicy::SEND ? 's' : reason == CRtmpDropPolicy::DROP_AWAITING_KEY ? 'w' : 'd';
  }
  return got;
}

TEST(RtmpTrackStates, EachTrackWaitsForItsOwnKeyFrame) {
  const Case cases[] = {
      {"no loss", "0K 1K 0P 1P 0P 1P", "ssssss"},
      {"a loss on track 1 leaves track 0 going", "0K 1K 0P 1Pl 0P 1P 0P 1K 1P", "ssssswsss"},
      {"track 0's key frame does not release track 1", "0K 1K 1Pl 0K 1P 0P 1K", "sssswss"},
      {"over the bound: only that track waits", "0K 1K 0P> 1P 0P 1P 0K 0P", "ssdswsss"},
      {"a new connection: every track waits", "0K 1K 0P 1P R 0P 1K 1P 0K", "ssssws" "ss"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CRtmpTrackStates states;
    ASSERT_TRUE(states.Add(RTMP_TRACK_VIDEO, 0));
    ASSERT_TRUE(states.Add(RTMP_TRACK_VIDEO, 1));
    EXPECT_EQ(Feed(states, c.frames), c.expected);
  }
}

TEST(RtmpTrackStates, CountersPerTrack) {
  CRtmpTrackStates states;
  ASSERT_TRUE(states.Add(RTMP_TRACK_VIDEO, 0));
  ASSERT_TRUE(states.Add(RTMP_TRACK_VIDEO, 1));
  ASSERT_TRUE(states.Add(RTMP_TRACK_AUDIO, 1));  // ids are per kind
  EXPECT_FALSE(states.Add(RTMP_TRACK_VIDEO, 1)) << "twice";
  // Track 0: 4 frames, one lost after the policy's yes, one waiting behind it.
  Feed(states, "0K 1K 0P 0Pl 0P 1P 0K");
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(states.AcceptAudio(1, 10));
    if (i == 1) {
      states.Dropped(RTMP_TRACK_AUDIO, 1);
    } else {
      states.Sent(RTMP_TRACK_AUDIO, 1, 10);
    }
  }
  EXPECT_FALSE(states.IsAwaitingKey(0)) << "released by its key frame";
  struct Expected {
    RtmpTrackKind kind;
    uint8_t id;
    RtmpTrackCounters counters;  // accepted, sent, dropped, bytes accepted, bytes sent
  };
  const Expected expected[] = {
      {RTMP_TRACK_VIDEO, 0, {5, 3, 2, 500, 300}},
      {RTMP_TRACK_VIDEO, 1, {2, 2, 0, 200, 200}},
      {RTMP_TRACK_AUDIO, 1, {3, 2, 1, 30, 20}},
  };
  for (const Expected& e : expected) {
    SCOPED_TRACE(static_cast<int>(e.kind) * 100 + e.id);
    const RtmpTrackCounters* c = states.Counters(e.kind, e.id);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->framesAccepted, e.counters.framesAccepted);
    EXPECT_EQ(c->framesSent, e.counters.framesSent);
    EXPECT_EQ(c->framesDropped, e.counters.framesDropped);
    EXPECT_EQ(c->bytesAccepted, e.counters.bytesAccepted);
    EXPECT_EQ(c->bytesSent, e.counters.bytesSent);
  }
  // Tracks never registered: refused, nothing counted anywhere.
  CRtmpDropPolicy::Reason reason;
  EXPECT_FALSE(states.DecideVideo(2, true, 1, 0, 0, false, &reason));
  EXPECT_FALSE(states.AcceptAudio(0, 1));
  EXPECT_EQ(states.Counters(RTMP_TRACK_AUDIO, 0), nullptr);
  states.Sent(RTMP_TRACK_VIDEO, 7, 1000);
  EXPECT_EQ(states.Counters(RTMP_TRACK_VIDEO, 0)->bytesSent, 300u);
}

TEST(RtmpTrackStates, TableIsBounded) {
  CRtmpTrackStates states;
  for (int i = 0; i < CRtmpTrackStates::kMaxTracks; ++i) {
    ASSERT_TRUE(states.Add(i % 2 == 0 ? RTMP_TRACK_VIDEO : RTMP_TRACK_AUDIO, static_cast<uint8_t>(i)));
  }
  EXPECT_FALSE(states.Add(RTMP_TRACK_VIDEO, 200));
  EXPECT_FALSE(states.Has(RTMP_TRACK_VIDEO, 200));
  EXPECT_TRUE(states.Has(RTMP_TRACK_AUDIO, 15));
}

}  // namespace
