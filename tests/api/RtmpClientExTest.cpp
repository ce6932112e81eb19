// The extended create through the public header: host names looked up on
// every attempt, IPv6 literals, options records of any size, the failure
// reason readable through the statistics, and the classic URL form as its
// all-defaults case.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <mutex>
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

// Lines of the library's log while in scope (process-wide callback).
class LogLines {
 public:
  LogLines() { TVK_SetLogCallback(&LogLines::Take, this); }
  ~LogLines() { TVK_SetLogCallback(nullptr, nullptr); }
  std::string Text() {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
  }

 private:
  static void Take(const char* text, void* user) {
    LogLines* self = static_cast<LogLines*>(user);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->text_ += text;
  }
  std::mutex mutex_;
  std::string text_;
};

// A refused create says why: the extended one in the record its options
// point at (the code and a text naming the part at fault), and in the log.
TEST_F(RtmpClientEx, RefusedCreatesSayWhy) {
  const std::string port = PortText();
  unsigned features = 0;
  ASSERT_EQ(TVK_GetFeatures(&features), 1);
  const bool tls = (features & TVK_FEATURE_TLS) != 0;
  const std::string longUser(300, 'u');
  struct Case {
    std::string url;
    int certPolicy;
    const char* caFile;
    const char* user;
    unsigned jitter;
    int code;
    const char* says;  // a part of the record's text
  };
  const Case cases[] = {
      {"http://127.0.0.1:" + port + "/live/cam1", 0, nullptr, nullptr, 0, TVK_RTMP_CREATE_SCHEME,
       "rtmp://"},
      {" rtmp://127.0.0.1:" + port + "/live/cam1", 0, nullptr, nullptr, 0, TVK_RTMP_CREATE_URL,
       "blank"},
      {"rtmp://127.0.0.1:84971/live/cam1", 0, nullptr, nullptr, 0, TVK_RTMP_CREATE_PORT, "65535"},
      {"rtmp://127.0.0.1:0/live/cam1", 0, nullptr, nullptr, 0, TVK_RTMP_CREATE_PORT, "port"},
      {"rtmp://127.0.0.1:" + port + "/live", 0, nullptr, nullptr, 0, TVK_RTMP_CREATE_URL,
       "stream name"},
      {"rtmp://[::1/live/cam1", 0, nullptr, nullptr, 0, TVK_RTMP_CREATE_URL, "host"},
      {"rtmp://bad host/live/cam1", 0, nullptr, nullptr, 0, TVK_RTMP_CREATE_URL, "host"},
      {"", 0, nullptr, nullptr, 0, TVK_RTMP_CREATE_SCHEME, "rtmp://"},
      {server_.Url("live/cam1"), 7, nullptr, nullptr, 0, TVK_RTMP_CREATE_OPTION, "certPolicy"},
      {server_.Url("live/cam1"), 0, nullptr, nullptr, 101, TVK_RTMP_CREATE_OPTION,
       "reconnectJitterPercent"},
      {server_.Url("live/cam1"), 0, nullptr, longUser.c_str(), 0, TVK_RTMP_CREATE_OPTION, "user"},
      {"rtmps://127.0.0.1:" + port + "/live/cam1", TVK_CERT_VERIFY_CA_FILE,
       "/nonexistent/ca.pem", nullptr, 0,
       tls ? TVK_RTMP_CREATE_TLS_SETUP : TVK_RTMP_CREATE_NO_TLS,
       tls ? "/nonexistent/ca.pem" : "TLS"},
  };
  LogLines log;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    TVK_RTMP_CREATE_ERROR error;
    std::memset(&error, 0x5A, sizeof error);
    error.cbSize = sizeof error;
    TVK_RTMP_OPTIONS options = Defaults();
    options.certPolicy = c.certPolicy;
    options.caFile = c.caFile;
    options.user = c.user;
    options.reconnectJitterPercent = c.jitter;
    options.error = &error;
    EXPECT_EQ(CreateEx(c.url, &options), nullptr);
    EXPECT_EQ(error.code, c.code);
    ASSERT_NE(std::memchr(error.text, '\0', sizeof error.text), nullptr);
    EXPECT_NE(std::string(error.text).find(c.says), std::string::npos) << error.text;
    EXPECT_NE(log.Text().find(std::string("RTMP client refused: ") + error.text),
              std::string::npos);
  }
  EXPECT_EQ(TVK_CreateRTMPClientEx(nullptr, nullptr, RtmpEventLog::Callback, &events_), nullptr);
  TVK_RTMP_OPTIONS zeroSize = Defaults();
  zeroSize.cbSize = 0;
  EXPECT_EQ(CreateEx(server_.Url("live/cam1"), &zeroSize), nullptr);
  // A record shorter than its text is filled as far as its cbSize reaches.
  TVK_RTMP_CREATE_ERROR small;
  std::memset(&small, 0x5A, sizeof small);
  small.cbSize = offsetof(TVK_RTMP_CREATE_ERROR, text) + 4;
  TVK_RTMP_OPTIONS options = Defaults();
  options.error = &small;
  EXPECT_EQ(CreateEx("http://127.0.0.1:1/live/cam1", &options), nullptr);
  EXPECT_EQ(small.code, TVK_RTMP_CREATE_SCHEME);
  EXPECT_EQ(small.text[4], 0x5A);
  Sleep(kQuietWait / 2);
  EXPECT_TRUE(events_.Codes().empty()) << EventCodesText(events_.Codes());
  EXPECT_EQ(server_.SessionCount(), 0);

  // A create that succeeds says so: code 0.
  TVK_RTMP_CREATE_ERROR fine;
  std::memset(&fine, 0x5A, sizeof fine);
  fine.cbSize = sizeof fine;
  options = Defaults();
  options.error = &fine;
  EXPECT_NE(CreateEx(server_.Url("live/cam1"), &options), nullptr);
  EXPECT_EQ(fine.code, TVK_RTMP_CREATE_OK);
  EXPECT_EQ(fine.text[0], '\0');
}

// The classic create takes rtmp:// (not rtmps://: it has no TLS) with a dotted IPv4 address
// and a port of 1-65535 only; what it refuses it logs. 84971 once went to
// 84971 - 65536.
TEST_F(RtmpClientEx, ClassicCreateLogsWhyItRefused) {
  const std::string port = PortText();
  const std::string wrapped = std::to_string(server_.Port() + 65536);
  struct Case {
    std::string url;
    const char* says;
  };
  const Case cases[] = {
      {"rtmp://127.0.0.1:" + wrapped + "/live/cam1", "port must be a number from 1 to 65535"},
      {"http://127.0.0.1:" + port + "/live/cam1", "must begin with rtmp:// or rtmps://"},
      {"rtmps://127.0.0.1:" + port + "/live/cam1", "rtmps:// needs TVK_CreateRTMPClientEx"},
      {" rtmp://127.0.0.1:" + port + "/live/cam1", "begins with a blank"},
      {"rtmp://localhost:" + port + "/live/cam1", "dotted IPv4 address"},
      {"rtmp://127.0.0.1/live/cam1", "needs a port"},
  };
  LogLines log;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(TVK_CreateRTMPClient(c.url.c_str(), nullptr, nullptr, 0, RtmpEventLog::Callback,
                                   &events_),
              nullptr);
    EXPECT_NE(log.Text().find(c.says), std::string::npos) << log.Text();
  }
  Sleep(kQuietWait / 2);
  EXPECT_EQ(server_.SessionCount(), 0);
  EXPECT_TRUE(events_.Codes().empty()) << EventCodesText(events_.Codes());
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
