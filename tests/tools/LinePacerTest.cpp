// The wait that keeps a sender at its line rate.
#include <gtest/gtest.h>

#include "LinePacer.h"

TEST(LinePacer, WaitsOnlyWhenAheadOfTheLineByMoreThanABurst) {
  // 1,000 bytes per ms, bursts of 4 ms.
  const tvkcast::CLinePacer pacer(1000.0, 4);
  struct Case {
    uint64_t bytes;
    uint64_t elapsedMs;
    unsigned waitMs;
  } cases[] = {
      {0, 0, 0},          // nothing sent
      {4000, 0, 0},       // one burst ahead: no wait
      {4001, 0, 4},       // past the burst: wait until the line has carried it
      {50000, 10, 40},    // far ahead
      {50000, 60, 0},     // behind the line
      {1000000, 995, 5},  // ahead by 5 ms after a long run
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pacer.WaitMs(c.bytes, c.elapsedMs), c.waitMs)
        << c.bytes << " bytes at " << c.elapsedMs;
  }
}

TEST(LinePacer, DrainWaitIsTheRestAtTheRateSeen) {
  struct Case {
    uint64_t drained, elapsedMs, left;
    unsigned waitMs;
  } cases[] = {
      {0, 5, 400, 1},    // nothing drained yet: the shortest wait
      {100, 0, 400, 1},  // no time passed: no rate
      {100, 2, 400, 8},  // 50 per ms, 400 left
      {100, 2, 30, 1},   // less than the shortest wait's worth
      {10, 5, 400, 50},  // slow: capped
      {400, 1, 400, 1},  // drains within the shortest wait
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tvkcast::DrainWaitMs(c.drained, c.elapsedMs, c.left, 1, 50), c.waitMs)
        << c.drained << " in " << c.elapsedMs << " ms, " << c.left << " left";
  }
}
