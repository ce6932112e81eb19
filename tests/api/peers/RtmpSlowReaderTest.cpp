// A server that reads slower than the stream, under a latency bound: video
// keeps arriving for the whole run, about as much of it as the link has room
// for, and the bitrate advice follows the link rather than falling to its
// floor. The link's rate comes from the system's count of acknowledged bytes
// (not kept by Windows), hence POSIX only. Timing figures are printed, not
// checked (bench/rtmp_slow_reader.cpp runs the whole table for longer).
#include <gtest/gtest.h>

#include "support/RtmpSlowReader.h"

namespace tvktest {
namespace {

TEST(RtmpSlowReader, VideoKeepsArrivingAtAboutWhatTheLinkCarries) {
  TVK_Initialize();
  const SlowReaderCase cases[] = {
      {"half the stream, 1 s bound", 2, 1000, 12},
      {"a third of the stream, 3 s bound", 3, 3000, 12},
  };
  RtmpSlowReader::PrintHeader();
  for (const SlowReaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    const SlowReaderFigures f = RtmpSlowReader::Run(c);
    RtmpSlowReader::Print(c, f);
    ASSERT_TRUE(f.published);
    // Video arrives throughout: no stretch without it of more than two
    // groups of pictures and the bound (the whole run once starved).
    EXPECT_LT(f.longestGapMs, 2 * RtmpSlowReader::kKeyInterval * RtmpSlowReader::kFrameMs + c.boundMs);
    EXPECT_GE(f.keyDelivered, 3);
    // A generous floor on the share of the link's room that carried video.
    EXPECT_GT(f.videoShare, 0.3);
    // The advice stays above its floor, a tenth of the configured 4 Mbit/s.
    EXPECT_GT(f.lowestAdvice, 400000u);
  }
  TVK_Uninitialize();
}

}  // namespace
}  // namespace tvktest
