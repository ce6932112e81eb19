#include "rtmp/RtmpLinkRate.h"

#include <gtest/gtest.h>

namespace {

// Samples every 250 ms of a count that grows by the given bytes each span,
// with or without bytes waiting at each sample.
struct Span {
  uint64_t bytes;  // carried in the 250 ms before the sample
  bool waiting;    // bytes waited in our queue at the sample
};

// The capacity after the samples: spans with bytes waiting at both ends say
// what the link can carry; the others (the host gave less) only raise it.
TEST(RtmpLinkRate, CapacityFallsOnlyWhereTheLinkSetThePace) {
  const struct {
    const char* what;
    std::vector<Span> spans;
    uint64_t capacity;  // after the last sample
    uint64_t best;
  } cases[] = {
      {"under half a second: unknown", {{1000, true}}, 0, 0},
      // 64 kB a span with bytes waiting: 256 kB/s.
      {"busy", {{64000, true}, {64000, true}, {64000, true}, {64000, true}}, 256000, 256000},
      // Then the video is dropped and only audio flows (4 kB a span, nothing
      // waiting): the figure stays at what the busy spans showed.
      {"busy, then audio alone",
       {{64000, true}, {64000, true}, {64000, true}, {64000, true},
        {4000, false}, {4000, false}, {4000, false}, {4000, false}, {4000, false}},
       256000, 256000},
      // Audio alone from the start: the link has shown no more than that yet.
      {"audio alone", {{4000, false}, {4000, false}, {4000, false}, {4000, false}}, 16000, 16000},
      // An idle second showing more than was known raises the figure.
      {"busy at 16 kB/s, then a burst with room",
       {{4000, true}, {4000, true}, {4000, true}, {4000, true},
        {40000, false}, {40000, false}, {40000, false}, {40000, false}},
       160000, 160000},
      // A link that slows down while bytes wait shows it: the figure falls,
      // over the last eight busy spans.
      {"busy, then slower",
       {{64000, true}, {64000, true}, {64000, true}, {64000, true},
        {16000, true}, {16000, true}, {16000, true}, {16000, true}},
       160000, 256000},
      {"busy, then slower for long",
       {{64000, true}, {64000, true}, {64000, true}, {64000, true},
        {16000, true}, {16000, true}, {16000, true}, {16000, true},
        {16000, true}, {16000, true}, {16000, true}, {16000, true}},
       64000, 256000},
      // Busy spans count however far apart they came: four at 256 kB/s, an
      // idle second, one at 128 kB/s.
      {"busy spans apart",
       {{64000, true}, {64000, true}, {64000, true}, {64000, true},
        {4000, false}, {4000, false}, {4000, false}, {4000, true}, {32000, true}},
       230400, 256000},
      // A stalled link: nothing carried while bytes wait (half the figure
      // after a second, nothing after two).
      {"stalled",
       {{64000, true}, {64000, true}, {64000, true}, {64000, true},
        {0, true}, {0, true}, {0, true}, {0, true}},
       128000, 256000},
      {"stalled for long",
       {{64000, true}, {64000, true}, {64000, true}, {64000, true},
        {0, true}, {0, true}, {0, true}, {0, true},
        {0, true}, {0, true}, {0, true}, {0, true}},
       0, 256000},
      // A span that drained the backlog counts with the rest of the second.
      {"busy, one span drained",
       {{64000, true}, {64000, true}, {64000, true}, {64000, true}, {64000, false}},
       256000, 256000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CRtmpLinkRate rate;
    uint64_t ms = 10000, bytes = 5000;
    rate.Sample(ms, bytes, c.spans[0].waiting);  // publish start
    for (const Span& s : c.spans) {
      ms += 250;
      bytes += s.bytes;
      rate.Sample(ms, bytes, s.waiting);
    }
    EXPECT_EQ(rate.Capacity(), c.capacity);
    EXPECT_EQ(rate.Best(), c.best);
    EXPECT_EQ(rate.Known(), c.spans.size() >= 2);
  }
}

TEST(RtmpLinkRate, ResetForgetsTheConnection) {
  CRtmpLinkRate rate;
  for (int i = 0; i <= 4; ++i) rate.Sample(1000 + 250 * i, 64000 * i, true);
  EXPECT_EQ(rate.Capacity(), 256000u);
  rate.Reset();
  EXPECT_FALSE(rate.Known());
  EXPECT_EQ(rate.Capacity(), 0u);
  EXPECT_EQ(rate.Best(), 0u);
  uint64_t ms = 0, bytes = 0;
  EXPECT_FALSE(rate.Oldest(&ms, &bytes));
  rate.Sample(7000, 100, false);
  EXPECT_TRUE(rate.Oldest(&ms, &bytes));
  EXPECT_EQ(ms, 7000u);
  EXPECT_EQ(bytes, 100u);
}

}  // namespace
