#include "rtmp/RtmpHeldFrames.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TVK_FRAME_INFO Info(int key, long long t) {
  TVK_FRAME_INFO info;
  info.keyFrame = key;
  info.reserved = 0;
  info.pts = t;
  info.dts = t;
  return info;
}

// Frames come back in writing order with their bytes and records.
TEST(RtmpHeldFrames, KeepsOrderBytesAndRecords) {
  CRtmpHeldFrames held;
  held.Start(false);
  const uint8_t a[] = {1, 2, 3};
  const uint8_t b[] = {4};
  EXPECT_EQ(held.Hold(true, true, a, sizeof a, Info(1, 100)), CRtmpHeldFrames::HELD);
  EXPECT_EQ(held.Hold(false, false, b, sizeof b, Info(0, 150)), CRtmpHeldFrames::HELD);
  EXPECT_EQ(held.Hold(true, false, b, 0, Info(0, 200)), CRtmpHeldFrames::HELD);
  EXPECT_EQ(held.Bytes(), 4u);
  CRtmpHeldFrames::Frame f;
  ASSERT_TRUE(held.Take(&f));
  EXPECT_TRUE(f.video && f.key);
  EXPECT_EQ(f.bytes, std::vector<uint8_t>(a, a + 3));
  EXPECT_EQ(f.info.pts, 100);
  ASSERT_TRUE(held.Take(&f));
  EXPECT_FALSE(f.video);
  EXPECT_EQ(f.info.dts, 150);
  ASSERT_TRUE(held.Take(&f));
  EXPECT_TRUE(f.bytes.empty());
  EXPECT_FALSE(held.Take(&f));
  EXPECT_TRUE(held.Empty());
  EXPECT_EQ(held.Bytes(), 0u);
}

// A move that did not begin at a key frame holds video only from one on;
// when the room runs out, video waits for the next key frame again, while
// audio is only refused while there is no room.
TEST(RtmpHeldFrames, VideoWaitsForAKeyFrameAfterAGap) {
  CRtmpHeldFrames held;
  held.Start(true);
  const uint8_t x[] = {9};
  struct Step {
    bool video, key;
    CRtmpHeldFrames::Result result;
  };
  const Step before[] = {{true, false, CRtmpHeldFrames::DROPPED},
                         {false, false, CRtmpHeldFrames::HELD},
                         {true, true, CRtmpHeldFrames::HELD},
                         {true, false, CRtmpHeldFrames::HELD}};
  for (const Step& s : before) EXPECT_EQ(held.Hold(s.video, s.key, x, 1, Info(s.key, 0)), s.result);
  // Fill to the frame limit.
  size_t count = 3;
  while (count < CRtmpHeldFrames::kMaxFrames) {
    ASSERT_EQ(held.Hold(false, false, x, 1, Info(0, 0)), CRtmpHeldFrames::HELD);
    ++count;
  }
  EXPECT_EQ(held.Hold(false, false, x, 1, Info(0, 0)), CRtmpHeldFrames::DROPPED);
  EXPECT_EQ(held.Hold(true, false, x, 1, Info(0, 0)), CRtmpHeldFrames::DROPPED);
  CRtmpHeldFrames::Frame f;
  ASSERT_TRUE(held.Take(&f));  // room again
  EXPECT_EQ(held.Hold(false, false, x, 1, Info(0, 0)), CRtmpHeldFrames::HELD);
  ASSERT_TRUE(held.Take(&f));
  EXPECT_EQ(held.Hold(true, false, x, 1, Info(0, 0)), CRtmpHeldFrames::DROPPED) << "after a gap";
  EXPECT_EQ(held.Hold(true, true, x, 1, Info(1, 0)), CRtmpHeldFrames::HELD);
  EXPECT_EQ(held.Hold(true, false, x, 1, Info(0, 0)), CRtmpHeldFrames::DROPPED) << "full again";
  // The byte limit counts too.
  held.Clear();
  held.Start(false);
  std::vector<uint8_t> big(CRtmpHeldFrames::kMaxBytes / 2 + 1, 1);
  EXPECT_EQ(held.Hold(true, true, big.data(), big.size(), Info(1, 0)), CRtmpHeldFrames::HELD);
  EXPECT_EQ(held.Hold(true, false, big.data(), big.size(), Info(0, 0)), CRtmpHeldFrames::DROPPED);
  EXPECT_EQ(held.Bytes(), big.size());
}

}  // namespace
