// The link monitor over a scripted link and a hand-moved clock: the unsent
// limit it asks of the system for what the link delivers, and the dead-path
// watch (the system's own give-up time, and the verdict).
#include "rtmp/RtmpLinkMonitor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The system's figures as the test sets them; the limits asked for, recorded.
class ScriptedLink : public IRtmpTcpLink {
 public:
  uint32_t RoundTripUs() override { return 20000; }
  bool UnackedBytes(unsigned* bytes) override {
    *bytes = unacked;
    return true;
  }
  bool AckedBytes(uint64_t* bytes) override {
    *bytes = acked;
    return true;
  }
  void LimitUnsent(unsigned bytes) override { unsentLimits.push_back(bytes); }
  bool LimitRate(uint64_t) override { return true; }
  void GiveUpAfter(uint32_t ms) override { giveUpMs.push_back(ms); }

  uint64_t acked = 0;
  unsigned unacked = 0;
  std::vector<unsigned> unsentLimits;
  std::vector<uint32_t> giveUpMs;
};

// The system starts with its own limit; once the link's rate is known the
// limit is a twentieth of a second of it, never below a few packets, and a
// link that fast that the limit would reach 4 MB keeps the system's own.
TEST(RtmpLinkMonitorTest, UnsentLimitFollowsWhatTheLinkDelivers) {
  struct Case {
    uint64_t bytesPerSecond;
    unsigned limit;
  } cases[] = {{400000, 20000}, {40000, 4096}, {200000000, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bytesPerSecond) + " bytes a second");
    CRtmpStats stats;
    CRtmpLinkMonitor monitor(&stats);
    ScriptedLink link;
    uint64_t now = 1000;
    monitor.Connected(&link, now);
    ASSERT_EQ(link.unsentLimits, std::vector<unsigned>{0});
    monitor.PublishStarted(&link, now);
    for (int tick = 0; tick < 16; ++tick) {
      now += CRtmpLinkMonitor::kTickMs;
      link.acked += c.bytesPerSecond * CRtmpLinkMonitor::kTickMs / 1000;
      EXPECT_FALSE(monitor.Tick(&link, now, 0));  // no bitrate events asked for
    }
    ASSERT_FALSE(link.unsentLimits.empty());
    EXPECT_EQ(link.unsentLimits.back(), c.limit);
    EXPECT_EQ(monitor.RoundTripUs(), 20000u);
    // Known by now: the young link's extra sampling has stopped.
    EXPECT_FALSE(monitor.YoungTick(&link, now));
  }
}

// The path is watched from publish start with the configured limit (the
// system told to give up after it too); bytes waiting with nothing
// acknowledged for that long make it dead. A negative limit watches nothing.
TEST(RtmpLinkMonitorTest, DeadPathAfterItsLimit) {
  struct Case {
    int configuredMs;
    std::vector<uint32_t> giveUp;
    bool deadAtEnd;
  } cases[] = {{2000, {2000}, true}, {-1, {}, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.configuredMs);
    CRtmpStats stats;
    CRtmpLinkMonitor monitor(&stats);
    monitor.Configure(0, 0, false, c.configuredMs);
    ScriptedLink link;
    uint64_t now = 5000;
    monitor.Connected(&link, now);
    monitor.PublishStarted(&link, now);
    EXPECT_EQ(link.giveUpMs, c.giveUp);
    stats.Queued(RTMP_KIND_KEY, 50000, 0);
    stats.Written(RTMP_KIND_KEY, 50000, 0, now);
    link.unacked = 50000;
    link.acked = 1000;
    EXPECT_FALSE(monitor.PathDead(&link, now));
    now += 1000;
    EXPECT_FALSE(monitor.PathDead(&link, now));
    now += 1500;
    EXPECT_EQ(monitor.PathDead(&link, now), c.deadAtEnd);
  }
}

// Progress keeps the path alive however long it takes.
TEST(RtmpLinkMonitorTest, AcknowledgementsKeepThePathAlive) {
  CRtmpStats stats;
  CRtmpLinkMonitor monitor(&stats);
  monitor.Configure(0, 0, false, 2000);
  ScriptedLink link;
  uint64_t now = 5000;
  monitor.PublishStarted(&link, now);
  stats.Queued(RTMP_KIND_KEY, 50000, 0);
  stats.Written(RTMP_KIND_KEY, 50000, 0, now);
  link.unacked = 50000;
  for (int i = 0; i < 10; ++i) {
    now += 1000;
    link.acked += 100;
    EXPECT_FALSE(monitor.PathDead(&link, now)) << i;
  }
}

}  // namespace
