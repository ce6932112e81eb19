// The pacer's schedule as arithmetic, and its thread with a recording sink:
// every datagram is handed over once, in order, and stopping returns with
// work still queued.
#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "ts/TSPacer.h"

namespace {

TEST(TSPacerSchedule, DatagramsAreDueEvenlyOverTheWindow) {
  struct Case {
    int count;
    uint64_t arrival;
    uint64_t window;
    uint64_t now;
    int due;
  };
  const Case cases[] = {
      {10, 1000, 40000, 999, 0},     // not arrived yet
      {10, 1000, 40000, 1000, 1},    // the first goes at once
      {10, 1000, 40000, 4999, 1},    // the second at 4 ms
      {10, 1000, 40000, 5000, 2},    //
      {10, 1000, 40000, 37000, 10},  // the last at 36 ms after arrival
      {10, 1000, 40000, 36999, 9},   //
      {10, 1000, 40000, 900000, 10},
      {1, 0, 40000, 0, 1},      // a single datagram never waits
      {5, 0, 0, 0, 5},          // no window: a burst
      {3, 0, 40000, 13333, 1},  // 40/3 ms, rounded up to 13334
      {3, 0, 40000, 13334, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("count " + std::to_string(c.count) + " at " + std::to_string(c.now));
    EXPECT_EQ(c.due, CTSPacer::DueCount(c.count, c.arrival, c.window, c.now));
    if (c.due > 0 && c.due < c.count) {
      // The next one is due exactly when the count steps up.
      const uint64_t next = CTSPacer::NextDueTime(c.count, c.arrival, c.window, c.due);
      EXPECT_GT(next, c.now);
      EXPECT_EQ(c.due, CTSPacer::DueCount(c.count, c.arrival, c.window, next - 1));
      EXPECT_EQ(c.due + 1, CTSPacer::DueCount(c.count, c.arrival, c.window, next));
    }
  }
}

class RecordingSink : public CTSPacer::ISink {
 public:
  void SendDue(unsigned char* datagrams, int size, int count) override {
    std::lock_guard<std::mutex> lock(mutex_);
    for (int i = 0; i < count; ++i) {
      got_.emplace_back(reinterpret_cast<char*>(datagrams) + size * i, size);
    }
    ++batches_;
  }
  std::vector<std::string> Got() {
    std::lock_guard<std::mutex> lock(mutex_);
    return got_;
  }
  int Batches() {
    std::lock_guard<std::mutex> lock(mutex_);
    return batches_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> got_;
  int batches_ = 0;
};

std::vector<unsigned char> Datagrams(int first, int count, int size) {
  std::vector<unsigned char> data(static_cast<size_t>(count * size));
  for (int i = 0; i < count; ++i) {
    for (int j = 0; j < size; ++j) {
      data[static_cast<size_t>(i * size + j)] = static_cast<unsigned char>(first + i);
    }
  }
  return data;
}

TEST(TSPacer, HandsOverEveryDatagramOnceInOrder) {
  RecordingSink sink;
  CTSPacer pacer;
  EXPECT_FALSE(pacer.Enqueue(Datagrams(0, 1, 8).data(), 8, 1, 0)) << "not started";
  ASSERT_TRUE(pacer.Start(&sink));
  EXPECT_FALSE(pacer.Start(&sink)) << "already running";
  // Frames of different sizes and windows, overlapping like audio and video.
  int next = 0;
  const int counts[] = {30, 1, 5, 12, 2, 40};
  for (int count : counts) {
    std::vector<unsigned char> d = Datagrams(next, count, 8);
    ASSERT_TRUE(pacer.Enqueue(d.data(), 8, count, count % 2 ? 20000 : 5000));
    next += count;
  }
  for (int wait = 0; wait < 2000 && !pacer.IsIdle(); ++wait) {
    Sleep(5);
  }
  ASSERT_TRUE(pacer.IsIdle());
  std::vector<std::string> got = sink.Got();
  ASSERT_EQ(static_cast<size_t>(next), got.size());
  for (int i = 0; i < next; ++i) {
    ASSERT_EQ(std::string(8, static_cast<char>(i)), got[static_cast<size_t>(i)]) << i;
  }
  EXPECT_GE(sink.Batches(), static_cast<int>(sizeof(counts) / sizeof(counts[0])))
      << "a batch never spans two frames";
  pacer.Stop();
  EXPECT_FALSE(pacer.Enqueue(Datagrams(0, 1, 8).data(), 8, 1, 0)) << "stopped";
}

// A sink that holds the pacer thread inside its first send until released.
class GatedSink : public RecordingSink {
 public:
  GatedSink() : open_(CreateEvent(nullptr, TRUE, FALSE, nullptr)) {}
  ~GatedSink() { CloseHandle(open_); }
  void SendDue(unsigned char* datagrams, int size, int count) override {
    WaitForSingleObject(open_, INFINITE);
    RecordingSink::SendDue(datagrams, size, count);
  }
  void Open() { SetEvent(open_); }

 private:
  HANDLE open_;
};

TEST(TSPacer, QueueIsBoundedAndStopDiscardsWhatIsNotDue) {
  GatedSink sink;
  CTSPacer pacer;
  ASSERT_TRUE(pacer.Start(&sink));
  // While the thread is held, nothing leaves the queue: it takes exactly
  // kMaxFrames frames and refuses the rest whole.
  std::vector<unsigned char> d = Datagrams(0, 2, 8);
  int taken = 0;
  for (int i = 0; i < CTSPacer::kMaxFrames + 10; ++i) {
    taken += pacer.Enqueue(d.data(), 8, 2, 3600000000ull) ? 1 : 0;  // an hour each
  }
  EXPECT_EQ(CTSPacer::kMaxFrames, taken);
  // A frame larger than the byte limit is refused on its own.
  RecordingSink other;
  CTSPacer big;
  ASSERT_TRUE(big.Start(&other));
  std::vector<unsigned char> huge(CTSPacer::kMaxBytes + 1316);
  EXPECT_FALSE(big.Enqueue(huge.data(), 1316, static_cast<int>(huge.size() / 1316), 0));
  big.Stop();
  sink.Open();
  pacer.Stop();  // returns although most of an hour of datagrams is queued
  EXPECT_LT(sink.Got().size(), static_cast<size_t>(2 * CTSPacer::kMaxFrames));
}

}  // namespace
