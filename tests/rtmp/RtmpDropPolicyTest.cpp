#include "rtmp/RtmpDropPolicy.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// One frame of a sequence: 'K' key, 'P' other video; 'l' marks a frame lost
// after being decided SEND (table full, connection gone), '>' a queue over
// the bound when the frame comes, 'm' a frame that would take the queue past
// its bytes.
struct Case {
  const char* name;
  const char* frames;    // e.g. "K P Pl P K P"
  uint32_t bound;        // 0: none
  const char* expected;  // per frame: s sent, w waiting for a key frame, d over the bound,
                         // m over the bytes
};

std::string Decide(const Case& c) {
  CRtmpDropPolicy policy;
  std::string got;
  const std::string frames = c.frames;
  for (size_t i = 0; i < frames.size();) {
    if (frames[i] == ' ') {
      ++i;
      continue;
    }
    const bool key = frames[i] == 'K';
    bool lost = false;
    bool over = false;
    bool overMemory = false;
    size_t j = i + 1;
    for (; j < frames.size() && frames[j] != ' '; ++j) {
      if (frames[j] == 'l') lost = true;
      if (frames[j] == '>') over = true;
      if (frames[j] == 'm') overMemory = true;
    }
    const uint32_t queueMs = over ? c.bound + 1 : (c.bound == 0 ? 100000 : c.bound);
    switch (policy.DecideVideo(key, queueMs, c.bound, overMemory)) {
      case CRtmpDropPolicy::SEND:
        got += 's';
        if (lost) policy.VideoLost();
        break;
      case CRtmpDropPolicy::DROP_AWAITING_KEY:
        got += 'w';
        break;
      case CRtmpDropPolicy::DROP_LATENCY:
        got += 'd';
        break;
      case CRtmpDropPolicy::DROP_MEMORY:
        got += 'm';
        break;
    }
    i = j;
  }
  return got;
}

TEST(RtmpDropPolicy, DropsUntilTheNextKeyFrameAndOnlyThen) {
  const Case cases[] = {
      // Without loss or bound every frame goes out, however long the queue.
      {"nothing lost", "K P P P K P", 0, "ssssss"},
      {"lost P-frame", "K Pl P P K P", 0, "sswwss"},
      {"lost key frame", "Kl P P K P", 0, "swwss"},
      {"lost frame just before a key", "K P Pl K", 0, "ssss"},
      {"two losses in a row of groups", "Kl P K Pl P K", 0, "swssws"},
      // At the bound exactly nothing is dropped.
      {"at the bound", "K P P K", 1000, "ssss"},
      {"over the bound on a P-frame", "K P> P P K P", 1000, "sdwwss"},
      // A key frame over the bound takes its whole group with it.
      {"over the bound on a key frame", "K P K> P P K P", 1000, "ssdwwss"},
      {"still over at the next key", "K P> P K> P K", 1000, "sdwdws"},
      {"loss while bounded", "K Pl P> K", 1000, "ssds"},
      // The queue's bytes bound it with no latency bound, whole groups alike.
      {"over the bytes on a P-frame", "K Pm P K P", 0, "smwss"},
      {"over the bytes on a key frame", "K P Km P P K", 0, "ssmwws"},
      {"both bounds: latency is named", "K P>m P K", 1000, "sdws"},
  };
  for (const Case& c : cases) EXPECT_EQ(Decide(c), c.expected) << c.name;
}

}  // namespace
