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
      {0, 0, 0},            // nothing sent
      {4000, 0, 0},         // one burst ahead: no wait
      {4001, 0, 4},         // past the burst: wait until the line has carried it
      {50000, 10, 40},      // far ahead
      {50000, 60, 0},       // behind the line
      {1000000, 995, 5},    // ahead by 5 ms after a long run
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pacer.WaitMs(c.bytes, c.elapsedMs), c.waitMs) << c.bytes << " bytes at " << c.elapsedMs;
  }
}
