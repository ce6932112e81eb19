// A clean stop against the scripted server: destroy gives the queue a bounded
// time to leave, so FCUnPublish and deleteStream reach the server before the
// close and nothing is discarded; TVK_FlushRTMPData waits for the queue
// within its limit; a negative closeLingerMs closes at once.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "support/RtmpClientFixture.h"

namespace tvktest {
namespace {

using Records = std::vector<RtmpScriptServer::SessionRecord>;

class RtmpCleanStop : public RtmpScriptedTest {
 protected:
  void* CreateWithLinger(int lingerMs) {
    TVK_RTMP_OPTIONS options;
    std::memset(&options, 0, sizeof options);
    options.cbSize = sizeof options;
    options.closeLingerMs = lingerMs;
    void* h = TVK_CreateRTMPClientEx(server_.Url("live/cam1").c_str(), &options,
                                     RtmpEventLog::Callback, &events_);
    client_.reset(h);
    return h;
  }

  void PauseServer(bool paused) {
    std::atomic<bool> done(false);
    server_.Post([&done, paused](RtmpScriptServer::Session& s) {
      s.PauseReading(paused);
      done = true;
    });
    ASSERT_TRUE(WaitUntil([&] { return done.load(); }, kStepWait));
  }
};

TEST_F(RtmpCleanStop, DestroySendsTheClosingCommandsBeforeItCloses) {
  struct Case {
    const char* what;
    bool classic;
  };
  int session = 0;
  for (const Case& c : {Case{"classic create", true}, Case{"extended, default linger", false}}) {
    SCOPED_TRACE(c.what);
    void* h = c.classic ? CreateClient("live/cam1") : CreateWithLinger(0);
    ASSERT_NE(h, nullptr);
    ConfigureAudioVideo(h);
    ASSERT_TRUE(StartPublishing(h, session));
    for (int i = 1; i < 30; ++i) EXPECT_EQ(WriteVideo(h, SyntheticDeltaFrame(i, 20000), false), 1);
    events_.Clear();
    client_.reset();
    ASSERT_TRUE(server_.WaitFor([=](const Records& r) { return r[session].ended; }, kStepWait));
    const RtmpScriptServer::SessionRecord r = server_.Record(session);
    EXPECT_TRUE(r.peerClosed);
    ASSERT_GE(r.messages.size(), 2u);
    EXPECT_TRUE(r.messages[r.messages.size() - 2].IsCommand("FCUnPublish"));
    EXPECT_TRUE(r.messages.back().IsCommand("deleteStream"));
    int frames = 0;
    for (const RtmpMessage& m : r.messages) frames += IsVideoFrame(m);
    EXPECT_EQ(frames, 30);
    EXPECT_EQ(events_.Count(TVK_EVENT_SEND_DISCARDED), 0) << EventCodesText(events_.Codes());
    ++session;
  }
}

// A server that stops reading: the queue cannot drain, so destroy waits its
// linger and then discards the rest as before; a flush gives up at its limit
// and succeeds once the server reads again.
TEST_F(RtmpCleanStop, FlushAndLingerAreBoundedWhenTheServerStopsReading) {
  server_.Stop();
  server_.SetReceiveBuffer(8192);
  ASSERT_TRUE(server_.Start());
  void* h = CreateWithLinger(200);
  ASSERT_NE(h, nullptr);
  ConfigureAudioVideo(h);
  ASSERT_TRUE(StartPublishing(h));
  EXPECT_EQ(TVK_FlushRTMPData(h, 5000), 1);  // nothing left to write
  PauseServer(true);
  for (int i = 1; i < 200; ++i) EXPECT_EQ(WriteVideo(h, SyntheticDeltaFrame(i, 40000), false), 1);
  EXPECT_EQ(TVK_FlushRTMPData(h, 100), 0);
  PauseServer(false);
  EXPECT_EQ(TVK_FlushRTMPData(h, kStepWait), 1);
  EXPECT_EQ(TVK_FlushRTMPData(nullptr, 10), 0);

  PauseServer(true);
  for (int i = 1; i < 200; ++i) EXPECT_EQ(WriteVideo(h, SyntheticDeltaFrame(i, 40000), false), 1);
  events_.Clear();
  client_.release();
  EXPECT_TRUE(DestroyWithin(h, 30000)) << "the linger has a bound";
  EXPECT_GT(events_.Count(TVK_EVENT_SEND_DISCARDED), 0);
  PauseServer(false);
}

// closeLingerMs below zero: destroy closes at once, the classic behaviour, so
// what is still queued behind a stalled server is discarded without a wait.
TEST_F(RtmpCleanStop, NegativeLingerClosesAtOnce) {
  server_.Stop();
  server_.SetReceiveBuffer(8192);
  ASSERT_TRUE(server_.Start());
  void* h = CreateWithLinger(-1);
  ASSERT_NE(h, nullptr);
  ConfigureAudioVideo(h);
  ASSERT_TRUE(StartPublishing(h));
  PauseServer(true);
  for (int i = 1; i < 200; ++i) EXPECT_EQ(WriteVideo(h, SyntheticDeltaFrame(i, 40000), false), 1);
  client_.release();
  EXPECT_TRUE(DestroyWithin(h, 30000));
  EXPECT_GT(events_.Count(TVK_EVENT_SEND_DISCARDED), 0);
  PauseServer(false);
}

}  // namespace
}  // namespace tvktest
