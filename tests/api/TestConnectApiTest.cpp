// The connection test export as a host uses it: the public header and the
// shared library, against loopback listeners started here.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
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

// The extended test: names, dotted IPv4 and [IPv6] with every address of a
// name tried in turn, against listeners started here.
TEST_F(TestConnectApi, ExtendedTestTakesNamesAndIpv6Literals) {
  tvktest::LoopbackListener listener;
  tvktest::LoopbackListener listener6(16, true);
  ASSERT_TRUE(listener.IsOpen());
  const std::string port = std::to_string(listener.Port());
  const std::string refused = std::to_string(tvktest::UnusedLoopbackPort());
  TVK_CONNECT_TEST_OPTIONS options = {};
  options.cbSize = sizeof options;
  options.timeoutMs = 20000;
  struct Case {
    std::string url;
    int expected;
  } cases[] = {
      // localhost may come back as ::1 first: the IPv4 listener still answers.
      {"rtmp://localhost:" + port + "/live/cam1", 1},
      {"tcp://127.0.0.1:" + port, 1},
      {"tcp://127.0.0.1:" + port + "?x=1", 1},
      {"rtmp://probe-target.invalid:" + port + "/live", 0},
      {"rtmp://localhost:" + refused + "/live", 0},
      {"rtmp://127.0.0.1:" + refused + "/live", 0},
      {"rtmp://[::1]:" + refused + "/live", 0},
      {"rtmp://localhost/live", 0},  // no port
      {"rtmp://localhost:0/live", 0},
      {"rtmp://localhost:" + port + "x/live", 0},
      {"rtmp://[127.0.0.1]:" + port + "/live", 0},  // brackets hold IPv6 only
      {"rtmp://[::1/live", 0},
      {"rtmp://user@localhost:" + port + "/live", 0},
      {"localhost:" + port, 0},
      {"", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, TVK_TestConnectEx(c.url.c_str(), &options)) << c.url;
  }
  if (listener6.IsOpen()) {
    EXPECT_EQ(1, TVK_TestConnectEx(listener6.Url("rtmp", "/live").c_str(), &options));
  } else {
    std::printf("no IPv6 listener on ::1 here: [::1] checked only as refused\n");
  }
  // The classic call keeps taking dotted IPv4 only: a name gives 0 at once.
  EXPECT_EQ(0, TVK_TestConnect(("rtmp://localhost:" + port + "/live").c_str(), 20000));
  EXPECT_EQ(0, TVK_TestConnect(listener6.Url("rtmp", "/live").c_str(), 20000));
  EXPECT_EQ(1, TVK_TestConnect(("rtmp://127.0.0.1:" + port + "/live").c_str(), 20000));
}

// Null options give the defaults; a record is read only within its cbSize.
TEST_F(TestConnectApi, ExtendedOptionsRecordIsReadWithinItsSize) {
  tvktest::LoopbackListener listener;
  tvktest::StalledEndpoint stalled;
  ASSERT_TRUE(listener.IsOpen());
  ASSERT_TRUE(stalled.IsOpen());
  const std::string open = "tcp://localhost:" + std::to_string(listener.Port());
  const std::string silent = "tcp://127.0.0.1:" + std::to_string(stalled.Port());
  EXPECT_EQ(1, TVK_TestConnectEx(open.c_str(), nullptr));
  EXPECT_EQ(0, TVK_TestConnectEx(nullptr, nullptr));

  // Only cbSize fits: the bytes behind it (a limit of 0xFFFFFFFF, reserved
  // fields not zero) must not be read.
  unsigned char bytes[sizeof(TVK_CONNECT_TEST_OPTIONS)];
  std::memset(bytes, 0xFF, sizeof bytes);
  TVK_CONNECT_TEST_OPTIONS* shortRecord = reinterpret_cast<TVK_CONNECT_TEST_OPTIONS*>(bytes);
  shortRecord->cbSize = sizeof(unsigned int);
  EXPECT_EQ(1, TVK_TestConnectEx(open.c_str(), shortRecord));

  TVK_CONNECT_TEST_OPTIONS tooShort = {};
  tooShort.cbSize = 2;
  EXPECT_EQ(0, TVK_TestConnectEx(open.c_str(), &tooShort));

  // A peer that never answers ends the test at its limit.
  TVK_CONNECT_TEST_OPTIONS brief = {};
  brief.cbSize = sizeof brief;
  brief.timeoutMs = 200;
  EXPECT_EQ(0, TVK_TestConnectEx(silent.c_str(), &brief));
}

}  // namespace
