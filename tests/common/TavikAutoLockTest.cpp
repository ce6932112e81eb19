/*
 * Tests the CTavikAutoLock guard over a CRITICAL_SECTION. The guard serialises increments made by
 * two threads, allows nesting on one thread, and releases the lock on scope exit, including exit
 * by exception. The fixture creates the critical section in SetUp and deletes it in TearDown.
 */
#include "common/TavikAutoLock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

namespace {

class TavikAutoLockTest : public ::testing::Test {
 protected:
  void SetUp() override { InitializeCriticalSection(&m_lock); }
  void TearDown() override { DeleteCriticalSection(&m_lock); }

  // True when another thread can take and release the lock (hang guard only).
  bool FreeForOtherThreads() {
    // The probe takes the lock on another thread; if the lock were still held the probe would
    // block and wait_for would time out after 20 seconds.
    auto probe = std::async(std::launch::async, [this] { CTavikAutoLock guard(&m_lock); });
    return probe.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  }

  CRITICAL_SECTION m_lock;
};

TEST_F(TavikAutoLockTest, SerialisesThreads) {
  long counter = 0;
  auto work = [&] {
    for (int i = 0; i < 100000; ++i) {
      CTavikAutoLock guard(&m_lock);
      // This is a plain read-modify-write, so any lost update without the lock would leave the
      // total below 200000.
      counter = counter + 1;
    }
  };
  std::thread a(work), b(work);
  a.join();
  b.join();
  EXPECT_EQ(200000, counter);
}

TEST_F(TavikAutoLockTest, NestsOnOneThreadAndReleasesFully) {
  {
    CTavikAutoLock outer(&m_lock);
    CTavikAutoLock inner(&m_lock);
  }
  EXPECT_TRUE(FreeForOtherThreads());
}

TEST_F(TavikAutoLockTest, ReleasedWhenBlockIsLeftByException) {
  EXPECT_THROW(
      {
        CTavikAutoLock guard(&m_lock);
        throw std::runtime_error("leave");
      },
      std::runtime_error);
  EXPECT_TRUE(FreeForOtherThreads());
}

}  // namespace
