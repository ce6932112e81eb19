// The time limit of a connection attempt (connectTimeoutMs, or its default)
// covers every stage up to "publish start": a peer that stops answering in
// any of them ends the attempt with that stage's reason, and with
// auto-reconnect on the next attempt follows. Through the public header.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/Loopback.h"
#include "support/RtmpClientFixture.h"
#include "support/TlsScriptServer.h"

namespace tvktest {
namespace {

using Session = RtmpScriptServer::Session;

class RtmpAttemptLimit : public RtmpScriptedTest {
 protected:
  void* CreateWithLimit(const std::string& url, unsigned timeoutMs, int reconnectMs) {
    TVK_RTMP_OPTIONS options = Defaults();
    options.connectTimeoutMs = timeoutMs;
    options.reconnectWaitMs = reconnectMs;
    options.certPolicy = TVK_CERT_NO_VERIFY;
    return CreateEx(url, &options);
  }
};

// A peer that stops answering in one stage: the attempt ends at the limit with
// the stage in the reason, and the next attempt (auto-reconnect on) stops
// there again. Stages after the TCP connect raise CONNECTED first.
TEST_F(RtmpAttemptLimit, EndsAnAttemptStalledInAnyStage) {
  StalledEndpoint stalled;       // TCP: SYNs dropped
  LoopbackListener neverServed;  // RTMP handshake: TCP accepted by the system, no one reads
  ASSERT_TRUE(stalled.IsOpen());
  ASSERT_TRUE(neverServed.IsOpen());
  TlsScriptServer tlsHello;       // TLS: the client hello gets no answer
  TlsScriptServer tlsThenSilent;  // RTMP handshake over TLS: the handshake done, then nothing
  const bool tls = TlsScriptServer::IsAvailable();
  if (tls) {
    ASSERT_TRUE(tlsHello.Start(TlsScriptServer::kStallAfterHello, 0));
    ASSERT_TRUE(tlsThenSilent.Start(TlsScriptServer::kStallAfterHandshake, 0));
  }
  // Answers everything but the command named in `ignored`.
  auto ignoring = [](const char* ignored) {
    return [ignored](Session& s, const RtmpMessage& m) {
      if (!m.IsCommand(ignored)) RtmpScriptServer::AcceptPublish(s, m);
    };
  };
  const std::string rtmpServer = server_.Url("live/cam");
  const std::string port = std::to_string(server_.Port());
  const struct {
    const char* name;
    std::string url;
    RtmpScriptServer::Handler handler;  // for the scripted server
    int reason;
    std::string text;
    bool connects;
  } cases[] = {
      {"tcp", "rtmp://127.0.0.1:" + std::to_string(stalled.Port()) + "/live/cam", nullptr,
       TVK_RTMP_ERROR_CONNECT,
       "TCP connect to 127.0.0.1:" + std::to_string(stalled.Port()) + ": no answer within 300 ms",
       false},
      {"tls", tlsHello.Url("live/cam"), nullptr, TVK_RTMP_ERROR_TLS_HANDSHAKE,
       "TLS handshake with 127.0.0.1:" + std::to_string(tlsHello.Port()) +
           ": no answer within 300 ms (not a TLS port?",
       false},
      {"handshake", "rtmp://127.0.0.1:" + std::to_string(neverServed.Port()) + "/live/cam", nullptr,
       TVK_RTMP_ERROR_PROTOCOL,
       "RTMP handshake with 127.0.0.1:" + std::to_string(neverServed.Port()) +
           ": no answer within 300 ms (not an RTMP server?)",
       true},
      {"handshakeAfterTls", tlsThenSilent.Url("live/cam"), nullptr, TVK_RTMP_ERROR_PROTOCOL,
       "RTMP handshake with 127.0.0.1:" + std::to_string(tlsThenSilent.Port()) +
           ": no answer within 300 ms",
       true},
      {"connect", rtmpServer, ignoring("connect"), TVK_RTMP_ERROR_PROTOCOL,
       "connect command to 127.0.0.1:" + port + ": no answer within 300 ms", true},
      {"publish", rtmpServer, ignoring("publish"), TVK_RTMP_ERROR_PROTOCOL,
       "publish to 127.0.0.1:" + port + ": no answer within 300 ms", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!tls && c.url.compare(0, 6, "rtmps:") == 0) continue;
    if (c.handler) server_.SetHandler(c.handler);
    events_.Clear();
    void* h = CreateWithLimit(c.url, 300, 50);
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(events_.WaitForCount(TVK_EVENT_CONNECT_FAILED, 2, kStepWait))
        << EventCodesText(events_.Codes());
    const TVK_RTMP_STATS stats = ReadStats(h);
    client_.reset();
    EXPECT_EQ(stats.lastError, c.reason) << stats.lastErrorText;
    EXPECT_EQ(stats.lastSystemError, 10060);  // WSAETIMEDOUT
    EXPECT_EQ(std::string(stats.lastErrorText).find(c.text), 0u) << stats.lastErrorText;
    EXPECT_EQ(events_.Count(TVK_EVENT_CONNECTED) > 0, c.connects);
    EXPECT_EQ(events_.Count(TVK_EVENT_DISCONNECTED), 0);
    EXPECT_EQ(events_.Count(TVK_EVENT_DISCONNECTED_ERROR), 0);
  }
}

// With no limit given (the classic create, or 0 in the options) an attempt
// still ends: at the default of 10 seconds.
TEST_F(RtmpAttemptLimit, DefaultLimitEndsAnAttemptThatNeverAnswers) {
  LoopbackListener neverServed;
  ASSERT_TRUE(neverServed.IsOpen());
  const std::string url = "rtmp://127.0.0.1:" + std::to_string(neverServed.Port()) + "/live/cam";
  void* h =
      TVK_CreateRTMPClient(url.c_str(), nullptr, nullptr, 0, RtmpEventLog::Callback, &events_);
  client_.reset(h);
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(events_.WaitForCount(TVK_EVENT_CONNECT_FAILED, 1, 10000 + kStepWait))
      << EventCodesText(events_.Codes());
  const TVK_RTMP_STATS stats = ReadStats(h);
  EXPECT_EQ(stats.lastError, TVK_RTMP_ERROR_PROTOCOL);
  EXPECT_NE(std::string(stats.lastErrorText).find("no answer within 10000 ms"), std::string::npos)
      << stats.lastErrorText;
}

// A server that accepts the publish in time: the limit is void from then on,
// and the session outlives it.
TEST_F(RtmpAttemptLimit, PublishingOutlivesTheLimit) {
  void* h = CreateWithLimit(server_.Url("live/cam"), 300, -1);
  ASSERT_NE(h, nullptr);
  ConfigureAudioVideo(h);
  ASSERT_TRUE(StartPublishing(h));
  Sleep(kQuietWait);
  EXPECT_EQ(WriteVideo(h, SyntheticKeyFrame(1), true), 1);
  EXPECT_EQ(ReadStats(h).state, TVK_RTMP_STATE_PUBLISHING);
  EXPECT_EQ(events_.Count(TVK_EVENT_CONNECT_FAILED), 0);
  EXPECT_EQ(ReadStats(h).lastError, TVK_RTMP_ERROR_NONE);
}

}  // namespace
}  // namespace tvktest
