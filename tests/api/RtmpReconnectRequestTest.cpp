// Enhanced RTMP's reconnect request against scripted servers: the stream goes
// on to the host's next key frame, the old server sees it end, the client
// connects to the tcUrl it was given (or where it was, for anything else) and
// goes on there from that key frame, with the frames written meanwhile, on
// the same timeline; counted in the statistics; with auto-reconnect off.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/RtmpClientFixture.h"
#include "support/VideoSamples.h"

namespace tvktest {
namespace {

namespace s = samples;
using Records = std::vector<RtmpScriptServer::SessionRecord>;

const Bytes kKey = s::AnnexB({s::HevcVps(), s::HevcSps(), s::HevcPps(), s::HevcIdrSlice()});
const Bytes kDelta = s::AnnexB({s::HevcTrailSlice()});

int WriteAt(void* h, const Bytes& frame, int index) {
  TVK_FRAME_INFO info = MakeFrameInfo(false, index * 3600LL);  // 40 ms frames
  return TVK_WriteRTMPData(h, 1, frame.data(), static_cast<int>(frame.size()),
                           reinterpret_cast<const unsigned char*>(&info), sizeof info);
}

TVK_RTMP_STATS Stats(void* h) {
  TVK_RTMP_STATS st;
  std::memset(&st, 0, sizeof st);
  st.cbSize = sizeof st;
  TVK_GetRTMPStats(h, &st);
  return st;
}

// The coded frames (not SequenceStart) of a connection: first byte and time.
struct Coded {
  uint8_t first;
  uint32_t time;
};
std::vector<Coded> CodedFrames(const RtmpScriptServer::SessionRecord& r) {
  std::vector<Coded> out;
  for (const RtmpMessage& m : r.messages) {
    if (m.type == kRtmpVideo && m.body.size() > 5 && (m.body[0] & 0x0F) != 0) {
      out.push_back({m.body[0], m.timestamp});
    }
  }
  return out;
}

void SendReconnectRequest(RtmpScriptServer::Session& session, const std::string* tcUrl) {
  std::vector<AmfValue::Property> info = {
      {"level", AmfValue::String("status")},
      {"code", AmfValue::String("NetConnection.Connect.ReconnectRequest")},
      {"description", AmfValue::String("The server is going down for maintenance.")}};
  if (tcUrl != nullptr) info.push_back({"tcUrl", AmfValue::String(*tcUrl)});
  session.SendCommand(3, 0,
                      {AmfValue::String("onStatus"), AmfValue::Number(0), AmfValue::Null(),
                       AmfValue::Object(info)});
}

class RtmpReconnectRequest : public RtmpScriptedTest {
 protected:
  void* CreateHevc() {
    void* h = CreateClient();
    if (h == nullptr) return nullptr;
    TVK_RTMP_VIDEO_FORMAT f;
    std::memset(&f, 0, sizeof f);
    f.cbSize = sizeof f;
    f.codec = TVK_VIDEO_CODEC_HEVC;
    f.width = 320;
    f.height = 240;
    f.frameDuration = 400000;
    f.keyFrameInterval = 25;  // a move waits at most 2 s for a key frame
    EXPECT_EQ(TVK_SetRTMPVideoFormatEx(h, &f), 1);
    return h;
  }

  // Publishes the key frame and frames 1 to 3 on session 0.
  bool PublishFirstFrames(void* h) {
    if (!server_.WaitForCommand(0, "publish", kStepWait)) return false;
    if (!WaitUntil([&] { return WriteAt(h, kKey, 0) == 1; }, kStepWait)) return false;
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(WriteAt(h, kDelta, i), 1);
    return WaitForFrames(server_, 0, 4);
  }

  static bool WaitForFrames(const RtmpScriptServer& server, int session, size_t count) {
    return server.WaitFor(
        [=](const Records& r) {
          return static_cast<int>(r.size()) > session && CodedFrames(r[session]).size() >= count;
        },
        kStepWait);
  }
};

TEST_F(RtmpReconnectRequest, MovesToTheGivenServerAtTheNextKeyFrame) {
  RtmpScriptServer second;
  ASSERT_TRUE(second.Start());
  void* h = CreateHevc();
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(PublishFirstFrames(h));
  const std::string target = "rtmp://127.0.0.1:" + std::to_string(second.Port()) + "/live";
  server_.Post([&](RtmpScriptServer::Session& session) { SendReconnectRequest(session, &target); });
  // The request is taken: the host is asked for a key frame.
  ASSERT_TRUE(events_.WaitForCount(TVK_EVENT_KEYFRAME_REQUEST, 1, kStepWait));
  // Up to the key frame the stream stays where it is...
  EXPECT_EQ(WriteAt(h, kDelta, 4), 1);
  EXPECT_EQ(WriteAt(h, kDelta, 5), 1);
  ASSERT_TRUE(WaitForFrames(server_, 0, 6));
  // ...the key frame begins the move, and what follows is kept for the new server.
  EXPECT_EQ(WriteAt(h, kKey, 6), 1);
  for (int i = 7; i <= 9; ++i) EXPECT_EQ(WriteAt(h, kDelta, i), 1);
  ASSERT_TRUE(WaitForFrames(second, 0, 4));
  for (int i = 10; i <= 11; ++i) EXPECT_TRUE(WaitUntil([&] { return WriteAt(h, kDelta, i) == 1; }, kStepWait));
  ASSERT_TRUE(WaitForFrames(second, 0, 6));

  // The old server saw the stream end, and nothing after frame 5.
  ASSERT_TRUE(server_.WaitFor([](const Records& r) { return r[0].ended; }, kStepWait));
  const RtmpScriptServer::SessionRecord old = server_.Record(0);
  EXPECT_NE(old.FindCommand("FCUnPublish"), nullptr);
  EXPECT_NE(old.FindCommand("deleteStream"), nullptr);
  const std::vector<Coded> before = CodedFrames(old);
  ASSERT_EQ(before.size(), 6u);
  EXPECT_EQ(before.back().time, 200u);
  EXPECT_EQ(server_.SessionCount(), 1);

  // The new one: connected with the given tcUrl, the same stream, the
  // configuration first, then the key frame and the rest on the same timeline.
  const RtmpScriptServer::SessionRecord next = second.Record(0);
  EXPECT_FALSE(next.protocolError);
  const RtmpMessage* connect = next.FindCommand("connect");
  ASSERT_NE(connect, nullptr);
  EXPECT_EQ(connect->Values().at(2).Text("tcUrl"), target);
  const RtmpMessage* publish = next.FindCommand("publish");
  ASSERT_NE(publish, nullptr);
  EXPECT_EQ(publish->Values().at(3).string, "cam1");
  const RtmpMessage* start = next.Find([](const RtmpMessage& m) {
    return m.type == kRtmpVideo && !m.body.empty() && m.body[0] == 0x90;
  });
  ASSERT_NE(start, nullptr);
  const std::vector<Coded> after = CodedFrames(next);
  ASSERT_EQ(after.size(), 6u);
  for (size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(after[i].first, i == 0 ? 0x93 : 0xA3) << i;
    EXPECT_EQ(after[i].time, static_cast<uint32_t>(240 + 40 * i)) << i;
  }
  const TVK_RTMP_STATS st = Stats(h);
  EXPECT_EQ(st.reconnectRequests, 1u);
  EXPECT_EQ(st.reconnects, 1u);
  EXPECT_EQ(st.keyFramesDropped + st.videoFramesDropped, 0u);
  EXPECT_EQ(st.keyFramesSent + st.videoFramesSent, 12u);
  const std::vector<int> expected = {TVK_EVENT_CONNECTED, TVK_EVENT_KEYFRAME_REQUEST,
                                     TVK_EVENT_DISCONNECTED, TVK_EVENT_CONNECTED};
  EXPECT_EQ(events_.Codes(), expected) << EventCodesText(events_.Codes());
}

// No tcUrl, or one the client will not follow (another scheme, a relative
// reference, no application): it reconnects to where it was.
TEST_F(RtmpReconnectRequest, AnythingButAnAbsoluteUrlOfTheSameSchemeMeansTheSameServer) {
  const std::string port = std::to_string(server_.Port());
  struct Case {
    const char* what;
    bool hasUrl;
    std::string url;
  };
  const Case cases[] = {
      {"no tcUrl", false, ""},
      {"rtmps", true, "rtmps://127.0.0.1:" + port + "/other"},
      {"relative", true, "/other"},
      {"scheme-relative", true, "//127.0.0.1:" + port + "/other"},
      {"no application", true, "rtmp://127.0.0.1:" + port},
  };
  void* h = CreateHevc();
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(PublishFirstFrames(h));
  int session = 0;
  int frame = 4;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string url = c.url;
    const bool hasUrl = c.hasUrl;
    server_.Post([=](RtmpScriptServer::Session& s) { SendReconnectRequest(s, hasUrl ? &url : nullptr); });
    ASSERT_TRUE(events_.WaitForCount(TVK_EVENT_KEYFRAME_REQUEST, session + 1, kStepWait));
    EXPECT_EQ(WriteAt(h, kKey, frame++), 1);
    ++session;
    ASSERT_TRUE(server_.WaitForCommand(session, "publish", kStepWait));
    ASSERT_TRUE(WaitForFrames(server_, session, 1));
    const RtmpScriptServer::SessionRecord r = server_.Record(session);
    EXPECT_EQ(r.FindCommand("connect")->Values().at(2).Text("app"), "live");
    EXPECT_EQ(CodedFrames(r).at(0).first, 0x93);
  }
  EXPECT_EQ(Stats(h).reconnectRequests, 5u);
}

// A host that sends no key frame: after a group of pictures and a second
// the client moves anyway, and on the new connection video starts at the
// next key frame; the frames before it are dropped and counted.
TEST_F(RtmpReconnectRequest, WithoutAKeyFrameTheMoveComesAfterItsTimeLimit) {
  void* h = CreateHevc();
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(PublishFirstFrames(h));
  server_.Post([](RtmpScriptServer::Session& s) { SendReconnectRequest(s, nullptr); });
  ASSERT_TRUE(events_.WaitForCount(TVK_EVENT_KEYFRAME_REQUEST, 1, kStepWait));
  int frame = 4;
  // Delta frames only, as a live host would write them, until the move has happened.
  ASSERT_TRUE(WaitUntil(
      [&] {
        EXPECT_EQ(WriteAt(h, kDelta, frame++), 1);
        Sleep(40);
        return server_.SessionCount() > 1;
      },
      kStepWait));
  ASSERT_TRUE(server_.WaitForCommand(1, "publish", kStepWait));
  const TVK_RTMP_STATS mid = Stats(h);
  EXPECT_TRUE(WaitUntil([&] { return WriteAt(h, kDelta, frame++) == 1; }, kStepWait));
  EXPECT_EQ(WriteAt(h, kKey, frame++), 1);
  EXPECT_EQ(WriteAt(h, kDelta, frame++), 1);
  ASSERT_TRUE(WaitForFrames(server_, 1, 2));
  const std::vector<Coded> after = CodedFrames(server_.Record(1));
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0].first, 0x93);
  EXPECT_EQ(after[1].time, after[0].time + 40);
  const TVK_RTMP_STATS st = Stats(h);
  EXPECT_GT(st.videoFramesDropped, mid.videoFramesDropped);
  EXPECT_EQ(st.reconnectRequests, 1u);
  EXPECT_EQ(st.reconnects, 1u);
}

}  // namespace
}  // namespace tvktest
