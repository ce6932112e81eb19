// Connection loss and automatic reconnection: a server close after publish start
// with reconnection off and on, cancelling and destroying during the wait, and
// refused connection attempts.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "support/Loopback.h"
#include "support/RtmpClientFixture.h"

namespace tvktest {
namespace {

using Session = RtmpScriptServer::Session;
using Records = std::vector<RtmpScriptServer::SessionRecord>;

void CloseSession(Session& s) {
  s.Close();
}

using RtmpReconnect = RtmpScriptedTest;

TEST_F(RtmpReconnect, CloseWithReconnectOffStaysClosed) {
  void* h = CreateClient("live/cam1");
  ASSERT_NE(h, nullptr);
  ConfigureAudioVideo(h);
  ASSERT_TRUE(StartPublishing(h));
  server_.Post(CloseSession);
  ASSERT_TRUE(events_.WaitForCount(TVK_EVENT_DISCONNECTED, 1, kStepWait));
  Sleep(kQuietWait);
  EXPECT_EQ(server_.SessionCount(), 1);
  EXPECT_EQ(events_.Codes(), std::vector<int>({TVK_EVENT_CONNECTED, TVK_EVENT_DISCONNECTED}));
  EXPECT_EQ(WriteVideo(h, SyntheticDeltaFrame(1), false), 0);  // no longer publishing
}

// After a reconnect the whole sequence runs again on a fresh connection: the
// commands are numbered from 1, the sequence headers go out at publish start
// (the parameter sets are remembered) and the frame counters start over.
TEST_F(RtmpReconnect, CloseWithReconnectOnPublishesAgain) {
  void* h = CreateClient("live/cam1");
  ASSERT_NE(h, nullptr);
  ConfigureAudioVideo(h);
  TVK_SetRTMPAutoReconnect(h, 200);
  ASSERT_TRUE(StartPublishing(h));
  for (int i = 1; i <= 3; ++i) WriteVideo(h, SyntheticDeltaFrame(i), false);
  // Frames still queued when the connection drops come back as SEND_DISCARDED;
  // let them arrive first so that the events below are the connection's alone.
  ASSERT_TRUE(server_.WaitFor(
      [](const Records& r) {
        int frames = 0;
        if (!r.empty())
          for (const RtmpMessage& m : r[0].messages) frames += IsVideoFrame(m) ? 1 : 0;
        return frames >= 3;
      },
      kStepWait));
  server_.Post(CloseSession);

  RtmpMessage publish;
  ASSERT_TRUE(server_.WaitForCommand(1, "publish", kStepWait, &publish));
  EXPECT_EQ(publish.Transaction(), 5);
  ASSERT_TRUE(server_.WaitForMessage(
      1, [](const RtmpMessage& m) { return m.type == kRtmpVideo && m.body[1] == 0; }, kStepWait))
      << "AVC sequence header at publish start";
  ASSERT_TRUE(WriteVideoUntilAccepted(h, SyntheticKeyFrame(4), true));
  RtmpMessage frame;
  ASSERT_TRUE(server_.WaitForMessage(1, IsVideoFrame, kStepWait, &frame));
  EXPECT_EQ(frame.timestampField, 40u);
  RtmpScriptServer::SessionRecord second = server_.Record(1);
  EXPECT_EQ(second.c2, second.s1);
  EXPECT_EQ(second.messages.at(0).type, kRtmpSetChunkSize);
  EXPECT_EQ(events_.Codes(),
            std::vector<int>({TVK_EVENT_CONNECTED, TVK_EVENT_DISCONNECTED, TVK_EVENT_CONNECTED}));
}

// A reset by the server ends the connection with the same reconnection rule as
// an orderly close. (Winsock reports it as DISCONNECTED_ERROR; wine reports
// FD_CLOSE without an error, so the error itself is checked in the POSIX-only
// program.)
TEST_F(RtmpReconnect, ResetByServerFollowsReconnectRule) {
  for (bool reconnect : {false, true}) {
    SCOPED_TRACE(reconnect ? "reconnect on" : "reconnect off");
    RtmpScriptServer server;
    ASSERT_TRUE(server.Start());
    RtmpEventLog log;
    RtmpClientHandle client(TVK_CreateRTMPClient(server.Url("live/cam1").c_str(), nullptr, nullptr,
                                                 0, RtmpEventLog::Callback, &log));
    ASSERT_NE(client, nullptr);
    ConfigureAudioVideo(client.get());
    if (reconnect) TVK_SetRTMPAutoReconnect(client.get(), 0);
    ASSERT_TRUE(server.WaitForCommand(0, "publish", kStepWait));
    ASSERT_TRUE(WriteVideoUntilAccepted(client.get(), SyntheticKeyFrame(0), true));
    server.Post([](Session& s) { s.Reset(); });
    ASSERT_TRUE(WaitUntil(
        [&] {
          return log.Count(TVK_EVENT_DISCONNECTED) + log.Count(TVK_EVENT_DISCONNECTED_ERROR) > 0;
        },
        kStepWait));
    std::vector<int> expected = {TVK_EVENT_CONNECTED, -1};
    if (reconnect) {
      ASSERT_TRUE(server.WaitForCommand(1, "publish", kStepWait));
      expected.push_back(TVK_EVENT_CONNECTED);
    } else {
      Sleep(kQuietWait);
      EXPECT_EQ(server.SessionCount(), 1);
    }
    std::vector<int> connection;  // connection events only; -1 for either close
    for (int code : log.Codes()) {
      if (code == TVK_EVENT_CONNECTED) connection.push_back(code);
      if (code == TVK_EVENT_DISCONNECTED || code == TVK_EVENT_DISCONNECTED_ERROR)
        connection.push_back(-1);
    }
    EXPECT_EQ(connection, expected) << EventCodesText(log.Codes());
    client.reset();
    server.Stop();
  }
}

// Setting the wait signals the wake-up: the first reconnect after it happens at
// once, the next one waits. Switching reconnection off during that wait
// cancels it; destroying during the wait returns promptly.
TEST_F(RtmpReconnect, WaitCanBeCancelledOrCutShortByDestroy) {
  for (bool destroy : {false, true}) {
    SCOPED_TRACE(destroy ? "destroy during the wait" : "switch off during the wait");
    RtmpScriptServer server;
    ASSERT_TRUE(server.Start());
    RtmpEventLog log;
    void* h = TVK_CreateRTMPClient(server.Url("live/cam1").c_str(), nullptr, nullptr, 0,
                                   RtmpEventLog::Callback, &log);
    ASSERT_NE(h, nullptr);
    TVK_SetRTMPAutoReconnect(h, 600000);
    ASSERT_TRUE(server.WaitForCommand(0, "publish", kStepWait));
    server.Post(CloseSession);
    ASSERT_TRUE(server.WaitForCommand(1, "publish", kStepWait));
    server.Post(CloseSession);
    ASSERT_TRUE(log.WaitForCount(TVK_EVENT_DISCONNECTED, 2, kStepWait));
    if (destroy) {
      EXPECT_TRUE(DestroyWithin(h, 20000)) << "destroy waited for the reconnect";
    } else {
      TVK_SetRTMPAutoReconnect(h, -1);
      Sleep(kQuietWait);
      EXPECT_TRUE(DestroyWithin(h, 20000));
    }
    EXPECT_EQ(server.SessionCount(), 2);
    EXPECT_EQ(log.Count(TVK_EVENT_CONNECTED), 2);
    server.Stop();
  }
}

struct Writer {
  void* handle;
  std::atomic<bool> stop{false};
  std::atomic<int> accepted{0};
};

DWORD WINAPI WriteUntilStopped(LPVOID arg) {
  Writer* w = static_cast<Writer*>(arg);
  Bytes key = SyntheticKeyFrame(0, 40000);
  Bytes delta = SyntheticDeltaFrame(1, 20000);
  Bytes audio = SyntheticAdtsFrame(0, 300);
  for (int i = 0; !w->stop; ++i) {
    int ok = WriteVideo(w->handle, i % 25 == 0 ? key : delta, i % 25 == 0);
    ok += WriteAudio(w->handle, audio);
    w->accepted += ok;
    Sleep(1);
  }
  return 0;
}

// The host keeps writing from its own thread while the server drops the
// connection again and again: frames are refused while not publishing, and on
// every connection the server sees whole messages only (media from the host's
// thread never mixes with the worker's commands and headers).
TEST_F(RtmpReconnect, HostWritesThroughRepeatedReconnects) {
  void* h = CreateClient("live/cam1");
  ASSERT_NE(h, nullptr);
  ConfigureAudioVideo(h);
  TVK_SetRTMPAutoReconnect(h, 0);
  Writer writer;
  writer.handle = h;
  DWORD id;
  HANDLE thread = CreateThread(nullptr, 0, WriteUntilStopped, &writer, 0, &id);
  ASSERT_NE(thread, nullptr);
  const int kSessions = 10;
  for (int i = 0; i < kSessions; ++i) {
    bool framesArrived = server_.WaitForMessage(i, IsVideoFrame, kStepWait);
    EXPECT_TRUE(framesArrived) << "session " << i;
    if (!framesArrived) break;
    if (i + 1 < kSessions) server_.Post(CloseSession);
  }
  writer.stop = true;
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  client_.reset();
  ASSERT_TRUE(server_.WaitFor(
      [](const Records& r) {
        for (const auto& s : r)
          if (!s.ended) return false;
        return true;
      },
      kStepWait));
  EXPECT_GT(writer.accepted.load(), 0);
  for (int i = 0; i < server_.SessionCount(); ++i) {
    RtmpScriptServer::SessionRecord r = server_.Record(i);
    std::string seen = "session " + std::to_string(i) + ": C0 " +
                       (r.c0c1.empty() ? std::string("none") : std::to_string(r.c0c1[0])) +
                       (r.c2 == r.s1 ? ", C2 echoes S1" : ", C2 differs from S1") + ", C2 begins";
    for (size_t k = 0; k < r.c2.size() && k < 12; ++k) seen += " " + std::to_string(r.c2[k]);
    seen += ", messages";
    for (const RtmpMessage& m : r.messages)
      seen += " " + std::to_string(m.type) + (m.type == kRtmpCommand ? ":" + m.Name() : "");
    EXPECT_FALSE(r.protocolError) << seen;
    EXPECT_NE(r.FindCommand("publish"), nullptr) << seen;
  }
  EXPECT_EQ(events_.Count(TVK_EVENT_CONNECTED), server_.SessionCount());
}

// A refused connection reports CONNECT_FAILED and never CONNECTED; with
// reconnection on the attempts repeat (and may be destroyed at any time).
TEST_F(RtmpReconnect, RefusedConnectionReportsConnectFailedOnce) {
  NetworkScope network;
  unsigned short port = UnusedLoopbackPort();
  std::string url = "rtmp://127.0.0.1:" + std::to_string(port) + "/live/cam1";
  RtmpEventLog log;
  void* h = TVK_CreateRTMPClient(url.c_str(), nullptr, nullptr, 0, RtmpEventLog::Callback, &log);
  ASSERT_NE(h, nullptr);
  EXPECT_TRUE(log.WaitForCount(TVK_EVENT_CONNECT_FAILED, 1, kStepWait));
  Sleep(kQuietWait / 2);
  EXPECT_EQ(log.Count(TVK_EVENT_CONNECT_FAILED), 1) << "auto-reconnect is off by default";
  EXPECT_TRUE(DestroyWithin(h, 20000));
  for (int code : log.Codes()) EXPECT_EQ(code, TVK_EVENT_CONNECT_FAILED);
}

// Auto-reconnect can only be switched on after create has started the first
// connect, so the refusals start only once it is on: the first connect is
// accepted, then the server goes away for good.
TEST_F(RtmpReconnect, RefusedReconnectsAreRetriedWhileAutoReconnectIsOn) {
  NetworkScope network;
  auto listener = std::make_unique<LoopbackListener>();
  ASSERT_TRUE(listener->IsOpen());
  std::string url = "rtmp://127.0.0.1:" + std::to_string(listener->Port()) + "/live/cam1";
  RtmpEventLog log;
  void* h = TVK_CreateRTMPClient(url.c_str(), nullptr, nullptr, 0, RtmpEventLog::Callback, &log);
  ASSERT_NE(h, nullptr);
  std::unique_ptr<LoopbackPeer> peer = listener->Accept();
  ASSERT_NE(peer, nullptr);
  ASSERT_TRUE(log.WaitForCount(TVK_EVENT_CONNECTED, 1, kStepWait));
  TVK_SetRTMPAutoReconnect(h, 20);
  listener.reset();  // nothing listens on the port any more: every reconnect is refused
  peer->Close();
  EXPECT_TRUE(log.WaitForCount(TVK_EVENT_CONNECT_FAILED, 3, kStepWait));
  EXPECT_TRUE(DestroyWithin(h, 20000));
  std::vector<int> codes = log.Codes();
  ASSERT_GE(codes.size(), 2u);
  EXPECT_EQ(codes[0], TVK_EVENT_CONNECTED);
  EXPECT_TRUE(codes[1] == TVK_EVENT_DISCONNECTED || codes[1] == TVK_EVENT_DISCONNECTED_ERROR)
      << codes[1];
  for (size_t i = 2; i < codes.size(); ++i) {
    EXPECT_TRUE(codes[i] == TVK_EVENT_CONNECT_FAILED || codes[i] == TVK_EVENT_SEND_DISCARDED)
        << "event " << i << ": " << codes[i];
  }
}

}  // namespace
}  // namespace tvktest
