// The tick count and the run-time library's random generator.
#include "platform/Platform.h"

#include <gtest/gtest.h>

#include <set>

namespace {

DWORD WINAPI DrawAfterOwnSeed(LPVOID parameter) {
  TvkSrand(12345);
  *static_cast<int*>(parameter) = TvkRand();
  return 0;
}

TEST(TickCount, IsTheLow32BitsOfTheMillisecondCount) {
  // GetTickCount wraps every 49.7 days instead of saturating or overflowing
  // into something else: it must be the 64-bit count cut to 32 bits.
  for (int i = 0; i < 3; ++i) {
    const DWORD wide = static_cast<DWORD>(GetTickCount64());
    const DWORD narrow = GetTickCount();
    const DWORD after = static_cast<DWORD>(GetTickCount64());
    EXPECT_LE(static_cast<DWORD>(narrow - wide), static_cast<DWORD>(after - wide));
  }
}

TEST(TickCount, AdvancesWithSleep) {
  const DWORD before = GetTickCount();
  Sleep(50);
  // Unsigned difference: correct across a wrap as well. The margin covers a
  // tick granularity of 16 ms on Windows.
  EXPECT_GE(static_cast<DWORD>(GetTickCount() - before), 30u);
}

TEST(Random, FollowsTheWindowsRuntimeSequence) {
  TvkSrand(1);
  const int expected[] = {41, 18467, 6334, 26500, 19169, 15724, 11478, 29358, 26962, 24464};
  for (int value : expected) {
    EXPECT_EQ(TvkRand(), value);
  }
}

TEST(Random, SameSeedSameSequenceAndFifteenBitValues) {
  TvkSrand(0xDEADBEEFu);
  std::set<int> seen;
  int first[64];
  for (int& value : first) {
    value = TvkRand();
  }
  int highest = 0;
  for (int i = 0; i < 100000; ++i) {
    const int value = TvkRand();
    ASSERT_GE(value, 0);
    ASSERT_LE(value, 32767);
    highest = value > highest ? value : highest;
    seen.insert(value);
  }
  EXPECT_GT(highest, 32000);       // the whole 15-bit range is used...
  EXPECT_GT(seen.size(), 30000u);  // ...and nearly every value shows up

  TvkSrand(0xDEADBEEFu);
  for (int value : first) {
    EXPECT_EQ(TvkRand(), value);
  }
}

TEST(Random, ASeedOnAnotherThreadLeavesThisThreadsSequenceAlone) {
  TvkSrand(7);
  const int a = TvkRand();
  const int b = TvkRand();
  TvkSrand(7);
  EXPECT_EQ(TvkRand(), a);
  int drawnThere = -1;
  HANDLE thread = CreateThread(nullptr, 0, DrawAfterOwnSeed, &drawnThere, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  ASSERT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
  CloseHandle(thread);
  EXPECT_EQ(TvkRand(), b);
  TvkSrand(12345);
  EXPECT_EQ(drawnThere, TvkRand());
}

}  // namespace
