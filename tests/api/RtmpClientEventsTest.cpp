// The client as the host sees it through the public interface: null handles,
// unusable URLs, the order of events, and the SEND_DISCARDED events a destroy
// delivers for buffers still queued.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "support/Loopback.h"
#include "support/RtmpClientFixture.h"

namespace tvktest {
namespace {

using Session = RtmpScriptServer::Session;
using Records = std::vector<RtmpScriptServer::SessionRecord>;

TEST(RtmpClientApi, NullHandleIsHarmless) {
  TVK_Initialize();
  Bytes frame = SyntheticKeyFrame(0);
  TVK_FRAME_INFO info = MakeFrameInfo(true);
  TVK_DestroyRTMPClient(nullptr);
  TVK_SetRTMPAutoReconnect(nullptr, 100);
  EXPECT_EQ(TVK_SetRTMPVideoFormat(nullptr, 640, 360, 400000, 50), 0);
  EXPECT_EQ(TVK_SetRTMPAudioFormat(nullptr, 48000, 2, 1024), 0);
  EXPECT_EQ(TVK_SetRTMPMetaData(nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(TVK_WriteRTMPData(nullptr, 1, frame.data(), static_cast<int>(frame.size()),
                              reinterpret_cast<const unsigned char*>(&info), sizeof info),
            0);
  TVK_Uninitialize();
}

using RtmpClientEvents = RtmpScriptedTest;

// URLs without "//", a port or a stream part are refused at creation, without
// any event and without touching the network.
TEST_F(RtmpClientEvents, UnusableUrlsAreRefused) {
  const std::string port = std::to_string(server_.Port());
  const std::string urls[] = {"rtmp://127.0.0.1/live/cam1", "rtmp://127.0.0.1:" + port + "/live",
                              "127.0.0.1:" + port + "/live/cam1",
                              "rtmp:/127.0.0.1:" + port + "/live/cam1", ""};
  for (const std::string& url : urls) {
    EXPECT_EQ(
        TVK_CreateRTMPClient(url.c_str(), "bob", "secret", 0, RtmpEventLog::Callback, &events_),
        nullptr)
        << url;
  }
  Sleep(kQuietWait / 2);
  EXPECT_TRUE(events_.Codes().empty()) << EventCodesText(events_.Codes());
  EXPECT_EQ(server_.SessionCount(), 0);
}

// Host names are not looked up: the text parses to the broadcast address, which
// is never tried, and creation fails as for an attempt refused at once.
TEST_F(RtmpClientEvents, HostNameIsNotResolved) {
  std::string url = "rtmp://localhost:" + std::to_string(server_.Port()) + "/live/cam1";
  void* h =
      TVK_CreateRTMPClient(url.c_str(), nullptr, nullptr, 0, RtmpEventLog::Callback, &events_);
  EXPECT_EQ(h, nullptr);
  if (h) TVK_DestroyRTMPClient(h);
  EXPECT_TRUE(events_.Codes().empty()) << EventCodesText(events_.Codes());
  EXPECT_EQ(server_.SessionCount(), 0);
}

// Destroying must return promptly whatever the client is doing: connecting
// (to an endpoint that never answers), shaking hands with a slow server, in the
// command sequence, or publishing.
TEST_F(RtmpClientEvents, DestroyReturnsAtEveryStage) {
  server_.SetBytewise(true);
  // Each stage is judged on the connections made since the previous one (a
  // client destroyed at once may or may not have reached the server).
  using RecordTest = std::function<bool(const RtmpScriptServer::SessionRecord&)>;
  struct Stage {
    const char* name;
    RecordTest reached;
  };
  const Stage stages[] = {
      {"just created", nullptr},
      {"handshake under way",
       [](const RtmpScriptServer::SessionRecord& r) { return !r.s1.empty(); }},
      {"connect sent",
       [](const RtmpScriptServer::SessionRecord& r) { return r.FindCommand("connect"); }},
      {"publish sent",
       [](const RtmpScriptServer::SessionRecord& r) { return r.FindCommand("publish"); }},
  };
  int sessions = 0;
  for (const Stage& stage : stages) {
    SCOPED_TRACE(stage.name);
    void* h = TVK_CreateRTMPClient(server_.Url("live/cam1").c_str(), "bob", "secret", 0,
                                   RtmpEventLog::Callback, &events_);
    ASSERT_NE(h, nullptr);
    ConfigureAudioVideo(h);
    TVK_SetRTMPAutoReconnect(h, 0);
    if (stage.reached) {
      EXPECT_TRUE(server_.WaitFor(
          [&](const Records& r) {
            for (size_t i = static_cast<size_t>(sessions); i < r.size(); ++i)
              if (stage.reached(r[i])) return true;
            return false;
          },
          kStepWait));
    }
    EXPECT_TRUE(DestroyWithin(h, 20000));
    // The server may not have seen a connection that was destroyed at once.
    WaitUntil([&] { return server_.SessionCount() > sessions; }, 500);
    sessions = server_.SessionCount();
  }

  NetworkScope network;
  StalledEndpoint stalled;
  ASSERT_TRUE(stalled.IsOpen());
  std::string url = "rtmp://127.0.0.1:" + std::to_string(stalled.Port()) + "/live/cam1";
  void* h =
      TVK_CreateRTMPClient(url.c_str(), nullptr, nullptr, 0, RtmpEventLog::Callback, &events_);
  ASSERT_NE(h, nullptr);
  Sleep(100);
  EXPECT_TRUE(DestroyWithin(h, 20000)) << "destroy waited for a pending connect";
}

// The server stops reading, so the client's sends back up into its queue; a
// destroy then discards every queued buffer with one SEND_DISCARDED each, on
// the destroying thread, before it returns. What reached the server plus what
// was discarded accounts for everything sent.
TEST_F(RtmpClientEvents, DestroyDiscardsQueuedBuffersOnDestroyingThread) {
  server_.Stop();
  server_.SetReceiveBuffer(8192);
  ASSERT_TRUE(server_.Start());
  void* h = CreateClient("live/cam1");
  ASSERT_NE(h, nullptr);
  ConfigureAudioVideo(h);
  ASSERT_TRUE(StartPublishing(h));

  std::atomic<bool> paused(false);
  server_.Post([&paused](Session& s) {
    s.PauseReading(true);
    paused = true;
  });
  ASSERT_TRUE(WaitUntil([&] { return paused.load(); }, kStepWait));
  uint64_t chunksBefore = server_.Record(0).completeChunks;
  size_t messagesBefore = server_.Record(0).messages.size();

  const int kFrames = 200;
  const size_t kSliceBytes = 40000;
  Bytes frame = SyntheticDeltaFrame(1, kSliceBytes);
  const size_t kBody = frame.size() - 4 + 9;  // start code out; tag header, NAL length in
  const int kChunksPerFrame = static_cast<int>((kBody + 16383) / 16384);
  for (int i = 0; i < kFrames; ++i) EXPECT_EQ(WriteVideo(h, frame, false), 1);

  DWORD destroyer = 0;
  client_.release();
  ASSERT_TRUE(DestroyWithin(h, 30000, &destroyer));
  int discarded = 0;
  for (const RecordedEvent& e : events_.Events()) {
    if (e.event != TVK_EVENT_SEND_DISCARDED) continue;
    ++discarded;
    EXPECT_EQ(e.threadId, destroyer);
  }

  server_.Post([](Session& s) { s.PauseReading(false); });
  ASSERT_TRUE(server_.WaitFor([](const Records& r) { return r[0].ended; }, 60000));
  RtmpScriptServer::SessionRecord r = server_.Record(0);
  int framesReceived = 0;
  for (size_t i = messagesBefore; i < r.messages.size(); ++i)
    framesReceived += IsVideoFrame(r.messages[i]);
  // The closing commands (FCUnPublish, deleteStream) are queued behind the frames.
  const int messagesSent = kFrames + 2;
  const int chunksSent = kFrames * kChunksPerFrame + 2;
  int messagesLost = messagesSent - framesReceived - (r.FindCommand("FCUnPublish") ? 1 : 0) -
                     (r.FindCommand("deleteStream") ? 1 : 0);
  int chunksLost = chunksSent - static_cast<int>(r.completeChunks - chunksBefore);
  EXPECT_GT(discarded, 0) << "the flood never backed up";
  // One event per buffer, whether the client queues one buffer per chunk or per
  // message (a buffer cut off mid-way may count as sent).
  EXPECT_GE(discarded, messagesLost - 1) << "received frames " << framesReceived;
  EXPECT_LE(discarded, chunksLost) << "received frames " << framesReceived;
  EXPECT_FALSE(r.protocolError) << "the server saw a partial message followed by another";
}

}  // namespace
}  // namespace tvktest
