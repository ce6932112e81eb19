// Whole-frame decisions for an SRT connection, as runs of frames.
#include <gtest/gtest.h>

#include <vector>

#include "srt/SrtFrameGate.h"

namespace {

struct Step {
  bool video;
  bool key;
  uint32_t connection;
  uint32_t bufferMs;
  CSrtFrameGate::Decision want;
};

const uint32_t kBudget = 300;
const bool V = true;
const bool A = false;

struct FrameRun {
  const char* name;
  std::vector<Step> steps;
};

const FrameRun kRuns[] = {
    {"NothingWithoutAConnection",
     {{V, true, 0, 0, CSrtFrameGate::DROP_NOT_CONNECTED},
      {A, false, 0, 0, CSrtFrameGate::DROP_NOT_CONNECTED}}},
    // Audio and P-frames before the first key frame are useless to a receiver
    // that has just joined: the stream starts at a key frame.
    {"ANewConnectionStartsAtAKeyFrame",
     {{A, false, 1, 0, CSrtFrameGate::DROP_AWAITING_START},
      {V, false, 1, 0, CSrtFrameGate::DROP_AWAITING_START},
      {V, true, 1, 0, CSrtFrameGate::SEND},
      {A, false, 1, 0, CSrtFrameGate::SEND},
      {V, false, 1, 0, CSrtFrameGate::SEND}}},
    {"AReconnectStartsAtAKeyFrameAgain",
     {{V, true, 1, 0, CSrtFrameGate::SEND},
      {V, false, 0, 0, CSrtFrameGate::DROP_NOT_CONNECTED},
      {V, false, 2, 0, CSrtFrameGate::DROP_AWAITING_START},
      {A, false, 2, 0, CSrtFrameGate::DROP_AWAITING_START},
      {V, true, 2, 0, CSrtFrameGate::SEND}}},
    // A new connection number without a gap in between (a listener's next
    // caller picked up between two frames) also waits.
    {"ANewConnectionNumberAloneWaits",
     {{V, true, 1, 0, CSrtFrameGate::SEND},
      {V, false, 2, 0, CSrtFrameGate::DROP_AWAITING_START},
      {V, true, 2, 0, CSrtFrameGate::SEND}}},
    {"OverTheBudgetVideoWaitsForTheNextKeyFrameAudioGoesOn",
     {{V, true, 1, 0, CSrtFrameGate::SEND},
      {V, false, 1, kBudget + 1, CSrtFrameGate::DROP_LATENCY},
      {A, false, 1, kBudget + 1, CSrtFrameGate::DROP_LATENCY},
      {V, false, 1, kBudget, CSrtFrameGate::DROP_AWAITING_KEY},
      {A, false, 1, kBudget, CSrtFrameGate::SEND},
      {V, true, 1, kBudget + 1, CSrtFrameGate::DROP_LATENCY},
      {V, false, 1, 10, CSrtFrameGate::DROP_AWAITING_KEY},
      {V, true, 1, 10, CSrtFrameGate::SEND},
      {V, false, 1, 10, CSrtFrameGate::SEND}}},
};

class SrtFrameGate : public ::testing::TestWithParam<FrameRun> {};

TEST_P(SrtFrameGate, DecidesEachFrame) {
  CSrtFrameGate gate;
  const FrameRun& run = GetParam();
  for (size_t i = 0; i < run.steps.size(); ++i) {
    const Step& s = run.steps[i];
    EXPECT_EQ(s.want, gate.Decide(s.video, s.key, s.connection, s.bufferMs, kBudget))
        << "frame " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, SrtFrameGate, ::testing::ValuesIn(kRuns),
                         [](const ::testing::TestParamInfo<FrameRun>& info) {
                           return std::string(info.param.name);
                         });

TEST(SrtFrameGateBroken, AVideoFrameCutShortMakesVideoWaitButNotAudio) {
  CSrtFrameGate gate;
  ASSERT_EQ(CSrtFrameGate::SEND, gate.Decide(true, true, 1, 0, kBudget));
  gate.Broken(false);  // audio cut short: nothing depends on it
  EXPECT_EQ(CSrtFrameGate::SEND, gate.Decide(true, false, 1, 0, kBudget));
  gate.Broken(true);
  EXPECT_EQ(CSrtFrameGate::DROP_AWAITING_KEY, gate.Decide(true, false, 1, 0, kBudget));
  EXPECT_EQ(CSrtFrameGate::SEND, gate.Decide(false, false, 1, 0, kBudget));
  EXPECT_EQ(CSrtFrameGate::SEND, gate.Decide(true, true, 1, 0, kBudget));
}

}  // namespace
