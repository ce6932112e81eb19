#include "rtmp/RtmpBitrateAdvisor.h"

#include <gtest/gtest.h>

namespace {

CRtmpBitrateAdvisor::Sample Second(uint64_t sendBits, uint32_t queueMs, bool dropped = false,
                                   uint64_t audioBits = 128000, uint32_t boundMs = 1000) {
  CRtmpBitrateAdvisor::Sample s;
  s.sendBitsPerSecond = sendBits;
  s.audioBitsPerSecond = audioBits;
  s.queueMs = queueMs;
  s.boundMs = boundMs;
  s.framesDropped = dropped;
  return s;
}

// A run of seconds on one advisor configured for 2.5 Mbit/s (floor 300
// kbit/s): each row is a second's figures and the recommendation after it.
TEST(RtmpBitrateAdvisor, FallsAtOnceAndClimbsBackInSteps) {
  CRtmpBitrateAdvisor advisor;
  advisor.Configure(2500000, 300000);
  EXPECT_EQ(advisor.Recommended(), 2500000u);
  const struct {
    CRtmpBitrateAdvisor::Sample sample;
    uint64_t expected;
    const char* why;
  } seconds[] = {
      {Second(2600000, 40), 2500000, "a clean link keeps the configured rate"},
      {Second(2600000, 400), 2500000, "a queue under half the bound holds"},
      {Second(1000000, 700), 622000, "congested: 3/4 of what went out, less audio"},
      {Second(1000000, 300, true), 622000, "a drop is congestion too; not above the last"},
      {Second(800000, 600), 472000, "lower again at once"},
      {Second(700000, 400), 472000, "between a quarter and half the bound: hold"},
      {Second(700000, 200), 536000, "room: up by 64 kbit/s (more than a tenth)"},
      {Second(700000, 100), 600000, "and again"},
      {Second(700000, 0), 664000, ""},
      {Second(200000, 900), 300000, "never below the floor"},
  };
  for (const auto& s : seconds) {
    EXPECT_EQ(advisor.Update(s.sample), s.expected) << s.why;
  }
  // From well up, the step is a tenth; it stops at the ceiling.
  CRtmpBitrateAdvisor high;
  high.Configure(6000000, 0);
  EXPECT_EQ(high.Update(Second(5000000, 800)), 3622000u);
  EXPECT_EQ(high.Update(Second(5000000, 0)), 3984200u);
  for (int i = 0; i < 10; ++i) high.Update(Second(5000000, 0));
  EXPECT_EQ(high.Recommended(), 6000000u);
}

// Under a bound that keeps dropping (a link slower than the stream) the
// advice follows what the link carried up as well as down, in steps: a
// figure taken while the link was young does not stay for the rest of the run.
TEST(RtmpBitrateAdvisor, CongestedFollowsTheLinkUpToo) {
  CRtmpBitrateAdvisor advisor;
  advisor.Configure(2500000, 300000);
  EXPECT_EQ(advisor.Update(Second(1000000, 700, true)), 622000u);
  EXPECT_EQ(advisor.Update(Second(2000000, 300, true)), 686000u);
  EXPECT_EQ(advisor.Update(Second(2000000, 300, true)), 754600u);
  EXPECT_EQ(advisor.Update(Second(1000000, 700, true)), 622000u);
}

TEST(RtmpBitrateAdvisor, ReferenceFloorAndNoCeiling) {
  // Without a bound the reference is 1,000 ms: 600 ms queued is congestion,
  // as with a bound of 1,000 ms; a bound of 2,000 ms takes it calmly.
  for (const uint32_t bound : {0u, 1000u, 2000u}) {
    CRtmpBitrateAdvisor advisor;
    advisor.Configure(3000000, 0);
    const uint64_t got = advisor.Update(Second(1000000, 600, false, 0, bound));
    EXPECT_EQ(got, bound == 2000u ? 3000000u : 750000u) << "bound " << bound;
  }
  // The floor defaults to a tenth of the ceiling and never passes it.
  CRtmpBitrateAdvisor floorless;
  floorless.Configure(3000000, 0);
  EXPECT_EQ(floorless.Update(Second(0, 5000, true)), 300000u);
  CRtmpBitrateAdvisor inverted;
  inverted.Configure(1000000, 5000000);
  EXPECT_EQ(inverted.Update(Second(0, 5000, true)), 1000000u);
  // No configured bitrate: no recommendation at all.
  CRtmpBitrateAdvisor none;
  none.Configure(0, 0);
  EXPECT_EQ(none.Recommended(), 0u);
  EXPECT_EQ(none.Update(Second(100000, 5000, true)), 0u);
}

}  // namespace
