#include "rtmp/RtmpHostClock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

const CRtmpHostClock::Kind V = CRtmpHostClock::KIND_VIDEO;
const CRtmpHostClock::Kind A = CRtmpHostClock::KIND_AUDIO;

struct Step {
  CRtmpHostClock::Kind kind;
  int64_t pts, dts;  // 90 kHz
  CRtmpHostClock::Result result;
  uint32_t timestampMs;
  int32_t compositionMs;
};

void RunSteps(CRtmpHostClock& clock, const Step* steps, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const Step& s = steps[i];
    SCOPED_TRACE(testing::Message() << "step " << i << " dts " << s.dts);
    CRtmpHostClock::Stamp stamp{12345, 12345};
    ASSERT_EQ(clock.Take(s.kind, s.pts, s.dts, &stamp), s.result);
    if (s.result != CRtmpHostClock::STAMP_OK) continue;
    EXPECT_EQ(stamp.timestampMs, s.timestampMs);
    EXPECT_EQ(stamp.compositionMs, s.compositionMs);
  }
}

// An encoder with two B-frames at 25 fps: decoding order I P B B, DTS two
// frames behind the presentation, audio on the same clock.
TEST(RtmpHostClock, DecodingTimesFromTheFirstFrameAndCompositionTimes) {
  const int64_t base = 900000;  // 10 s
  const Step steps[] = {
      {V, base, base - 7200, CRtmpHostClock::STAMP_OK, 0, 80},                 // I
      {A, base - 1920, base - 1920, CRtmpHostClock::STAMP_OK, 59, 0},          // audio, 21.33 ms
      {V, base + 10800, base - 3600, CRtmpHostClock::STAMP_OK, 40, 160},       // P
      {V, base + 3600, base, CRtmpHostClock::STAMP_OK, 80, 40},                // B
      {V, base + 7200, base + 3600, CRtmpHostClock::STAMP_OK, 120, 40},        // B
      {A, base, base, CRtmpHostClock::STAMP_OK, 80, 0},
      {V, base + 14400, base + 7200, CRtmpHostClock::STAMP_OK, 160, 80},
      // The same DTS again is allowed; a frame shown before it is decoded too.
      {V, base + 7200 - 900, base + 7200, CRtmpHostClock::STAMP_OK, 160, -10},
  };
  CRtmpHostClock clock;
  RunSteps(clock, steps, sizeof steps / sizeof steps[0]);
}

TEST(RtmpHostClock, BackwardsAndJumpsAreRefusedPerKind) {
  const Step steps[] = {
      {V, 0, 0, CRtmpHostClock::STAMP_OK, 0, 0},
      {V, 3600, 3600, CRtmpHostClock::STAMP_OK, 40, 0},
      {V, 0, 0, CRtmpHostClock::STAMP_BACKWARDS, 0, 0},
      {V, 3599, 3599, CRtmpHostClock::STAMP_BACKWARDS, 0, 0},
      // Audio runs on its own: earlier than the last video frame is fine.
      {A, 1800, 1800, CRtmpHostClock::STAMP_OK, 20, 0},
      // More than the bound (1 s here) ahead of the previous frame of its kind.
      {V, 3600 + 90001, 3600 + 90001, CRtmpHostClock::STAMP_JUMP, 0, 0},
      {V, 3600 + 90000, 3600 + 90000, CRtmpHostClock::STAMP_OK, 1040, 0},
      {A, 1800 + 90001, 1800 + 90001, CRtmpHostClock::STAMP_JUMP, 0, 0},
      // Nothing refused moved the clock.
      {A, 5400, 5400, CRtmpHostClock::STAMP_OK, 60, 0},
      // Before the first frame: left out, not an error of the host's stream.
      {A, -90, -90, CRtmpHostClock::STAMP_BEFORE_ORIGIN, 0, 0},
      // A composition time beyond signed 24 bits of milliseconds.
      {V, 3600 + 90000 + 90LL * 8388608, 3600 + 90000, CRtmpHostClock::STAMP_JUMP, 0, 0},
      {V, 3600 + 90000 + 90LL * 8388606, 3600 + 90000, CRtmpHostClock::STAMP_OK, 1040, 8388606},
  };
  CRtmpHostClock clock(1000);
  RunSteps(clock, steps, sizeof steps / sizeof steps[0]);
}

TEST(RtmpHostClock, ExtremeValuesNeitherOverflowNorPass) {
  const int64_t max = std::numeric_limits<int64_t>::max();
  const int64_t min = std::numeric_limits<int64_t>::min();
  const Step steps[] = {
      {V, min, min, CRtmpHostClock::STAMP_OK, 0, 0},
      {V, max, max, CRtmpHostClock::STAMP_JUMP, 0, 0},
      {A, max, min + 90, CRtmpHostClock::STAMP_JUMP, 0, 0},
      {A, min + 90, min + 90, CRtmpHostClock::STAMP_OK, 1, 0},
      // Far beyond the default bound.
      {A, min + 90 + 90LL * 4294967296LL, min + 90 + 90LL * 4294967296LL,
       CRtmpHostClock::STAMP_JUMP, 0, 0},
  };
  CRtmpHostClock clock;
  RunSteps(clock, steps, sizeof steps / sizeof steps[0]);
  // 2^32 ms after the origin the 32-bit timestamp wraps, as RTMP's does.
  CRtmpHostClock wide(0xFFFFFFFFu);
  const Step far[] = {
      {V, 0, 0, CRtmpHostClock::STAMP_OK, 0, 0},
      {V, 90LL * 4294967295LL, 90LL * 4294967295LL, CRtmpHostClock::STAMP_OK, 4294967295u, 0},
      {V, 90LL * 4294967297LL, 90LL * 4294967297LL, CRtmpHostClock::STAMP_OK, 1, 0},
  };
  RunSteps(wide, far, 3);
}

}  // namespace
