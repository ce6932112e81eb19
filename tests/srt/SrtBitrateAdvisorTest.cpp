// The recommended bitrate of an SRT link, second by second.
#include <gtest/gtest.h>

#include "srt/SrtBitrateAdvisor.h"

namespace {

// A second with no retransmissions, drops or backlog: 200 packets sent and 20 ms buffered against
// a 300 ms budget. Only the bandwidth estimate varies between calls.
CSrtBitrateAdvisor::Sample Clean(uint64_t bandwidth) {
  CSrtBitrateAdvisor::Sample s = {};
  s.bandwidthBitsPerSecond = bandwidth;
  s.sendBitsPerSecond = 2000000;
  s.packetsSent = 200;
  s.budgetMs = 300;
  s.sendBufferMs = 20;
  return s;
}

TEST(SrtBitrateAdvisor, NoFigureWithoutAnEstimateThenThreeQuartersOfIt) {
  CSrtBitrateAdvisor advisor;
  // A zero estimate yields 0, the "no figure yet" value. An estimate of 10 Mbit/s yields three
  // quarters of it, 7.5 Mbit/s.
  EXPECT_EQ(0u, advisor.Update(Clean(0)));
  EXPECT_EQ(7500000u, advisor.Update(Clean(10000000)));
}

TEST(SrtBitrateAdvisor, RetransmissionsTakeTheirShareUpToHalf) {
  struct Case {
    uint64_t retransmitted;  // of 200 sent
    uint64_t want;
  };
  // 20 of 200 retransmitted is a tenth, so 7.5M drops by a tenth to 6.75M. 100 of 200 is half,
  // giving 3.75M. 180 would be nine tenths, but the share is held at half, so it also gives 3.75M.
  const Case cases[] = {{0, 7500000}, {20, 6750000}, {100, 3750000}, {180, 3750000}};
  for (const Case& c : cases) {
    CSrtBitrateAdvisor advisor;
    CSrtBitrateAdvisor::Sample s = Clean(10000000);
    s.packetsRetransmitted = c.retransmitted;
    EXPECT_EQ(c.want, advisor.Update(s)) << c.retransmitted;
  }
}

TEST(SrtBitrateAdvisor, CongestionCapsAtWhatTheLinkCarriedAtOnce) {
  CSrtBitrateAdvisor advisor;
  ASSERT_EQ(7500000u, advisor.Update(Clean(10000000)));
  CSrtBitrateAdvisor::Sample dropped = Clean(10000000);
  dropped.framesDropped = true;
  dropped.sendBitsPerSecond = 1600000;
  // After dropped frames the figure is three quarters of what was carried: 1.6M × 0.75 = 1.2M,
  // well below the earlier 7.5M.
  EXPECT_EQ(1200000u, advisor.Update(dropped));
  CSrtBitrateAdvisor::Sample buffered = Clean(10000000);
  buffered.sendBufferMs = 151;  // over half the budget
  buffered.sendBitsPerSecond = 800000;
  // 800000 × 0.75 = 600000, capped by what was carried even though the estimate still says 10M.
  EXPECT_EQ(600000u, advisor.Update(buffered));
  // Nothing carried at all still leaves a figure (0 would mean "none yet").
  buffered.sendBitsPerSecond = 0;
  EXPECT_EQ(CSrtBitrateAdvisor::kMinStepBitsPerSecond, advisor.Update(buffered));
}

TEST(SrtBitrateAdvisor, RisesByAtMostATenthOrTheMinimumStepPerSecond) {
  CSrtBitrateAdvisor advisor;
  CSrtBitrateAdvisor::Sample low = Clean(10000000);
  low.framesDropped = true;
  low.sendBitsPerSecond = 400000;
  ASSERT_EQ(300000u, advisor.Update(low));
  // From 300000, a tenth is only 30000, less than the 64000 minimum step, so the figure rises by
  // 64000 to 364000.
  EXPECT_EQ(364000u, advisor.Update(Clean(10000000)));  // the minimum step
  uint64_t last = 364000;
  for (int second = 0; second < 100 && last < 7500000; ++second) {
    const uint64_t next = advisor.Update(Clean(10000000));
    // Each step may add at most the larger of a tenth and 64000. One hundred seconds leaves ample
    // room for the climb back to 7.5M.
    EXPECT_LE(next, last + (last / 10 > 64000 ? last / 10 : 64000));
    EXPECT_GT(next, last);
    last = next;
  }
  EXPECT_EQ(7500000u, last);
  EXPECT_EQ(7500000u, advisor.Update(Clean(10000000)));
  // Reset clears the figure back to 0, the "none yet" value.
  advisor.Reset();
  EXPECT_EQ(0u, advisor.Recommended());
}

}  // namespace
