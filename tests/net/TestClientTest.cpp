/*
 * Checks CTestClient's two URL parsers and its connect test. The parsers are table-driven against
 * expected host and port, and Test is run against a loopback listener, an unused port that refuses
 * and a stalled endpoint, under various time limits. Test gives 1 when the connection opens and 0
 * otherwise, including when the URL is rejected. One test slows name lookup through
 * TvkSetLookupTestDelay and sets it back to 0 before its final connect, so that the lookup can
 * then succeed.
 */
#include "net/TestClient.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "platform/AddressLookup.h"
#include "support/Loopback.h"

namespace {

// One table row: the input, whether ParseUrl should succeed, and, on success only, the address and
// port it should write.
struct UrlCase {
  const char* url;
  bool ok;
  const char* address;
  unsigned short port;
};

TEST(TestClientParseUrl, SplitsAddressAndPort) {
  // The rows pin down ParseUrl's looseness: the scheme is not checked, port digits stop at the
  // first non-digit ("8080abc" gives 8080), and an empty port gives 0. 4294967297 is 2^32 + 1,
  // which would wrap to 1 in 32-bit arithmetic, so its rejection shows the overflow is caught, not
  // wrapped. A missing "//" or a missing colon fails.
  const UrlCase cases[] = {
      {"rtmp://127.0.0.1:1935/live/stream", true, "127.0.0.1", 1935},
      {"tcp://127.0.0.2:80", true, "127.0.0.2", 80},
      {"x//127.0.0.1:8080abc", true, "127.0.0.1", 8080},
      {"rtmp://127.0.0.1:/live", true, "127.0.0.1", 0},
      {"rtmp://127.0.0.1:65535", true, "127.0.0.1", 65535},
      {"rtmp://host.example:99", true, "host.example", 99},
      // Only the first "//" and the first colon after it count.
      {"a:b//127.0.0.1:7//x:9", true, "127.0.0.1", 7},
      {"rtmp://127.0.0.1:65536", false, "", 0},
      {"rtmp://127.0.0.1:4294967297", false, "", 0},
      {"rtmp://127.0.0.1/live", false, "", 0},
      {"127.0.0.1:1935", false, "", 0},
      {"", false, "", 0},
  };
  for (const UrlCase& c : cases) {
    char address[260] = "untouched";
    unsigned short port = 12345;
    bool ok = CTestClient::ParseUrl(c.url, address, sizeof(address), &port);
    EXPECT_EQ(c.ok, ok) << c.url;
    // Outputs are compared only when both sides agree on success, so rows that expect failure put
    // no rule on what a failed parse leaves in the buffers.
    if (c.ok && ok) {
      EXPECT_STREQ(c.address, address) << c.url;
      EXPECT_EQ(c.port, port) << c.url;
    }
  }
}

// An 8-byte buffer holds 7 characters plus the terminator: "1234567" fits, but "12345678" makes
// the parse fail rather than truncate.
TEST(TestClientParseUrl, RejectsAnAddressThatDoesNotFit) {
  char address[8];
  unsigned short port = 0;
  EXPECT_TRUE(CTestClient::ParseUrl("t://1234567:1", address, sizeof(address), &port));
  EXPECT_FALSE(CTestClient::ParseUrl("t://12345678:1", address, sizeof(address), &port));
}

// ParseUrlEx is stricter than ParseUrl: the port must be 1 to 65535 and end at '/', '?', '#' or
// the end, so ":0", ":" and "80x" fail. A bracketed IPv6 host comes back without its brackets and
// sets the flag. An empty host, a user part with '@' or an unclosed bracket fails.
TEST(TestClientParseUrlEx, TakesNamesAndBracketedIpv6) {
  struct Case {
    const char* url;
    bool ok;
    const char* host;
    unsigned short port;
    bool bracketed;
  } cases[] = {
      {"rtmp://localhost:1935/live/cam1", true, "localhost", 1935, false},
      {"tcp://127.0.0.1:80", true, "127.0.0.1", 80, false},
      {"rtmps://[::1]:443/app/key?a=b", true, "::1", 443, true},
      {"x://[fe80::1%25eth0]:9", true, "fe80::1%25eth0", 9, true},
      {"t://name.invalid:65535?q", true, "name.invalid", 65535, false},
      {"t://name.invalid:7#f", true, "name.invalid", 7, false},
      {"rtmp://localhost/live", false, "", 0, false},  // no port
      {"rtmp://localhost:/live", false, "", 0, false},
      {"rtmp://localhost:0/live", false, "", 0, false},
      {"rtmp://localhost:65536/live", false, "", 0, false},
      {"rtmp://localhost:80x/live", false, "", 0, false},
      {"rtmp://[::1/live", false, "", 0, false},
      {"rtmp://[::1]/live", false, "", 0, false},
      {"rtmp://[]:80/live", false, "", 0, false},
      {"rtmp://:80/live", false, "", 0, false},
      {"rtmp://user@host:80/live", false, "", 0, false},
      {"localhost:80", false, "", 0, false},
  };
  for (const auto& c : cases) {
    char host[260] = "untouched";
    unsigned short port = 12345;
    bool bracketed = false;
    const bool ok = CTestClient::ParseUrlEx(c.url, host, sizeof(host), &port, &bracketed);
    EXPECT_EQ(c.ok, ok) << c.url;
    if (c.ok && ok) {
      EXPECT_STREQ(c.host, host) << c.url;
      EXPECT_EQ(c.port, port) << c.url;
      EXPECT_EQ(c.bracketed, bracketed) << c.url;
    }
  }
  // The same fit rule as ParseUrl: 7 characters plus the terminator in 8 bytes.
  char small[8];
  unsigned short port = 0;
  bool bracketed = false;
  EXPECT_TRUE(CTestClient::ParseUrlEx("t://1234567:1", small, sizeof(small), &port, &bracketed));
  EXPECT_FALSE(CTestClient::ParseUrlEx("t://12345678:1", small, sizeof(small), &port, &bracketed));
}

// The system's lookup cannot be interrupted: a test whose limit ends during a
// slow lookup returns 0 at its limit and leaves the lookup behind.
TEST(TestClientLookup, SlowLookupIsAbandonedAtTheLimit) {
  tvktest::NetworkScope network;
  tvktest::LoopbackListener listener;
  ASSERT_TRUE(listener.IsOpen());
  const unsigned long kLookupDelayMs = 10000;
  // 10 s is far beyond both the 100 ms limit and the 5 s hang guard, so a test that waited for the
  // lookup would fail the guard.
  TvkSetLookupTestDelay(kLookupDelayMs);
  const std::string url = "tcp://localhost:" + std::to_string(listener.Port());
  TestConnectOptions options;
  // The two-argument Test rejects "localhost" (the HostName case below gives 0); with classicUrl
  // false, the same kind of URL is connected once the delay is gone.
  options.classicUrl = false;
  options.timeoutMs = 100;
  // Three rounds leave three slow lookups behind. The client is scoped inside the timed block, so
  // its destructor is timed too and must not wait for its lookup.
  for (int i = 0; i < 3; ++i) {
    const auto start = std::chrono::steady_clock::now();
    {
      CTestClient client;
      EXPECT_EQ(0, client.Test(url.c_str(), options));
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    // A hang guard far below the lookup's delay, not a timing figure.
    EXPECT_LT(ms, static_cast<long long>(kLookupDelayMs / 2));
  }
  TvkSetLookupTestDelay(0);
  // Without the delay the same name is found and connected to.
  options.timeoutMs = 20000;
  CTestClient client;
  EXPECT_EQ(1, client.Test(url.c_str(), options));
}

// The url callback receives three ports: the listener's, an unused loopback port that refuses, and
// the stalled endpoint's, and it builds the case's URL from one of them.
struct ConnectTestCase {
  const char* name;
  std::function<std::string(unsigned short listening, unsigned short refusing,
                            unsigned short stalled)>
      url;
  unsigned long timeoutMs;
  bool acceptAndClose;  // the server accepts and closes at once
  int expected;
};

class TestClientTest : public ::testing::TestWithParam<ConnectTestCase> {
 protected:
  tvktest::NetworkScope network_;
};

std::string At(unsigned short port, const char* rest = "/live") {
  return "rtmp://127.0.0.1:" + std::to_string(port) + rest;
}

TEST_P(TestClientTest, AnswersWhetherTheConnectionOpens) {
  const ConnectTestCase& param = GetParam();
  tvktest::LoopbackListener listener;
  tvktest::StalledEndpoint stalled;
  ASSERT_TRUE(listener.IsOpen());
  ASSERT_TRUE(stalled.IsOpen());
  std::thread server;
  // The server thread accepts one connection and closes it at once. AcceptedThenClosed still
  // expects 1, because the connection did open.
  if (param.acceptAndClose) {
    server = std::thread([&] {
      auto peer = listener.Accept();
      if (peer) {
        peer->Close();
      }
    });
  }
  std::string url = param.url(listener.Port(), tvktest::UnusedLoopbackPort(), stalled.Port());
  CTestClient client;
  EXPECT_EQ(param.expected, client.Test(url.c_str(), param.timeoutMs)) << url;
  // Joined only when started; destroying a joinable std::thread calls std::terminate.
  if (server.joinable()) {
    server.join();
  }
}

// Refusals end the wait long before these limits; only a stalled peer or a
// limit of 0 runs into the time limit.
INSTANTIATE_TEST_SUITE_P(
    Cases, TestClientTest,
    ::testing::Values(
        ConnectTestCase{"Listening", [](auto l, auto, auto) { return At(l); }, 20000, false, 1},
        ConnectTestCase{"NoTimeLimit", [](auto l, auto, auto) { return At(l); }, 0xFFFFFFFFul,
                        false, 1},
        ConnectTestCase{"AcceptedThenClosed", [](auto l, auto, auto) { return At(l); }, 20000, true,
                        1},
        ConnectTestCase{"Refused", [](auto, auto r, auto) { return At(r); }, 0xFFFFFFFFul, false,
                        0},
        ConnectTestCase{"StalledTimesOut", [](auto, auto, auto s) { return At(s); }, 300, false, 0},
        ConnectTestCase{"ZeroLimit", [](auto, auto, auto s) { return At(s); }, 0, false, 0},
        ConnectTestCase{"NoPort",
                        [](auto, auto, auto) { return std::string("rtmp://127.0.0.1/live"); },
                        20000, false, 0},
        ConnectTestCase{"NoSlashes",
                        [](auto l, auto, auto) { return "127.0.0.1:" + std::to_string(l); }, 20000,
                        false, 0},
        ConnectTestCase{
            "HostName",
            [](auto l, auto, auto) { return "rtmp://localhost:" + std::to_string(l) + "/live"; },
            20000, false, 0},
        ConnectTestCase{"PortTooLarge",
                        [](auto, auto, auto) { return std::string("rtmp://127.0.0.1:70000/live"); },
                        20000, false, 0},
        ConnectTestCase{"LongestUrl",
                        [](auto l, auto, auto) {
                          // Pads the URL to exactly 259 characters, which still connects; the
                          // 260-character URL below gives 0.
                          std::string url = At(l, "/");
                          return url + std::string(259 - url.size(), 'a');
                        },
                        20000, false, 1},
        ConnectTestCase{"UrlTooLong",
                        [](auto l, auto, auto) {
                          std::string url = At(l, "/");
                          return url + std::string(260 - url.size(), 'a');
                        },
                        20000, false, 0}),
    [](const ::testing::TestParamInfo<ConnectTestCase>& info) {
      // The name becomes the test's suffix, and gtest allows only letters, digits and underscores
      // there.
      return std::string(info.param.name);
    });

TEST(TestClientNullUrl, GivesZero) {
  CTestClient client;
  // A null URL gives 0 rather than being read.
  EXPECT_EQ(0, client.Test(nullptr, 1000));
}

// One object, one test; a second object afterwards works the same way.
TEST(TestClientLifetime, OutcomeAfterTheLimitTouchesNothingFreed) {
  tvktest::NetworkScope network;
  tvktest::LoopbackListener listener;
  // Passes if nothing crashes. Twenty create-test-destroy rounds give a connect that completes
  // after Test has returned many chances to land after its object is gone.
  for (int i = 0; i < 20; ++i) {
    CTestClient client;
    // A limit of 0 lets the connect complete after the wait has ended.
    client.Test(At(listener.Port()).c_str(), 0);
  }
}

}  // namespace
