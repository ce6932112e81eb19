// Interleaving and timing of video and audio frames.
#include <gtest/gtest.h>

#include "FrameSchedule.h"

using tvkcast::CFrameSchedule;
using tvkcast::ScheduledFrame;

namespace {

std::vector<ScheduledFrame> Take(CFrameSchedule& schedule, size_t most) {
  std::vector<ScheduledFrame> frames;
  ScheduledFrame frame;
  while (frames.size() < most && schedule.Next(frame)) frames.push_back(frame);
  return frames;
}

}  // namespace

TEST(FrameSchedule, MergesByTimeWithVideoFirstOnATie) {
  // 25 fps (3600 ticks) and 1024 samples at 48 kHz (1920 ticks)
  CFrameSchedule schedule(10, 25.0, 30, 1024, 48000, false);
  std::vector<ScheduledFrame> frames = Take(schedule, 1000);
  ASSERT_EQ(frames.size(), 40u);  // every frame once, then the end
  size_t video = 0, audio = 0;
  for (size_t i = 0; i < frames.size(); ++i) {
    const ScheduledFrame& f = frames[i];
    if (f.video) {
      EXPECT_EQ(f.index, video);
      EXPECT_EQ(f.time90k, static_cast<int64_t>(video) * 3600);
      ++video;
    } else {
      EXPECT_EQ(f.index, audio);
      EXPECT_EQ(f.time90k, static_cast<int64_t>(audio) * 1920);
      ++audio;
    }
    if (i > 0) {
      EXPECT_LE(frames[i - 1].time90k, f.time90k) << i;
    }
  }
  EXPECT_TRUE(frames[0].video);  // the library starts audio only after a video frame
  EXPECT_FALSE(frames[1].video);
  // audio longer than the video still goes out, after the last video frame
  EXPECT_FALSE(frames.back().video);
}

TEST(FrameSchedule, FractionalFrameRatesDoNotDrift) {
  CFrameSchedule schedule(30000, 29.97, 0, 0, 0, false);
  std::vector<ScheduledFrame> frames = Take(schedule, 30000);
  ASSERT_EQ(frames.size(), 30000u);
  // 29970 frames are exactly 1000 seconds
  EXPECT_EQ(frames[29970].time90k, 90000 * 1000);
}

TEST(FrameSchedule, LoopRestartsBothStreamsAndCutsAudioToTheVideo) {
  // 4 video frames at 10 fps = 36000 ticks per pass; audio frames of 9000 ticks
  // (1024 samples at 10240 Hz), 6 of them: only 4 fit in a pass
  CFrameSchedule schedule(4, 10.0, 6, 1024, 10240, true);
  EXPECT_EQ(schedule.PassLength90k(), 36000);
  std::vector<ScheduledFrame> frames = Take(schedule, 24);
  ASSERT_EQ(frames.size(), 24u);  // a loop never ends by itself
  for (size_t pass = 0; pass < 3; ++pass) {
    for (size_t i = 0; i < 8; ++i) {
      const ScheduledFrame& f = frames[pass * 8 + i];
      EXPECT_EQ(f.pass, pass);
      EXPECT_EQ(f.video, i % 2 == 0) << pass << "/" << i;
      EXPECT_EQ(f.index, i / 2);
      EXPECT_EQ(f.time90k, static_cast<int64_t>(pass) * 36000 + static_cast<int64_t>(i / 2) * 9000);
    }
  }
}

TEST(FrameSchedule, VideoOnlyAndEmptyInputs) {
  CFrameSchedule videoOnly(3, 30.0, 5, 0, 0, false);  // no audio format: no audio
  std::vector<ScheduledFrame> frames = Take(videoOnly, 100);
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[2].time90k, 6000);
  CFrameSchedule nothing(0, 30.0, 0, 1024, 48000, true);  // a loop over nothing ends
  EXPECT_TRUE(Take(nothing, 10).empty());
}

// A video split as it is sent: the schedule starts without its number of
// frames and is told it when the caller finds no frame NextVideoIndex(). It
// hands out the same frames in the same order as one that knew the number.
TEST(FrameSchedule, UnknownVideoCountToldAtTheEndGivesTheSameOrder) {
  const struct {
    size_t video;
    double fps;
    size_t audio;
    bool loop;
  } cases[] = {
      {10, 25.0, 30, false},  // audio longer than the video
      {10, 25.0, 5, false},   // audio shorter
      {4, 10.0, 6, true},     // a loop cuts the audio to the video
      {1, 30.0, 3, true},    {7, 29.97, 0, false},
  };
  for (const auto& c : cases) {
    CFrameSchedule known(c.video, c.fps, c.audio, 1024, 48000, c.loop);
    CFrameSchedule lazy(CFrameSchedule::kUnknownCount, c.fps, c.audio, 1024, 48000, c.loop);
    const std::vector<ScheduledFrame> expected = Take(known, 200);
    std::vector<ScheduledFrame> frames;
    bool told = false;
    ScheduledFrame frame;
    while (frames.size() < 200) {
      if (!told && lazy.NextVideoIndex() >= c.video) {
        lazy.SetVideoFrames(c.video);
        told = true;
      }
      if (!lazy.Next(frame)) break;
      frames.push_back(frame);
    }
    ASSERT_EQ(frames.size(), expected.size()) << c.video << " " << c.loop;
    for (size_t i = 0; i < frames.size(); ++i) {
      EXPECT_EQ(frames[i].video, expected[i].video) << i;
      EXPECT_EQ(frames[i].index, expected[i].index) << i;
      EXPECT_EQ(frames[i].time90k, expected[i].time90k) << i;
      EXPECT_EQ(frames[i].pass, expected[i].pass) << i;
    }
  }
}
