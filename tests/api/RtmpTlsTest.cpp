// RTMPS against a TLS server in the test process that does what real
// terminators do not on demand: a session that ends while its TCP connection
// stays open (close notification, fatal alert, corrupt record) is noticed as a
// close; a failed handshake is one failure with its own reason; an IP address
// is checked against the certificate's IP-address names and sent as no server
// name; and each side of a port mix-up names the stage that failed. Through
// the public header; Linux and wine.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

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

// The transport joins the records of consecutive writes into one send and
// holds them while more bytes follow. With the server not reading, frames go
// one at a time until the socket fills in the middle of a send (that write
// completes only when its rest is sent), then frames of every size against
// the record size (tiny, one short of a record, exactly one, one and a bit,
// several, more than one send holds) queue behind; all arrive whole and in
// order once the server reads again, and a last frame written when nothing
// else waits is not held back.
TEST_F(RtmpTls, FramesOfEverySizeArriveWholeAndInOrderThroughABackedUpLink) {
  ASSERT_TRUE(tls_.Start(TlsScriptServer::kRelay, server_.Port()));
  void* h = CreateTls(tls_.Url("live/cam"), TVK_CERT_VERIFY_CA_FILE);
  ASSERT_NE(h, nullptr);
  ConfigureAudioVideo(h);
  ASSERT_TRUE(StartPublishing(h));
  auto pause = [&](bool paused) {
    std::atomic<bool> done(false);
    server_.Post([&done, paused](RtmpScriptServer::Session& s) {
      s.PauseReading(paused);
      done = true;
    });
    ASSERT_TRUE(WaitUntil([&] { return done.load(); }, kStepWait));
  };
  const size_t sizes[] = {3, 100, 16384 - 11, 16384, 20000, 70000, 200000, 40};
  std::vector<size_t> sent;
  pause(true);
  // Each frame alone (its whole records in one write, the rest in another)
  // until the client keeps one; the wait only tells a frame on its way from
  // one the full socket holds up.
  bool heldUp = false;
  while (!heldUp && sent.size() < 100) {
    sent.push_back(1000000);
    ASSERT_EQ(WriteVideo(h, SyntheticDeltaFrame(static_cast<int>(sent.size()), 1000000), false), 1);
    heldUp = !WaitUntil([&] { return ReadStats(h).queueBytes == 0; }, kQuietWait);
  }
  ASSERT_TRUE(heldUp);
  for (int round = 0; round < 4; ++round) {
    for (const size_t size : sizes) {
      sent.push_back(size);
      ASSERT_EQ(WriteVideo(h, SyntheticDeltaFrame(static_cast<int>(sent.size()), size), false), 1);
    }
  }
  pause(false);
  const auto videoFrames = [](const RtmpScriptServer::SessionRecord& r) {
    std::vector<const RtmpMessage*> frames;
    for (const RtmpMessage& m : r.messages) {
      if (IsVideoFrame(m)) frames.push_back(&m);
    }
    return frames;
  };
  // The first key frame, then every delta frame, then one more alone.
  ASSERT_TRUE(server_.WaitFor(
      [&](const std::vector<RtmpScriptServer::SessionRecord>& r) {
        return videoFrames(r[0]).size() == 1 + sent.size();
      },
      kStepWait));
  sent.push_back(5);
  ASSERT_EQ(WriteVideo(h, SyntheticDeltaFrame(static_cast<int>(sent.size()), 5), false), 1);
  ASSERT_TRUE(server_.WaitFor(
      [&](const std::vector<RtmpScriptServer::SessionRecord>& r) {
        return videoFrames(r[0]).size() == 1 + sent.size();
      },
      kStepWait))
      << "the last frame stayed in the client";
  const RtmpScriptServer::SessionRecord record = server_.Record(0);
  const std::vector<const RtmpMessage*> frames = videoFrames(record);
  for (size_t i = 0; i < sent.size(); ++i) {
    SCOPED_TRACE("frame " + std::to_string(i + 1) + " of " + std::to_string(sent[i]) + " bytes");
    // The slice (its two header bytes and the filler) ends the tag's body.
    const Bytes frame = SyntheticDeltaFrame(static_cast<int>(i + 1), sent[i]);
    const Bytes& body = frames[i + 1]->body;
    const size_t slice = sent[i] + 2;
    ASSERT_GE(body.size(), slice);
    EXPECT_TRUE(std::equal(frame.end() - static_cast<long>(slice), frame.end(),
                           body.end() - static_cast<long>(slice)));
  }
  EXPECT_EQ(Ends(), 0) << EventCodesText(events_.Codes());
}

}  // namespace
}  // namespace tvktest
