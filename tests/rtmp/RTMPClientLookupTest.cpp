// Destroying a client while its host name lookup is still running: the lookup
// cannot be interrupted, so the client must not wait for it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/AddressResolver.h"
#include "platform/AddressLookup.h"
#include "platform/Platform.h"
#include "rtmp/RTMPClient.h"

namespace {

const unsigned long kLookupDelayMs = 5000;

class RTMPClientLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    WSADATA data;
    WSAStartup(0x0202, &data);
    TvkSetLookupTestDelay(kLookupDelayMs);
  }
  void TearDown() override {
    TvkSetLookupTestDelay(0);
    WSACleanup();
  }
};

void CountEvent(TVK_EVENT event, void* user) {
  if (event == TVK_EVENT_CONNECT_FAILED || event == TVK_EVENT_CONNECTED) {
    ++*static_cast<int*>(user);
  }
}

TEST_F(RTMPClientLookup, DestroyDuringSlowLookupDoesNotWaitForIt) {
  int events = 0;
  for (int i = 0; i < 3; ++i) {
    CRTMPClient* client = new CRTMPClient();
    RtmpOpenOptions options;
    ASSERT_TRUE(client->Open("rtmp://slow-lookup.invalid:1935/live/cam1", options, CountEvent,
                             &events));
    Sleep(20 * i);  // the lookup thread has started (or not yet)
    const auto start = std::chrono::steady_clock::now();
    client->Shutdown();
    delete client;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    std::printf("destroy during a %lu ms lookup returned after %lld ms\n", kLookupDelayMs,
                static_cast<long long>(ms));
    // A hang guard far below the lookup's delay, not a timing figure.
    EXPECT_LT(ms, static_cast<long long>(kLookupDelayMs / 2));
  }
  EXPECT_EQ(events, 0);  // the late results reach nobody
}

// Counts failed attempts, from any client's worker.
void CountFailure(TVK_EVENT event, void* user) {
  if (event == TVK_EVENT_CONNECT_FAILED) ++*static_cast<std::atomic<int>*>(user);
}

TVK_RTMP_STATS StatsOf(CRTMPClient& client) {
  TVK_RTMP_STATS stats;
  std::memset(&stats, 0, sizeof stats);
  stats.cbSize = sizeof stats;
  client.GetStats(&stats);
  return stats;
}

bool WaitFor(const std::function<bool()>& done, int ms) {
  for (int waited = 0; !done(); waited += 10) {
    if (waited >= ms) return false;
    Sleep(10);
  }
  return true;
}

// A name server that never answers: clients created and destroyed one after
// another leave at most a few lookups running (the lookup of each destroyed
// client that waited is dropped), and clients that stay while the queue is
// full fail at once with the lookup's reason instead of adding a thread each.
TEST_F(RTMPClientLookup, LookupsOfANameThatNeverResolvesStayBounded) {
  TvkSetLookupTestDelay(600000);
  std::atomic<int> failures{0};
  RtmpOpenOptions options;
  // Far beyond the test's waits: only the queue's refusals may fail here,
  // however slowly a loaded machine runs the loop.
  options.connectTimeoutMs = 600000;
  for (int i = 0; i < 300; ++i) {
    std::unique_ptr<CRTMPClient> client(new CRTMPClient());
    ASSERT_TRUE(
        client->Open("rtmp://never-answers.invalid/live/cam", options, CountFailure, &failures));
    client->Shutdown();
  }
  int running = 0;
  size_t waiting = 0;
  // A thread started for a lookup that was cancelled before it took it ends
  // at once, so fewer than all may still be running.
  CAddressResolver::GetLoad(&running, &waiting);
  EXPECT_LE(running, CAddressResolver::kMaxRunning);
  EXPECT_EQ(waiting, 0u);
  EXPECT_EQ(failures, 0);

  // Clients that stay: first until every thread holds a lookup, then the
  // queue takes kMaxWaiting of them and the rest fail. A thread started in the
  // first loop for a lookup cancelled since may not have run yet: when it does
  // it takes a waiting lookup or ends, so the threads are counted again until
  // each of them holds one.
  std::vector<std::unique_ptr<CRTMPClient>> staying;
  int busy = 0;
  for (int waited = 0;; waited += 10) {
    CAddressResolver::GetLoad(&running, &waiting, &busy);
    if (running == CAddressResolver::kMaxRunning && busy == running && waiting == 0) break;
    ASSERT_LT(waited, 15000) << running << " running, " << busy << " busy, " << waiting
                             << " waiting";
    if (running < CAddressResolver::kMaxRunning && waiting == 0) {
      staying.emplace_back(new CRTMPClient());
      ASSERT_TRUE(staying.back()->Open("rtmp://never-answers.invalid/live/cam", options,
                                       CountFailure, &failures));
    }
    Sleep(10);
  }
  const int kStaying = static_cast<int>(CAddressResolver::kMaxWaiting) + 16;
  for (int i = 0; i < kStaying; ++i) {
    staying.emplace_back(new CRTMPClient());
    ASSERT_TRUE(staying.back()->Open("rtmp://never-answers.invalid/live/cam", options, CountFailure,
                                     &failures));
  }
  CAddressResolver::GetLoad(&running, &waiting);
  EXPECT_EQ(running, CAddressResolver::kMaxRunning);
  EXPECT_EQ(waiting, CAddressResolver::kMaxWaiting);
  EXPECT_TRUE(WaitFor([&] { return failures == 16; }, 15000)) << failures;
  const TVK_RTMP_STATS stats = StatsOf(*staying.back());
  EXPECT_EQ(stats.lastError, TVK_RTMP_ERROR_RESOLVE);
  EXPECT_EQ(std::string(stats.lastErrorText),
            "lookup of never-answers.invalid: not started, too many lookups waiting");
  for (auto& client : staying) client->Shutdown();
  CAddressResolver::GetLoad(&running, &waiting);
  EXPECT_EQ(waiting, 0u);
  staying.clear();
  // Once the name service answers again, the threads end.
  TvkSetLookupTestDelay(0);
  EXPECT_TRUE(WaitFor(
      [&] {
        CAddressResolver::GetLoad(&running, &waiting);
        return running == 0;
      },
      15000));
}

// The attempt's time limit covers the lookup: one that gets no answer ends
// the attempt with the lookup's reason, and the next attempt looks again.
TEST_F(RTMPClientLookup, AttemptLimitEndsALookupWithoutAnswer) {
  TvkSetLookupTestDelay(600000);
  std::atomic<int> failures{0};
  RtmpOpenOptions options;
  options.connectTimeoutMs = 300;
  options.reconnectWaitMs = 50;
  std::unique_ptr<CRTMPClient> client(new CRTMPClient());
  ASSERT_TRUE(
      client->Open("rtmp://never-answers.invalid/live/cam", options, CountFailure, &failures));
  EXPECT_TRUE(WaitFor([&] { return failures >= 2; }, 15000)) << failures;
  const TVK_RTMP_STATS stats = StatsOf(*client);
  client->Shutdown();
  EXPECT_EQ(stats.lastError, TVK_RTMP_ERROR_RESOLVE);
  EXPECT_EQ(stats.lastSystemError, WSAETIMEDOUT);
  EXPECT_EQ(std::string(stats.lastErrorText),
            "lookup of never-answers.invalid: no answer within 300 ms (name server unreachable?)");
}

}  // namespace
