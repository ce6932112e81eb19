#include "rtmp/RtmpLinkPace.h"

#include <gtest/gtest.h>

namespace {

// One tick's figures and the pace expected after it (as the caller sets it).
struct Step {
  uint64_t capacity;
  uint32_t queueMs;
  bool dropping;
  bool waiting;
  uint64_t pace;  // 0: the system's own
};

// Ticks of 250 ms under a 1,000 ms bound: congestion paces an eighth above
// the link's peak, a paced link with nothing waiting rises by a quarter a
// tick, and a second with room ends the pacing.
TEST(RtmpLinkPace, FollowsTheLinkAndFindsItsWayBackUp) {
  const struct {
    const char* what;
    std::vector<Step> steps;
  } cases[] = {
      {"room: never paced", {{100000, 100, false, false, 0}, {100000, 400, false, true, 0}}},
      {"congested: paced above the link",
       {{100000, 600, false, true, 112500}, {100000, 900, true, true, 112500}}},
      // The peak fades by a twentieth a tick; a change under an eighth is
      // not worth a call.
      {"the link slows: the pace follows",
       {{100000, 600, true, true, 112500}, {50000, 600, true, true, 112500},
        {50000, 600, true, true, 112500}, {50000, 600, true, true, 96455}}},
      // Video dropped, only audio left, nothing waiting: the pace rises a
      // quarter a tick whatever the drops, 2.4 times in a second.
      {"paced, then nothing waiting",
       {{100000, 600, true, true, 112500}, {100000, 0, true, false, 140625},
        {100000, 0, true, false, 175781}, {100000, 0, true, false, 219726},
        {100000, 0, true, false, 274657}}},
      // Congestion again ends the rise at the link's peak.
      {"a rise, then congestion",
       {{100000, 600, true, true, 112500}, {100000, 0, true, false, 140625},
        {100000, 700, true, true, 112500}}},
      {"a second with room: unpaced",
       {{100000, 600, true, true, 112500}, {100000, 100, false, false, 140625},
        {100000, 100, false, false, 175781}, {100000, 100, false, false, 219726},
        {100000, 100, false, false, 0}}},
      {"unknown capacity: never paced", {{0, 900, true, true, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CRtmpLinkPace pace;
    int n = 0;
    for (const Step& s : c.steps) {
      const CRtmpLinkPace::Tick tick = {s.capacity, s.queueMs, 1000, s.dropping, s.waiting};
      uint64_t set = 0;
      if (pace.Update(tick, &set)) pace.Applied(set);
      EXPECT_EQ(pace.Pace(), s.pace) << "tick " << n;
      ++n;
    }
  }
}

TEST(RtmpLinkPace, NoBoundNoPace) {
  CRtmpLinkPace pace;
  uint64_t set = 0;
  EXPECT_FALSE(pace.Update({100000, 5000, 0, true, true}, &set));
  EXPECT_EQ(pace.Pace(), 0u);
}

}  // namespace
