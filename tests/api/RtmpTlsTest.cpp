// RTMPS against a TLS server in the test process that does what real
// terminators do not on demand: a session that ends while its TCP connection
// stays open (close notification, fatal alert, corrupt record) is noticed as a
// close; a failed handshake is one failure with its own reason; an IP address
// is checked against the certificate's IP-address names and sent as no server
// name; and each side of a port mix-up names the stage that failed. Through
// the public header; Linux and wine.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "support/Loopback.h"
#include "support/RtmpClientFixture.h"
#include "support/TlsScriptServer.h"

namespace tvktest {
namespace {

class RtmpTls : public RtmpScriptedTest {
 protected:
  void SetUp() override {
    RtmpScriptedTest::SetUp();
    if (!TlsScriptServer::IsAvailable()) GTEST_SKIP() << "no TLS in this build";
    // The CA goes to a file of this test's own, as a host hands one over.
    caFile_ = "tvk-test-ca-" + std::to_string(GetCurrentThreadId()) + "-" +
              std::to_string(GetTickCount()) + ".pem";
    std::ofstream out(caFile_, std::ios::binary);
    out << kTestCaPem;
  }
  void TearDown() override {
    client_.reset();
    tls_.Stop();
    if (!caFile_.empty()) std::remove(caFile_.c_str());
    RtmpScriptedTest::TearDown();
  }

  void* CreateTls(const std::string& url, int policy, int reconnectMs = -1) {
    TVK_RTMP_OPTIONS options = Defaults();
    options.certPolicy = policy;
    options.caFile = caFile_.c_str();
    options.reconnectWaitMs = reconnectMs;
    return CreateEx(url, &options);
  }

  int Ends() const {
    return events_.Count(TVK_EVENT_DISCONNECTED) + events_.Count(TVK_EVENT_DISCONNECTED_ERROR);
  }

  TlsScriptServer tls_;
  std::string caFile_;
};

// The session breaks mid-publish while the server keeps TCP open: the client
// reports the end once, as for a TCP close (close notification) or reset
// (alert, corrupt record), refuses frames from then on, and reconnects when
// asked to, publishing again over a new session.
TEST_F(RtmpTls, SessionThatBreaksWhileTcpStaysOpenEndsTheConnection) {
  const struct {
    const char* name;
    TlsScriptServer::BreakKind how;
    TVK_EVENT event;
    const char* text;
  } cases[] = {
      {"closeNotify", TlsScriptServer::kCloseNotify, TVK_EVENT_DISCONNECTED,
       ": the server closed the connection"},
      {"fatalAlert", TlsScriptServer::kFatalAlert, TVK_EVENT_DISCONNECTED_ERROR,
       ": TLS session failed"},
      {"corruptRecord", TlsScriptServer::kCorruptRecord, TVK_EVENT_DISCONNECTED_ERROR,
       ": TLS session failed"},
  };
  ASSERT_TRUE(tls_.Start(TlsScriptServer::kRelay, server_.Port()));
  int session = 0;
  for (const auto& c : cases) {
    for (const bool reconnect : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (reconnect ? " reconnecting" : ""));
      events_.Clear();
      void* h = CreateTls(tls_.Url("live/cam"), TVK_CERT_VERIFY_CA_FILE, reconnect ? 50 : -1);
      ASSERT_NE(h, nullptr);
      ConfigureAudioVideo(h);
      ASSERT_TRUE(StartPublishing(h, session));
      const int breaks = tls_.Breaks();
      tls_.Break(c.how);
      ASSERT_TRUE(WaitUntil([&] { return Ends() > 0; }, kStepWait))
          << EventCodesText(events_.Codes());
      EXPECT_EQ(events_.Count(c.event), 1) << EventCodesText(events_.Codes());
      EXPECT_EQ(tls_.Breaks(), breaks + 1);
      if (!reconnect) {
        EXPECT_EQ(WriteVideo(h, SyntheticKeyFrame(1), true), 0);
        const TVK_RTMP_STATS stats = ReadStats(h);
        EXPECT_EQ(stats.lastError, TVK_RTMP_ERROR_CLOSED);
        EXPECT_EQ(stats.state, TVK_RTMP_STATE_IDLE);
        const std::string where = "publishing to 127.0.0.1:" + std::to_string(tls_.Port());
        EXPECT_EQ(std::string(stats.lastErrorText).find(where + c.text), 0u) << stats.lastErrorText;
        // Nothing more when the server drops the TCP connection as well,
        // shortly after the break.
        Sleep(kQuietWait);
        EXPECT_EQ(Ends(), 1) << EventCodesText(events_.Codes());
        EXPECT_EQ(events_.Count(TVK_EVENT_CONNECTED), 1) << EventCodesText(events_.Codes());
        ++session;
      } else {
        ++session;
        // A new TLS session and a new publish.
        ASSERT_TRUE(StartPublishing(h, session)) << EventCodesText(events_.Codes());
        EXPECT_EQ(events_.Count(TVK_EVENT_CONNECTED), 2);
        ++session;
      }
      client_.reset();
    }
  }
}

// A refused handshake is one failed attempt that keeps its own reason: the
// TCP connection goes with it, so the server's close that follows raises
// nothing. The client refuses the certificate, or the server the hello (its
// alert is the last thing it sends before it closes).
TEST_F(RtmpTls, FailedHandshakeRaisesOneFailureAndKeepsItsReason) {
  const struct {
    const char* name;
    TlsScriptServer::Mode mode;
    const char* certificate;
    int error;
    const char* text;
  } cases[] = {
      {"certificate", TlsScriptServer::kRelay, kTestServerDnsOnlyPem, TVK_RTMP_ERROR_TLS_NAME,
       "certificate is for another host name"},
      {"hello", TlsScriptServer::kRefuseHello, kTestServerAllNamesPem, TVK_RTMP_ERROR_TLS_HANDSHAKE,
       "TLS handshake failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TlsScriptServer tls;
    ASSERT_TRUE(tls.Start(c.mode, server_.Port(), c.certificate));
    events_.Clear();
    void* h = CreateTls(tls.Url("live/cam"), TVK_CERT_VERIFY_CA_FILE);
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(events_.WaitForCount(TVK_EVENT_CONNECT_FAILED, 1, kStepWait));
    Sleep(kQuietWait);  // the server has closed the connection meanwhile
    EXPECT_EQ(events_.Codes(), std::vector<int>({TVK_EVENT_CONNECT_FAILED}));
    const TVK_RTMP_STATS stats = ReadStats(h);
    EXPECT_EQ(stats.lastError, c.error) << stats.lastErrorText;
    EXPECT_EQ(
        std::string(stats.lastErrorText)
            .find("TLS handshake with 127.0.0.1:" + std::to_string(tls.Port()) + ": " + c.text),
        0u)
        << stats.lastErrorText;
    client_.reset();
  }
}

// An IP address as the host: the certificate must name it among its
// IP-address subjectAltNames (the DNS name alone does not do), and no server
// name goes out with it; a host name still goes out as the server name.
TEST_F(RtmpTls, IpAddressIsCheckedAgainstIpNamesAndSentAsNoServerName) {
  LoopbackListener probe6(1, true);
  const bool ipv6 = probe6.IsOpen();
  probe6.Close();
  const struct {
    const char* name;
    bool ipv6;
    const char* host;
    const char* certificate;
    int error;  // TVK_RTMP_ERROR_NONE: publishes
    const char* serverName;
  } cases[] = {
      {"ipv4", false, "127.0.0.1", kTestServerAllNamesPem, TVK_RTMP_ERROR_NONE, ""},
      {"ipv6", true, "[::1]", kTestServerAllNamesPem, TVK_RTMP_ERROR_NONE, ""},
      {"name", false, "localhost", kTestServerAllNamesPem, TVK_RTMP_ERROR_NONE, "localhost"},
      {"ipv4DnsOnly", false, "127.0.0.1", kTestServerDnsOnlyPem, TVK_RTMP_ERROR_TLS_NAME, ""},
      {"ipv6DnsOnly", true, "[::1]", kTestServerDnsOnlyPem, TVK_RTMP_ERROR_TLS_NAME, ""},
  };
  int session = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.ipv6 && !ipv6) continue;
    TlsScriptServer tls;
    ASSERT_TRUE(tls.Start(TlsScriptServer::kRelay, server_.Port(), c.certificate, kTestServerKeyPem,
                          c.ipv6));
    events_.Clear();
    const std::string url =
        std::string("rtmps://") + c.host + ":" + std::to_string(tls.Port()) + "/live/cam";
    void* h = CreateTls(url, TVK_CERT_VERIFY_CA_FILE);
    ASSERT_NE(h, nullptr);
    if (c.error == TVK_RTMP_ERROR_NONE) {
      ConfigureAudioVideo(h);
      ASSERT_TRUE(StartPublishing(h, session++)) << EventCodesText(events_.Codes());
      EXPECT_EQ(ReadStats(h).lastError, TVK_RTMP_ERROR_NONE);
    } else {
      ASSERT_TRUE(events_.WaitForCount(TVK_EVENT_CONNECT_FAILED, 1, kStepWait));
      const TVK_RTMP_STATS stats = ReadStats(h);
      EXPECT_EQ(stats.lastError, c.error) << stats.lastErrorText;
      EXPECT_NE(std::string(stats.lastErrorText).find("certificate is for another host name"),
                std::string::npos)
          << stats.lastErrorText;
    }
    client_.reset();
    ASSERT_GE(tls.Connections(), 1);
    EXPECT_EQ(tls.ServerName(0), c.serverName);
    tls.Stop();
  }
}

// Each side of a port mix-up says which stage failed and what to try: a TLS
// hello to the plain RTMP server waits for bytes that never come; an RTMP
// handshake to the TLS server gets an alert or a close instead of RTMP.
TEST_F(RtmpTls, PortMixUpsNameTheStage) {
  ASSERT_TRUE(tls_.Start(TlsScriptServer::kRelay, server_.Port()));
  const std::string rtmpPort = std::to_string(server_.Port());
  const std::string tlsPort = std::to_string(tls_.Port());
  {
    SCOPED_TRACE("rtmps to RTMP");
    TVK_RTMP_OPTIONS options = Defaults();
    options.certPolicy = TVK_CERT_NO_VERIFY;
    options.connectTimeoutMs = 500;
    ASSERT_NE(CreateEx("rtmps://127.0.0.1:" + rtmpPort + "/live/cam", &options), nullptr);
    ASSERT_TRUE(events_.WaitForCount(TVK_EVENT_CONNECT_FAILED, 1, kStepWait));
    const TVK_RTMP_STATS stats = ReadStats(client_.get());
    EXPECT_EQ(stats.lastError, TVK_RTMP_ERROR_TLS_HANDSHAKE);
    EXPECT_EQ(std::string(stats.lastErrorText)
                  .find("TLS handshake with 127.0.0.1:" + rtmpPort +
                        ": no answer within 500 ms (not a TLS port? rtmp:// is plain RTMP)"),
              0u)
        << stats.lastErrorText;
    client_.reset();
  }
  {
    SCOPED_TRACE("rtmp to TLS");
    events_.Clear();
    const std::string url = "rtmp://127.0.0.1:" + tlsPort + "/live/cam";
    client_.reset(
        TVK_CreateRTMPClient(url.c_str(), nullptr, nullptr, 0, RtmpEventLog::Callback, &events_));
    ASSERT_NE(client_.get(), nullptr);
    ASSERT_TRUE(
        WaitUntil([&] { return events_.Count(TVK_EVENT_CONNECT_FAILED) + Ends() > 0; }, kStepWait));
    const TVK_RTMP_STATS stats = ReadStats(client_.get());
    // The server's answer to bytes that are no TLS record: an alert (its
    // first byte, 0x15, is no RTMP version) or a plain close.
    EXPECT_TRUE(stats.lastError == TVK_RTMP_ERROR_PROTOCOL ||
                stats.lastError == TVK_RTMP_ERROR_CLOSED)
        << stats.lastError;
    const std::string text = stats.lastErrorText;
    EXPECT_EQ(text.find("RTMP handshake with 127.0.0.1:" + tlsPort + ": "), 0u) << text;
    EXPECT_NE(text.find("(a TLS port? rtmps:// is RTMP over TLS)"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace tvktest
