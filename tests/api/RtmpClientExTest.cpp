// The extended create through the public header: host names looked up on
// every attempt, IPv6 literals, options records of any size, the failure
// reason readable through the statistics, and the classic URL form as its
// all-defaults case.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/Loopback.h"
#include "support/RtmpClientFixture.h"

namespace tvktest {
namespace {

class RtmpClientEx : public RtmpScriptedTest {
 protected:
  std::string PortText() const { return std::to_string(server_.Port()); }
};

// The classic URL with a zeroed record, no record at all, or a record from an
// older, shorter header publishes exactly as the classic create does.
TEST_F(RtmpClientEx, ClassicUrlPublishesWithAnyDefaultRecord) {
  TVK_RTMP_OPTIONS full = Defaults();
  TVK_RTMP_OPTIONS shortRecord = Defaults();
  shortRecord.cbSize = sizeof(unsigned int);
  shortRecord.certPolicy = 99;  // beyond cbSize: never read
  const TVK_RTMP_OPTIONS* records[] = {&full, nullptr, &shortRecord};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    void* h = CreateEx(server_.Url("live/cam" + std::to_string(i)), records[i]);
    ASSERT_NE(h, nullptr);
    ConfigureAudioVideo(h);
    ASSERT_TRUE(StartPublishing(h, i));
    const TVK_RTMP_STATS stats = ReadStats(h);
    EXPECT_EQ(stats.state, TVK_RTMP_STATE_PUBLISHING);
    EXPECT_EQ(stats.lastError, TVK_RTMP_ERROR_NONE);
    client_.reset();
    EXPECT_EQ(events_.Count(TVK_EVENT_CONNECT_FAILED), 0);
  }
}

// A name is looked up on the worker, and the session runs as with an address.
TEST_F(RtmpClientEx, HostNamePublishes) {
  void* h = CreateEx("rtmp://localhost:" + PortText() + "/live/cam1", nullptr);
  ASSERT_NE(h, nullptr);
  ConfigureAudioVideo(h);
  ASSERT_TRUE(StartPublishing(h));
  RtmpMessage connect;
  ASSERT_TRUE(server_.WaitForCommand(0, "connect", kStepWait, &connect));
  EXPECT_EQ(events_.Count(TVK_EVENT_CONNECT_FAILED), 0);
  EXPECT_EQ(events_.Count(TVK_EVENT_CONNECTED), 1);
}

// A name that does not resolve gives the connect-failure event (never a null
// handle, a crash or a hang) with the reason readable; with auto-reconnect on,
// each attempt looks the name up again and fails again.
TEST_F(RtmpClientEx, NameThatDoesNotResolveFailsEveryAttempt) {
  TVK_RTMP_OPTIONS options = Defaults();
  options.reconnectWaitMs = 50;
  void* h = CreateEx("rtmp://no-such-host.invalid:" + PortText() + "/live/cam1", &options);
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(events_.WaitForCount(TVK_EVENT_CONNECT_FAILED, 3, kStepWait))
      << EventCodesText(events_.Codes());
  const TVK_RTMP_STATS stats = ReadStats(h);
  EXPECT_EQ(stats.lastError, TVK_RTMP_ERROR_RESOLVE);
  EXPECT_NE(stats.lastSystemError, 0);
  EXPECT_NE(std::string(stats.lastErrorText).find("no-such-host.invalid"), std::string::npos)
      << stats.lastErrorText;
  client_.reset();
  EXPECT_EQ(events_.Count(TVK_EVENT_CONNECTED), 0);
  EXPECT_EQ(server_.SessionCount(), 0);
}

// The scripted server listens on 127.0.0.1 only: [::1] goes through the IPv6
// socket path and is refused, with the address in the reason.
TEST_F(RtmpClientEx, Ipv6LiteralIsTriedAndItsRefusalReported) {
  void* h = CreateEx("rtmp://[::1]:" + PortText() + "/live/cam1", nullptr);
  if (h == nullptr) {
    GTEST_SKIP() << "no IPv6 socket on this system";
  }
  ASSERT_TRUE(events_.WaitForCount(TVK_EVENT_CONNECT_FAILED, 1, kStepWait));
  const TVK_RTMP_STATS stats = ReadStats(h);
  EXPECT_EQ(stats.lastError, TVK_RTMP_ERROR_CONNECT);
  EXPECT_NE(stats.lastSystemError, 0);
  EXPECT_NE(std::string(stats.lastErrorText).find("[::1]:" + PortText()), std::string::npos)
      << stats.lastErrorText;
  EXPECT_EQ(server_.SessionCount(), 0);
}

// The connect time limit ends an attempt that gets no answer: the peer's
// accept queue is full, so its connects stay pending (the system's own limit
// is minutes). With auto-reconnect on every attempt runs into the limit again.
// By name, the attempt starts from the lookup's request on the worker
// (localhost may also give ::1, refused at once, so only the events count).
TEST_F(RtmpClientEx, ConnectTimeLimitEndsAnAttemptWithoutAnswer) {
  StalledEndpoint stalled;
  ASSERT_TRUE(stalled.IsOpen());
  const std::string port = std::to_string(stalled.Port());
  const struct {
    std::string url;
    bool reasonKnown;
  } cases[] = {{"rtmp://127.0.0.1:" + port + "/live/cam1", true},
               {"rtmp://localhost:" + port + "/live/cam1", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    events_.Clear();
    TVK_RTMP_OPTIONS options = Defaults();
    options.connectTimeoutMs = 200;
    options.reconnectWaitMs = 50;
    void* h = CreateEx(c.url, &options);
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(events_.WaitForCount(TVK_EVENT_CONNECT_FAILED, 2, kStepWait))
        << EventCodesText(events_.Codes());
    const TVK_RTMP_STATS stats = ReadStats(h);
    EXPECT_EQ(stats.lastError, TVK_RTMP_ERROR_CONNECT);
    if (c.reasonKnown) {
      EXPECT_EQ(stats.lastSystemError, 10060);  // WSAETIMEDOUT
      EXPECT_EQ(std::string(stats.lastErrorText),
                "TCP connect to 127.0.0.1:" + port +
                    ": no answer within 200 ms (firewall, or wrong port?)");
    }
    client_.reset();
    EXPECT_EQ(events_.Count(TVK_EVENT_CONNECTED), 0);
  }
}

TEST_F(RtmpClientEx, UnusableUrlsAndRecordsAreRefused) {
  const std::string port = PortText();
  const std::string urls[] = {"http://127.0.0.1:" + port + "/live/cam1",
                              "rtmp://127.0.0.1:" + port + "/live",
                              "rtmp://127.0.0.1:0/live/cam1",
                              "rtmp://[::1/live/cam1",
                              "rtmp://bad host/live/cam1",
                              ""};
  for (const std::string& url : urls) {
    EXPECT_EQ(CreateEx(url, nullptr), nullptr) << url;
  }
  EXPECT_EQ(TVK_CreateRTMPClientEx(nullptr, nullptr, RtmpEventLog::Callback, &events_), nullptr);
  TVK_RTMP_OPTIONS zeroSize = Defaults();
  zeroSize.cbSize = 0;
  EXPECT_EQ(CreateEx(server_.Url("live/cam1"), &zeroSize), nullptr);
  Sleep(kQuietWait / 2);
  EXPECT_TRUE(events_.Codes().empty()) << EventCodesText(events_.Codes());
  EXPECT_EQ(server_.SessionCount(), 0);
}

TEST_F(RtmpClientEx, StatisticsRefuseNullHandlesAndRecordsWithoutSize) {
  TVK_RTMP_STATS stats;
  std::memset(&stats, 0, sizeof stats);
  stats.cbSize = sizeof stats;
  EXPECT_EQ(TVK_GetRTMPStats(nullptr, &stats), 0);
  void* h = CreateEx(server_.Url("live/cam1"), nullptr);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(TVK_GetRTMPStats(h, nullptr), 0);
  stats.cbSize = 0;
  EXPECT_EQ(TVK_GetRTMPStats(h, &stats), 0);
  // A shorter record is filled only as far as its size reaches.
  unsigned char bytes[sizeof(TVK_RTMP_STATS) + 8];
  std::memset(bytes, 0xCD, sizeof bytes);
  const unsigned int shortSize = 8;
  std::memcpy(bytes, &shortSize, sizeof shortSize);
  EXPECT_EQ(TVK_GetRTMPStats(h, reinterpret_cast<TVK_RTMP_STATS*>(bytes)), 1);
  for (size_t i = shortSize; i < sizeof bytes; ++i) ASSERT_EQ(bytes[i], 0xCD) << i;
}

}  // namespace
}  // namespace tvktest
