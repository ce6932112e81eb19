// The connector with a hand-moved clock: the attempt's time limit, the
// addresses in turn with their shares of it, the text naming what was tried,
// and the reconnect waits (growth, the attempt limit, the host's wake-up).
#include "rtmp/RtmpConnector.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Platform.h"

namespace {

uint64_t g_nowMs = 0;
uint64_t FakeClock() { return g_nowMs; }

CAddressResolver::Result Addresses(int count) {
  CAddressResolver::Result r;
  r.error = 0;
  r.count = count;
  for (int i = 0; i < count; ++i) {
    r.addresses[i] = CSocketAddress::FromIpv4(htonl(0x7F000001u + static_cast<unsigned>(i)), 1935);
  }
  return r;
}

class RtmpConnectorTest : public ::testing::Test {
 protected:
  RtmpConnectorTest() : connector_(FakeClock, 7) { g_nowMs = 100000; }
  CRtmpConnector connector_;
};

// Each address but the last gets the time left divided among those still
// to come and itself; the last has the rest of the limit alone.
TEST_F(RtmpConnectorTest, AddressesShareTheAttemptsLimit) {
  connector_.Configure(9000, ReconnectPolicy());
  connector_.SetTarget(false, Addresses(3));
  const unsigned first = connector_.StartAttempt();
  EXPECT_TRUE(connector_.IsActive());
  EXPECT_EQ(connector_.TimeLeftMs(), 9000u);

  struct Step {
    uint64_t elapsedMs;  // before taking the address
    bool share;
    unsigned shareMs;
    const char* text;
  } steps[] = {{0, true, 3000, "127.0.0.1:1935"},
               {3000, true, 3000, "127.0.0.2:1935"},
               {3000, false, 0, "127.0.0.3:1935"}};
  connector_.RestartAddresses();
  char text[64];
  connector_.DescribeTarget("host", false, text, sizeof text);
  EXPECT_STREQ(text, "?");
  for (const Step& step : steps) {
    SCOPED_TRACE(step.text);
    g_nowMs += step.elapsedMs;
    CSocketAddress address;
    ASSERT_TRUE(connector_.NextAddress(&address));
    unsigned shareMs = 0;
    EXPECT_EQ(connector_.TakeShare(&shareMs), step.share);
    EXPECT_EQ(shareMs, step.shareMs);
    connector_.DescribeTarget("host", false, text, sizeof text);
    EXPECT_STREQ(text, step.text);
    address.ToText(text, sizeof text);
    EXPECT_STREQ(text, step.text);
  }
  CSocketAddress none;
  EXPECT_FALSE(connector_.NextAddress(&none));
  EXPECT_EQ(connector_.TimeLeftMs(), 3000u);
  g_nowMs += 5000;
  EXPECT_EQ(connector_.TimeLeftMs(), 0u);
  // While the lookup runs, the host name is what is being tried.
  connector_.DescribeTarget("media.example", true, text, sizeof text);
  EXPECT_STREQ(text, "media.example");

  // A new attempt has a new number and a whole limit; a lookup's result
  // replaces the addresses.
  EXPECT_EQ(connector_.StartAttempt(), first + 1);
  EXPECT_EQ(connector_.TimeLeftMs(), 9000u);
  connector_.TakeAddresses(Addresses(1));
  CSocketAddress address;
  ASSERT_TRUE(connector_.NextAddress(&address));
  unsigned shareMs = 0;
  EXPECT_FALSE(connector_.TakeShare(&shareMs));
  EXPECT_FALSE(connector_.NextAddress(&address));
}

// A target by name keeps the addresses of the last lookup for the failure
// text; a literal target replaces them.
TEST_F(RtmpConnectorTest, TargetByNameOrByAddress) {
  connector_.SetTarget(false, Addresses(2));
  EXPECT_FALSE(connector_.ResolvesByName());
  connector_.SetTarget(true, Addresses(0));
  EXPECT_TRUE(connector_.ResolvesByName());
  CSocketAddress address;
  EXPECT_TRUE(connector_.NextAddress(&address));
}

// The waits double up to the cap, give up after the attempt limit, and
// start again from the first wait once a connection publishes.
TEST_F(RtmpConnectorTest, WaitsGrowAndStopAtTheLimit) {
  ReconnectPolicy policy;
  policy.maxWaitMs = 1000;
  policy.maxAttempts = 4;
  connector_.Configure(10000, policy);
  const unsigned expected[] = {200, 400, 800, 1000};
  for (unsigned want : expected) {
    unsigned waitMs = 0;
    ASSERT_TRUE(connector_.BeginWait(200, &waitMs));
    EXPECT_EQ(waitMs, want);
    EXPECT_TRUE(connector_.IsWaiting());
    connector_.EndWait();
    connector_.CountReconnect();
    EXPECT_FALSE(connector_.IsWaiting());
  }
  unsigned waitMs = 0;
  EXPECT_FALSE(connector_.BeginWait(200, &waitMs));
  EXPECT_TRUE(connector_.IsStopped());
  EXPECT_FALSE(connector_.IsWaiting());
  EXPECT_EQ(connector_.Reconnects(), 4u);

  CRtmpConnector fresh(FakeClock, 7);
  fresh.Configure(10000, policy);
  ASSERT_TRUE(fresh.BeginWait(200, &waitMs));
  ASSERT_TRUE(fresh.BeginWait(200, &waitMs));
  EXPECT_EQ(waitMs, 400u);
  fresh.Published();
  ASSERT_TRUE(fresh.BeginWait(200, &waitMs));
  EXPECT_EQ(waitMs, 200u);
}

// The host's setting of the wait is a one-off signal: taken by one wait,
// whether it was given before that wait began or during it.
TEST_F(RtmpConnectorTest, WakeIsTakenOnce) {
  EXPECT_FALSE(connector_.TakeWake());
  connector_.Wake();
  connector_.Wake();
  EXPECT_TRUE(connector_.TakeWake());
  EXPECT_FALSE(connector_.TakeWake());
}

}  // namespace
