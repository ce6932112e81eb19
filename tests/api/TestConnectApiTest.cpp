// The connection test export as a host uses it: the public header and the
// shared library, against loopback listeners started here.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "support/Loopback.h"
#include "tavik.h"

namespace {

class TestConnectApi : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(1, TVK_Initialize()); }
  void TearDown() override { TVK_Uninitialize(); }

  static std::string Url(unsigned short port) {
    return "rtmp://127.0.0.1:" + std::to_string(port) + "/live/stream";
  }
};

TEST_F(TestConnectApi, ListeningServerAnswersOne) {
  tvktest::LoopbackListener listener;
  ASSERT_TRUE(listener.IsOpen());
  EXPECT_EQ(1, TVK_TestConnect(Url(listener.Port()).c_str(), 20000));
  // The test connection is closed again before the call returns.
  auto peer = listener.Accept();
  ASSERT_TRUE(peer != nullptr);
  EXPECT_TRUE(peer->WaitClosed());
}

TEST_F(TestConnectApi, FailuresAnswerZero) {
  tvktest::StalledEndpoint stalled;
  ASSERT_TRUE(stalled.IsOpen());
  const std::string refused = Url(tvktest::UnusedLoopbackPort());
  const std::string silent = Url(stalled.Port());
  const std::string tooLong = Url(1935) + std::string(300, 'a');
  struct Case {
    const char* url;
    unsigned long timeoutMs;
  } cases[] = {
      {nullptr, 1000},
      {"", 1000},
      {"rtmp://127.0.0.1/live", 1000},
      {"rtmp://localhost:1935/live", 1000},
      {tooLong.c_str(), 1000},
      {refused.c_str(), 0xFFFFFFFFul},  // a refusal ends the wait by itself
      {silent.c_str(), 200},
      {silent.c_str(), 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(0, TVK_TestConnect(c.url, c.timeoutMs)) << (c.url ? c.url : "(null)");
  }
}

// Several host threads testing at once each get their own answer.
TEST_F(TestConnectApi, ConcurrentCallersGetTheirOwnAnswers) {
  tvktest::LoopbackListener listener(64);
  ASSERT_TRUE(listener.IsOpen());
  const std::string good = Url(listener.Port());
  const std::string bad = Url(tvktest::UnusedLoopbackPort());
  int results[8] = {};
  std::thread threads[8];
  for (int i = 0; i < 8; ++i) {
    threads[i] = std::thread([&, i] {
      for (int round = 0; round < 10; ++round) {
        int expected = (i + round) % 2 == 0 ? 1 : 0;
        int got = TVK_TestConnect((expected ? good : bad).c_str(), 20000);
        results[i] += got == expected ? 1 : 0;
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(10, results[i]) << "thread " << i;
  }
}

}  // namespace
