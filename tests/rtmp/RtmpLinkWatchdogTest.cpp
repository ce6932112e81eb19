#include "rtmp/RtmpLinkWatchdog.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// One sample a 250 ms tick from 0 ms on, the limit 1,000 ms. Each step says
// whether the system's counts are known, what it acknowledged (or what the
// socket took, without them) and what waits.
struct Step {
  uint64_t acked;
  uint64_t written;
  uint64_t unacked;
  uint64_t unwritten;
};

struct Case {
  const char* name;
  bool systemCounts;  // false: the system refuses them (wine)
  std::vector<Step> steps;
  int deadAt;  // the first step judged dead; -1: none
};

TEST(RtmpLinkWatchdog, DeadOnlyWhenBytesWaitWithoutProgressForTheLimit) {
  const Case cases[] = {
      {"acknowledgements keep coming",
       true,
       {{0, 0, 100, 0}, {10, 0, 100, 0}, {20, 0, 100, 0}, {30, 0, 100, 0}, {40, 0, 100, 0},
        {50, 0, 100, 0}, {60, 0, 100, 0}},
       -1},
      {"nothing acknowledged while bytes wait",
       true,
       {{5, 0, 100, 0}, {5, 0, 100, 0}, {5, 0, 100, 0}, {5, 0, 100, 0}, {5, 0, 100, 0},
        {5, 0, 100, 0}},
       4},
      {"the socket still takes bytes: the system's count decides",
       true,
       {{5, 1, 100, 0}, {5, 2, 100, 0}, {5, 3, 100, 0}, {5, 4, 100, 0}, {5, 5, 100, 0}},
       4},
      {"only the client's own queue waits",
       true,
       {{5, 0, 0, 50}, {5, 0, 0, 50}, {5, 0, 0, 50}, {5, 0, 0, 50}, {5, 0, 0, 50}},
       4},
      {"idle: nothing waits",
       true,
       {{5, 0, 0, 0}, {5, 0, 0, 0}, {5, 0, 0, 0}, {5, 0, 0, 0}, {5, 0, 0, 0}, {5, 0, 0, 0}},
       -1},
      {"a stall that ends just short of the limit starts the clock again",
       true,
       {{5, 0, 100, 0}, {5, 0, 100, 0}, {5, 0, 100, 0}, {5, 0, 100, 0}, {6, 0, 100, 0},
        {6, 0, 100, 0}, {6, 0, 100, 0}, {6, 0, 100, 0}, {6, 0, 100, 0}},
       8},
      {"a pause with nothing waiting starts the clock again",
       true,
       {{5, 0, 100, 0}, {5, 0, 100, 0}, {5, 0, 100, 0}, {5, 0, 0, 0}, {5, 0, 100, 0},
        {5, 0, 100, 0}, {5, 0, 100, 0}, {5, 0, 100, 0}},
       7},
      // Without the system's counts its own bytes do not count as waiting,
      // and what the socket takes is the progress.
      {"no counts: the socket takes bytes",
       false,
       {{0, 10, 0, 50}, {0, 20, 0, 50}, {0, 30, 0, 50}, {0, 40, 0, 50}, {0, 50, 0, 50},
        {0, 60, 0, 50}},
       -1},
      {"no counts: the socket's buffer stays full",
       false,
       {{0, 10, 0, 50}, {0, 10, 0, 50}, {0, 10, 0, 50}, {0, 10, 0, 50}, {0, 10, 0, 50}},
       4},
      {"no counts: all written, the client's queue empty",
       false,
       {{0, 10, 0, 0}, {0, 10, 0, 0}, {0, 10, 0, 0}, {0, 10, 0, 0}, {0, 10, 0, 0}},
       -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CRtmpLinkWatchdog watchdog;
    watchdog.Start(1000, 0);
    int deadAt = -1;
    for (size_t i = 0; i < c.steps.size() && deadAt < 0; ++i) {
      CRtmpLinkWatchdog::Sample s;
      s.ackedKnown = s.unackedKnown = c.systemCounts;
      s.acked = c.steps[i].acked;
      s.unacked = c.steps[i].unacked;
      s.written = c.steps[i].written;
      s.unwritten = c.steps[i].unwritten;
      if (watchdog.Feed(s, i * 250)) deadAt = static_cast<int>(i);
    }
    EXPECT_EQ(deadAt, c.deadAt);
  }
}

TEST(RtmpLinkWatchdog, ALimitOfZeroWatchesNothingAndStartForgetsTheLastConnection) {
  CRtmpLinkWatchdog watchdog;
  watchdog.Start(0, 0);
  CRtmpLinkWatchdog::Sample stalled;
  stalled.ackedKnown = stalled.unackedKnown = true;
  stalled.unacked = 100;
  for (uint64_t t = 0; t < 100000; t += 250) EXPECT_FALSE(watchdog.Feed(stalled, t));

  // A new connection's counts start again from zero: its first sample is
  // only the base the next ones are compared with.
  watchdog.Start(1000, 0);
  stalled.acked = 500;
  EXPECT_FALSE(watchdog.Feed(stalled, 900));
  EXPECT_TRUE(watchdog.Feed(stalled, 1900));
  watchdog.Start(1000, 5000);
  stalled.acked = 0;
  EXPECT_FALSE(watchdog.Feed(stalled, 5900));
  EXPECT_FALSE(watchdog.Feed(stalled, 6899));
  EXPECT_TRUE(watchdog.Feed(stalled, 6900));
  EXPECT_EQ(watchdog.WaitingBytes(), 100u);
}

}  // namespace
