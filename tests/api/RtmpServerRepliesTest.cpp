// How the publisher reacts to what a server says: rejections and their events
// (with the user-pointer rule), the Adobe challenge and response, publish
// denial, key-frame requests, an unknown handshake version, the server's chunk
// size and replies that trickle in one byte at a time.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/RtmpClientFixture.h"
#include "support/RtmpTestCrypto.h"

namespace tvktest {
namespace {

using Session = RtmpScriptServer::Session;
using Records = std::vector<RtmpScriptServer::SessionRecord>;

const int kNoEvent = -1;
const char kAdobeReject[] = "[ AccessManager.Reject ] : [ authmod=adobe ] : ";

void SendCommandNamed(Session& s, const std::string& name) {
  s.SendCommand(3, 0, {AmfValue::String(name), AmfValue::Number(0), AmfValue::Null()});
}

// What the server does to provoke an event, and which event that is.
struct Stimulus {
  const char* name;
  bool atConnect;           // sent in answer to connect (else after publish start)
  const char* description;  // connect rejection description, or an onStatus code
  const char* code;         // _error code (connect) / onStatus level "error" code
  int event;                // expected with a user pointer; kNoEvent for none
};

void ApplyStimulus(Session& s, const RtmpMessage& m, const Stimulus& st) {
  if (st.atConnect) {
    if (m.IsCommand("connect")) {
      RtmpScriptServer::SendConnectError(s, m.Transaction(), st.description, st.code);
      s.Close();
      return;
    }
  } else if (m.IsCommand("publish")) {
    RtmpScriptServer::AcceptPublish(s, m);
    if (std::string(st.code) == "forceKeyFrame")
      SendCommandNamed(s, st.description);
    else
      RtmpScriptServer::SendStatus(s, "error", st.code, st.description);
    // The close is a fence: the client reports it only after handling the bytes
    // before it.
    s.Close();
    return;
  }
  RtmpScriptServer::AcceptPublish(s, m);
}

const Stimulus kStimuli[] = {
    {"NeedAuth", true, "[ AccessManager.Reject ] : [ code=403 need auth; authmod=adobe ] : ",
     "NetConnection.Connect.Rejected", TVK_EVENT_AUTH_REQUIRED},
    {"AuthFailed", true,
     "[ AccessManager.Reject ] : [ authmod=adobe ] : ?reason=authfailed&opaque=abc",
     "NetConnection.Connect.Rejected", TVK_EVENT_AUTH_FAILED},
    {"NoSuchUser", true, "[ AccessManager.Reject ] : [ authmod=adobe ] : ?reason=nosuchuser",
     "NetConnection.Connect.Rejected", TVK_EVENT_AUTH_NO_SUCH_USER},
    {"OtherAdobeReason", true, "[ AccessManager.Reject ] : [ authmod=adobe ] : ?reason=expired",
     "NetConnection.Connect.Rejected", TVK_EVENT_AUTH_REJECTED},
    {"Limelight", true, "[ AccessManager.Reject ] : [ authmod=llnw ] : ?reason=needauth&nonce=1",
     "NetConnection.Connect.Rejected", kNoEvent},
    {"NoAuthMethod", true, "Connection refused by policy", "NetConnection.Connect.Rejected",
     kNoEvent},
    {"NotARejection", true, "[ AccessManager.Reject ] : [ authmod=adobe ] : ?reason=authfailed",
     "NetConnection.Connect.Failed", kNoEvent},
    {"PublishRejected", false, "refused", "NetStream.Publish.Rejected", TVK_EVENT_PUBLISH_DENIED},
    {"PublishDenied", false, "denied", "NetStream.Publish.Denied", TVK_EVENT_PUBLISH_DENIED},
    {"PublishBadName", false, "bad name", "NetStream.Publish.BadName", kNoEvent},
    {"ForceKeyFrame", false, "forceKeyFrame", "forceKeyFrame", TVK_EVENT_KEYFRAME_REQUEST},
    {"ForceKeyFrameLonger", false, "forceKeyFrameNow", "forceKeyFrame", kNoEvent},
};

struct StimulusCase {
  Stimulus stimulus;
  bool nullUser;
};

class RtmpServerEvents : public RtmpScriptedTest,
                         public ::testing::WithParamInterface<StimulusCase> {};

// Events 8 and 10 to 14 reach the host only with a non-null user pointer;
// connection events always do. A rejection does not close the connection by
// itself: the server's close does, and nothing reconnects.
TEST_P(RtmpServerEvents, RaisesEventForServerReply) {
  const Stimulus st = GetParam().stimulus;
  bool nullUser = GetParam().nullUser;
  server_.SetHandler([st](Session& s, const RtmpMessage& m) { ApplyStimulus(s, m, st); });
  void* h = CreateClient("live/cam1", "bob", "secret", nullUser);
  ASSERT_NE(h, nullptr);
  ConfigureAudioVideo(h);
  ASSERT_TRUE(events_.WaitForCount(TVK_EVENT_DISCONNECTED, 1, kStepWait))
      << EventCodesText(events_.Codes());
  Sleep(kQuietWait);  // a reconnect would show up as a second connection

  std::vector<RecordedEvent> events = events_.Events();
  std::vector<int> codes = events_.Codes();
  ASSERT_FALSE(codes.empty());
  EXPECT_EQ(codes.front(), TVK_EVENT_CONNECTED);
  std::vector<int> expected = {TVK_EVENT_CONNECTED};
  if (st.event != kNoEvent && !nullUser) expected.push_back(st.event);
  expected.push_back(TVK_EVENT_DISCONNECTED);
  EXPECT_EQ(codes, expected) << EventCodesText(codes);
  for (const RecordedEvent& e : events) {
    EXPECT_EQ(e.user, nullUser ? nullptr : &events_);
    // Every event comes from the client's one worker thread.
    EXPECT_NE(e.threadId, GetCurrentThreadId());
    EXPECT_EQ(e.threadId, events.front().threadId);
  }
  EXPECT_EQ(server_.SessionCount(), 1);
}

std::vector<StimulusCase> AllStimulusCases() {
  std::vector<StimulusCase> cases;
  for (const Stimulus& s : kStimuli) {
    cases.push_back({s, false});
    if (s.event != kNoEvent) cases.push_back({s, true});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Replies, RtmpServerEvents, ::testing::ValuesIn(AllStimulusCases()),
                         [](const ::testing::TestParamInfo<StimulusCase>& info) {
                           return std::string(info.param.stimulus.name) +
                                  (info.param.nullUser ? "_NullUser" : "");
                         });

struct ChallengeCase {
  const char* name;
  const char* opaque;  // null: the description has no "opaque=" at all
};

class RtmpAdobeChallenge : public RtmpScriptedTest,
                           public ::testing::WithParamInterface<ChallengeCase> {};

// The server asks for a response with salt, challenge and (optionally) opaque,
// closes, and accepts the reconnect only when the response matches; the client
// reconnects for this even with auto-reconnect off, and only once.
TEST_P(RtmpAdobeChallenge, ReconnectsOnceWithMatchingResponse) {
  const ChallengeCase c = GetParam();
  const std::string salt = "S4lt", challenge = "Ch4ll";
  const std::string opaque = c.opaque ? c.opaque : "";
  struct Seen {
    std::string secondApp, secondTcUrl, clientChallenge, response;
    bool accepted = false;
  };
  auto seen = std::make_shared<Seen>();
  server_.SetHandler([=](Session& s, const RtmpMessage& m) {
    if (m.IsCommand("connect")) {
      AmfValue object = m.Values().at(2);
      std::string app = object.Text("app");
      if (s.Index() == 0) {
        EXPECT_EQ(app, "live?authmod=adobe&user=bob");
        std::string description = std::string(kAdobeReject) +
                                  "?reason=needauth&user=bob&salt=" + salt +
                                  "&challenge=" + challenge;
        if (c.opaque) description += "&opaque=" + opaque;
        RtmpScriptServer::SendConnectError(s, m.Transaction(), description);
        s.Close();
        return;
      }
      seen->secondApp = app;
      seen->secondTcUrl = object.Text("tcUrl");
      seen->clientChallenge = QueryValue(app, "challenge");
      seen->response = QueryValue(app, "response");
      std::string expected = AdobeExpectedResponse(
          "bob", salt, "secret", c.opaque ? opaque : challenge, seen->clientChallenge);
      seen->accepted = seen->response == expected;
      if (!seen->accepted) {
        RtmpScriptServer::SendConnectError(s, m.Transaction(),
                                           std::string(kAdobeReject) + "?reason=authfailed");
        s.Close();
        return;
      }
    }
    RtmpScriptServer::AcceptPublish(s, m);
  });
  void* h = CreateClient("live/cam1", "bob", "secret");
  ASSERT_NE(h, nullptr);
  ConfigureAudioVideo(h);
  ASSERT_TRUE(StartPublishing(h, 1)) << EventCodesText(events_.Codes());

  EXPECT_TRUE(seen->accepted) << "response " << seen->response;
  EXPECT_EQ(seen->clientChallenge.size(), 8u);
  EXPECT_EQ(seen->clientChallenge.substr(6), "==");
  EXPECT_EQ(seen->response.size(), 24u);
  std::string query =
      "?authmod=adobe&user=bob&challenge=" + seen->clientChallenge + "&response=" + seen->response;
  if (c.opaque && *c.opaque) query += "&opaque=" + opaque;
  EXPECT_EQ(seen->secondApp, "live" + query);
  EXPECT_EQ(seen->secondTcUrl, server_.Url("live") + query);
  EXPECT_EQ(events_.Codes(),
            std::vector<int>({TVK_EVENT_CONNECTED, TVK_EVENT_DISCONNECTED, TVK_EVENT_CONNECTED}));

  // The pending re-authentication was used up: a later close stays closed.
  server_.Post([](Session& s) { s.Close(); });
  ASSERT_TRUE(events_.WaitForCount(TVK_EVENT_DISCONNECTED, 2, kStepWait));
  Sleep(kQuietWait);
  EXPECT_EQ(server_.SessionCount(), 2);
}

INSTANTIATE_TEST_SUITE_P(Adobe, RtmpAdobeChallenge,
                         ::testing::Values(ChallengeCase{"WithOpaque", "0paqu3"},
                                           ChallengeCase{"WithoutOpaque", nullptr},
                                           ChallengeCase{"EmptyOpaque", ""}),
                         [](const ::testing::TestParamInfo<ChallengeCase>& info) {
                           return std::string(info.param.name);
                         });

using RtmpServerReplies = RtmpScriptedTest;

// The computed response is kept: a later ordinary reconnect repeats it rather
// than starting over with the bare user query.
TEST_F(RtmpServerReplies, LaterReconnectRepeatsLastResponse) {
  server_.SetHandler([](Session& s, const RtmpMessage& m) {
    if (m.IsCommand("connect") && s.Index() == 0) {
      RtmpScriptServer::SendConnectError(
          s, m.Transaction(),
          std::string(kAdobeReject) + "?reason=needauth&user=bob&salt=a&challenge=b&opaque=c");
      s.Close();
      return;
    }
    RtmpScriptServer::AcceptPublish(s, m);
  });
  void* h = CreateClient("live/cam1", "bob", "secret");
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(server_.WaitForCommand(1, "publish", kStepWait));
  TVK_SetRTMPAutoReconnect(h, 0);
  server_.Post([](Session& s) { s.Close(); });
  ASSERT_TRUE(server_.WaitForCommand(2, "publish", kStepWait));
  std::string app1 = server_.Record(1).FindCommand("connect")->Values().at(2).Text("app");
  std::string app2 = server_.Record(2).FindCommand("connect")->Values().at(2).Text("app");
  EXPECT_NE(app1.find("&response="), std::string::npos) << app1;
  EXPECT_EQ(app2, app1);
}

// "code=403 need auth" alone does not reconnect; with auto-reconnect on, the
// next connect carries the user query. An "llnw" rejection switches the query's
// method.
TEST_F(RtmpServerReplies, RejectionMethodCarriesIntoNextConnect) {
  struct Case {
    const char* description;
    const char* query;
  };
  const Case cases[] = {{"[ AccessManager.Reject ] : [ code=403 need auth; authmod=adobe ] : ",
                         "?authmod=adobe&user=bob"},
                        {"[ AccessManager.Reject ] : [ authmod=llnw ] : ?reason=needauth&nonce=1",
                         "?authmod=llnw&user=bob"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    RtmpScriptServer server;
    std::string description = c.description;
    server.SetHandler([description](Session& s, const RtmpMessage& m) {
      if (m.IsCommand("connect") && s.Index() == 0) {
        RtmpScriptServer::SendConnectError(s, m.Transaction(), description);
        s.Close();
        return;
      }
      RtmpScriptServer::AcceptPublish(s, m);
    });
    ASSERT_TRUE(server.Start());
    RtmpEventLog log;
    RtmpClientHandle client(TVK_CreateRTMPClient(server.Url("live/cam1").c_str(), "bob", "secret",
                                                 0, RtmpEventLog::Callback, &log));
    ASSERT_NE(client, nullptr);
    TVK_SetRTMPAutoReconnect(client.get(), 100);
    RtmpMessage connect;
    ASSERT_TRUE(server.WaitForCommand(1, "connect", kStepWait, &connect));
    EXPECT_EQ(connect.Values().at(2).Text("app"), std::string("live") + c.query);
    client.reset();
    server.Stop();
  }
}

// A key-frame request raises its event on every occurrence and leaves the
// connection publishing.
TEST_F(RtmpServerReplies, KeyFrameRequestsKeepPublishing) {
  void* h = CreateClient("live/cam1");
  ASSERT_NE(h, nullptr);
  ConfigureAudioVideo(h);
  ASSERT_TRUE(StartPublishing(h));
  for (int i = 1; i <= 3; ++i) {
    server_.Post([](Session& s) { SendCommandNamed(s, "forceKeyFrame"); });
    ASSERT_TRUE(events_.WaitForCount(TVK_EVENT_KEYFRAME_REQUEST, i, kStepWait));
  }
  EXPECT_EQ(WriteVideo(h, SyntheticKeyFrame(1), true), 1);
  EXPECT_TRUE(server_.WaitFor(
      [](const Records& r) {
        int frames = 0;
        for (const RtmpMessage& m : r[0].messages) frames += IsVideoFrame(m);
        return frames == 2;
      },
      kStepWait));
  EXPECT_EQ(events_.Count(TVK_EVENT_DISCONNECTED), 0);
}

// A burst of commands of varying sizes, straddling every read boundary: each
// key-frame request raises exactly one event, the others none.
TEST_F(RtmpServerReplies, BurstOfCommandsEachHandledOnce) {
  void* h = CreateClient("live/cam1");
  ASSERT_NE(h, nullptr);
  ConfigureAudioVideo(h);
  ASSERT_TRUE(StartPublishing(h));
  const int kRequests = 2000;
  server_.Post([](Session& s) {
    Bytes burst;
    for (int i = 0; i < kRequests; ++i) {
      Bytes request = EncodeRtmpMessage(
          3, kRtmpCommand, 0, 0,
          AmfEncodeAll({AmfValue::String("forceKeyFrame"), AmfValue::Number(0), AmfValue::Null()}),
          128);
      Bytes filler = EncodeRtmpMessage(
          5, kRtmpCommand, 1, 0,
          AmfEncodeAll(
              {AmfValue::String("onStatus"), AmfValue::Number(0), AmfValue::Null(),
               AmfValue::Object({{"level", AmfValue::String("status")},
                                 {"code", AmfValue::String("NetStream.Info")},
                                 {"description", AmfValue::String(std::string(i % 300, 'f'))}})}),
          128);
      burst.insert(burst.end(), request.begin(), request.end());
      burst.insert(burst.end(), filler.begin(), filler.end());
    }
    s.SendRaw(burst);
  });
  EXPECT_TRUE(events_.WaitForCount(TVK_EVENT_KEYFRAME_REQUEST, kRequests, 60000))
      << events_.Count(TVK_EVENT_KEYFRAME_REQUEST);
  Sleep(kQuietWait / 2);
  EXPECT_EQ(events_.Count(TVK_EVENT_KEYFRAME_REQUEST), kRequests);
  EXPECT_EQ(WriteVideo(h, SyntheticDeltaFrame(1), false), 1);
}

// A handshake version other than 3 fails the attempt at once: no C2, no
// connect, the connect failure with the protocol reason and the byte, and a
// hint where the byte tells what kind of port answered. With auto-reconnect
// on, the next attempt follows.
TEST_F(RtmpServerReplies, UnknownHandshakeVersionFailsTheAttempt) {
  const struct {
    uint8_t s0;
    const char* text;
  } cases[] = {
      {6, ": the server answered 0x06, not RTMP version 3"},
      {0x15, ": the server answered 0x15, not RTMP version 3 (a TLS port? rtmps://"},
      {'H', ": the server answered 0x48, not RTMP version 3 (an HTTP port?)"},
  };
  int session = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.s0);
    server_.SetHandshakeVersion(c.s0);
    events_.Clear();
    void* h = CreateClient("live/cam1");
    ASSERT_NE(h, nullptr);
    TVK_SetRTMPAutoReconnect(h, 100);
    ASSERT_TRUE(events_.WaitForCount(TVK_EVENT_CONNECT_FAILED, 2, kStepWait))
        << EventCodesText(events_.Codes());
    const TVK_RTMP_STATS stats = ReadStats(h);
    client_.reset();
    EXPECT_EQ(stats.lastError, TVK_RTMP_ERROR_PROTOCOL);
    EXPECT_EQ(stats.lastSystemError, 0);
    const std::string where = "RTMP handshake with 127.0.0.1:" + std::to_string(server_.Port());
    EXPECT_EQ(std::string(stats.lastErrorText).find(where + c.text), 0u) << stats.lastErrorText;
    // Every attempt: connected, then failed, with nothing sent after C0 and C1.
    const std::vector<int> codes = events_.Codes();
    for (size_t i = 0; i < codes.size(); ++i) {
      EXPECT_EQ(codes[i], i % 2 == 0 ? TVK_EVENT_CONNECTED : TVK_EVENT_CONNECT_FAILED) << i;
    }
    const int sessions = server_.SessionCount();
    ASSERT_GE(sessions, session + 2);
    for (; session < sessions; ++session) {
      EXPECT_EQ(server_.Record(session).bytesAfterC1, 0u) << session;
    }
  }
}

// The server announces a chunk size before its connect reply and sends long
// replies with it. 65,536 is what MediaMTX announces, after which each of its
// replies is one chunk; every size up to 0x7FFFFFFF is followed.
TEST_F(RtmpServerReplies, FollowsServerChunkSize) {
  const uint32_t sizes[] = {4096, 1, 65534, 65535, 65536, 70000, 0x7FFFFFFF};
  const std::string padding(3000, 'p');
  int session = 0;
  for (const uint32_t size : sizes) {
    SCOPED_TRACE(size);
    server_.SetHandler([size, padding](Session& s, const RtmpMessage& m) {
      if (m.IsCommand("connect")) {
        s.SendSetChunkSize(size);
        RtmpScriptServer::SendResult(
            s, m.Transaction(),
            {AmfValue::Null(),
             AmfValue::Object({{"level", AmfValue::String("status")},
                               {"code", AmfValue::String("NetConnection.Connect.Success")},
                               {"description", AmfValue::String(padding)}})});
      } else if (m.IsCommand("publish")) {
        RtmpScriptServer::SendStatus(s, "status", "NetStream.Publish.Start", padding);
      } else {
        RtmpScriptServer::AcceptPublish(s, m);
      }
    });
    void* h = CreateClient("live/cam1");
    ASSERT_NE(h, nullptr);
    ConfigureAudioVideo(h);
    EXPECT_TRUE(StartPublishing(h, session));
    client_.reset();
    ++session;
  }
}

// Replies on chunk streams with two- and three-byte basic headers and with
// extended timestamps (as a server whose clock passed 0xFFFFFF ms sends
// them): the client reads them as any other reply.
TEST_F(RtmpServerReplies, ReadsHighChunkStreamsAndExtendedTimestamps) {
  server_.SetHandler([](Session& s, const RtmpMessage& m) {
    if (m.IsCommand("connect")) {
      s.SendMessage(
          320, kRtmpCommand, 0, 0x01000000,
          AmfEncodeAll(
              {AmfValue::String("_result"), AmfValue::Number(m.Transaction()), AmfValue::Null(),
               AmfValue::Object({{"level", AmfValue::String("status")},
                                 {"code", AmfValue::String("NetConnection.Connect.Success")}})}));
    } else if (m.IsCommand("publish")) {
      s.SendMessage(
          70, kRtmpCommand, 1, 0xFFFFFF,
          AmfEncodeAll(
              {AmfValue::String("onStatus"), AmfValue::Number(0), AmfValue::Null(),
               AmfValue::Object({{"level", AmfValue::String("status")},
                                 {"code", AmfValue::String("NetStream.Publish.Start")}})}));
    } else {
      RtmpScriptServer::AcceptPublish(s, m);
    }
  });
  void* h = CreateClient("live/cam1");
  ASSERT_NE(h, nullptr);
  ConfigureAudioVideo(h);
  EXPECT_TRUE(StartPublishing(h));
}

// Handshake in pieces of 1, 1536 and 1536 bytes, every reply byte on its own.
TEST_F(RtmpServerReplies, RepliesDeliveredOneByteAtATime) {
  server_.SetBytewise(true);
  void* h = CreateClient("live/cam1");
  ASSERT_NE(h, nullptr);
  ConfigureAudioVideo(h);
  ASSERT_TRUE(StartPublishing(h));
  EXPECT_EQ(server_.Record(0).c2, server_.Record(0).s1);
  EXPECT_EQ(events_.Codes(), std::vector<int>({TVK_EVENT_CONNECTED}));
}

// Replies cut into pieces of random sizes with a small server chunk size, so
// pieces end inside chunk headers, inside bodies and between chunks.
TEST_F(RtmpServerReplies, RepliesInRandomPieces) {
  const std::string padding(700, 'q');
  for (uint32_t seed = 1; seed <= 4; ++seed) {
    SCOPED_TRACE(seed);
    server_.SetRandomPieces(seed);
    server_.SetHandler([padding](Session& s, const RtmpMessage& m) {
      if (m.IsCommand("connect")) s.SendSetChunkSize(50);
      if (m.IsCommand("publish")) {
        RtmpScriptServer::SendStatus(s, "status", "NetStream.Publish.Start", padding);
        SendCommandNamed(s, "forceKeyFrame");
        return;
      }
      RtmpScriptServer::AcceptPublish(s, m);
    });
    events_.Clear();
    void* h = CreateClient("live/cam1");
    ASSERT_NE(h, nullptr);
    ConfigureAudioVideo(h);
    EXPECT_TRUE(StartPublishing(h, static_cast<int>(seed) - 1));
    EXPECT_TRUE(events_.WaitForCount(TVK_EVENT_KEYFRAME_REQUEST, 1, kStepWait));
    client_.reset();
  }
}

}  // namespace
}  // namespace tvktest
