// tvkcast against a scripted RTMP server: each way a server can refuse a
// publish ends the run at once with its own message and exit code, events are
// printed by name, and Ctrl-C stops a looping publish cleanly.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdio>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/Loopback.h"
#include "support/RtmpScriptServer.h"
#include "support/posix/PeerProcess.h"
#include "support/posix/TempDir.h"
#include "support/posix/TestMediaFiles.h"

using namespace tvktest;

namespace {

// An upper bound for every run and wait, so a tool that hangs fails the test instead of blocking
// it.
const int kHangGuardMs = 60000;

using Handler = RtmpScriptServer::Handler;
using Session = RtmpScriptServer::Session;

// Answers every message as a standard server does, except connect.
Handler RejectConnect(const std::string& description) {
  // The description is captured by value because the handler outlives this call; the connect error
  // carries the connect's transaction number, and the session is closed after it.
  return [description](Session& session, const RtmpMessage& message) {
    if (message.IsCommand("connect")) {
      RtmpScriptServer::SendConnectError(session, message.Transaction(), description);
      session.Close();
      return;
    }
    RtmpScriptServer::AcceptPublish(session, message);
  };
}

// Connect succeeds, but the publish gets an error status and the session stays open, so ending the
// run is left to the tool.
Handler DenyPublish() {
  return [](Session& session, const RtmpMessage& message) {
    if (message.IsCommand("publish")) {
      RtmpScriptServer::SendStatus(session, "error", "NetStream.Publish.Denied", "not allowed");
      return;
    }
    RtmpScriptServer::AcceptPublish(session, message);
  };
}

class TvkcastScripted : public ::testing::Test {
 protected:
  // Later tests expect 50 video frames from this 2-second clip.
  void SetUp() override {
    ClipFormat clipFormat;
    clipFormat.width = 320;
    clipFormat.height = 240;
    clipFormat.seconds = 2;
    clipFormat.keyInterval = 10;
    std::string error;
    ASSERT_TRUE(EnsureTestClip(clipFormat, &clip_, &error)) << error;
    ASSERT_TRUE(temp_.Valid());
  }

  ClipFiles clip_;
  TempDir temp_;
  NetworkScope network_;
};

}  // namespace

// Every refusal must end with exit code 5, its own message and event name on standard error, and
// "result: not published" on standard output.
TEST_F(TvkcastScripted, RefusalsEndTheRunWithTheirReason) {
  const std::string adobe = "[ AccessManager.Reject ] : [ authmod=adobe ] : ";
  struct Case {
    const char* name;
    Handler handler;
    std::vector<std::string> extraArgs;
    std::string message;
    std::string event;
  };
  // The reason field after "authmod=adobe" picks the event; without --user the request for
  // credentials becomes AUTH_REQUIRED, and a description that is no authentication reply is
  // reported as a disconnect naming the server's address.
  const Case cases[] = {
      {"publishDenied",
       DenyPublish(),
       {},
       "the server refused the publish request",
       "event: PUBLISH_DENIED"},
      {"authFailed",
       RejectConnect(adobe + "?reason=authfailed&opaque=x"),
       {"--user", "u", "--password", "p"},
       "authentication failed",
       "event: AUTH_FAILED"},
      {"noSuchUser",
       RejectConnect(adobe + "?reason=nosuchuser"),
       {"--user", "nobody", "--password", "p"},
       "does not know the user 'nobody'",
       "event: AUTH_NO_SUCH_USER"},
      {"otherAuthReason",
       RejectConnect(adobe + "?reason=blocked"),
       {"--user", "u", "--password", "p"},
       "rejected the authentication",
       "event: AUTH_REJECTED"},
      {"needsCredentials",
       RejectConnect("[ AccessManager.Reject ] : [ code=403 need auth; authmod=adobe ] : "),
       {},
       "give --user and --password",
       "event: AUTH_REQUIRED"},
      {"plainRejection",
       RejectConnect("no such application"),
       {},
       "connect command to 127.0.0.1:",
       "event: DISCONNECTED"},
  };
  for (const Case& c : cases) {
    RtmpScriptServer server;
    server.SetHandler(c.handler);
    ASSERT_TRUE(server.Start()) << c.name;
    // --timeout 30000 stays under kHangGuardMs, so the tool's own timeout would end the run before
    // the guard does.
    std::vector<std::string> args = {
        TVKCAST_PATH, "rtmp", server.Url("live/cam"), "--video", clip_.h264, "--timeout", "30000"};
    args.insert(args.end(), c.extraArgs.begin(), c.extraArgs.end());
    std::string out, err;
    const int exitCode = RunProgram(args, kHangGuardMs, &out, &err);
    EXPECT_EQ(exitCode, 5) << c.name << "\n" << out << err;
    EXPECT_NE(err.find(c.message), std::string::npos) << c.name << "\n" << err;
    EXPECT_NE(err.find(c.event), std::string::npos) << c.name << "\n" << err;
    EXPECT_NE(out.find("result: not published"), std::string::npos) << c.name << "\n" << out;
    // A fresh server per case, so no case sees another's sessions.
    server.Stop();
  }
}

TEST_F(TvkcastScripted, ServerEventsArePrintedByName) {
  RtmpScriptServer server;
  // Every message gets the standard answer; after a publish the server also sends one
  // forceKeyFrame command, which the tool must print by name and count.
  server.SetHandler([](Session& session, const RtmpMessage& message) {
    RtmpScriptServer::AcceptPublish(session, message);
    if (message.IsCommand("publish")) {
      session.SendCommand(
          3, 0, {AmfValue::String("forceKeyFrame"), AmfValue::Number(0), AmfValue::Null()});
    }
  });
  ASSERT_TRUE(server.Start());
  std::string out, err;
  const int exitCode = RunProgram({TVKCAST_PATH, "rtmp", server.Url("live/cam"), "--video",
                                   clip_.h264, "--audio", clip_.aac, "--fast"},
                                  kHangGuardMs, &out, &err);
  EXPECT_EQ(exitCode, 0) << out << err;
  EXPECT_NE(err.find("event: CONNECTED"), std::string::npos) << err;
  EXPECT_NE(err.find("event: KEYFRAME_REQUEST"), std::string::npos) << err;
  EXPECT_NE(out.find("KEYFRAME_REQUEST x1"), std::string::npos) << out;
  EXPECT_NE(out.find("video frames: 50 accepted, 0 dropped"), std::string::npos) << out;
  // every frame the tool counted arrived as one video message
  const int last = server.SessionCount() - 1;
  ASSERT_GE(last, 0);
  EXPECT_TRUE(server.WaitFor(
      [last](const std::vector<RtmpScriptServer::SessionRecord>& records) {
        return records[last].ended;
      },
      10000));
  size_t video = 0;
  for (const RtmpMessage& m : server.Record(last).messages) {
    // The same test as below for picture messages: video type with 1 as its second body byte.
    if (m.type == kRtmpVideo && m.body.size() > 1 && m.body[1] == 0x01) ++video;
  }
  const RtmpScriptServer::SessionRecord record = server.Record(last);
  std::string kinds;
  // Built only for the failure message, to show what the session did receive.
  for (const RtmpMessage& m : record.messages) {
    kinds += std::to_string(m.type) + "/" + std::to_string(m.csid) + "/" +
             std::to_string(m.body.size()) + (m.type == 20 ? ":" + m.Name() : "") + " ";
  }
  EXPECT_EQ(video, 50u) << out << err << "protocolError " << record.protocolError << " pending "
                        << record.pendingChunkBytes << " messages " << kinds;
}

// With --loop the publish never ends by itself, so only the interrupt stops it; it must still exit
// with 0 and print its summary.
TEST_F(TvkcastScripted, CtrlCStopsALoopingPublishCleanly) {
  RtmpScriptServer server;
  ASSERT_TRUE(server.Start());
  PeerProcess tool;
  const std::string log = temp_.File("loop.log");
  ASSERT_TRUE(tool.Start({TVKCAST_PATH, "rtmp", server.Url("live/cam"), "--video", clip_.h264,
                          "--audio", clip_.aac, "--loop"},
                         log));
  // Wait until media flows, then interrupt as a terminal's Ctrl-C does.
  ASSERT_TRUE(server.WaitFor(
      [](const std::vector<RtmpScriptServer::SessionRecord>& records) {
        size_t video = 0;
        for (const auto& r : records) {
          for (const auto& m : r.messages) video += (m.type == kRtmpVideo);
        }
        return video >= 10;
      },
      30000));
  // SIGINT, the signal a terminal's Ctrl-C sends.
  ASSERT_EQ(kill(tool.Pid(), SIGINT), 0);
  int exitCode = -1;
  ASSERT_TRUE(tool.Wait(kHangGuardMs, &exitCode));
  std::string text;
  ReadWholeFile(log, &text);
  EXPECT_EQ(exitCode, 0) << text;
  EXPECT_NE(text.find("result: stopped by Ctrl-C"), std::string::npos) << text;
  EXPECT_NE(text.find("video frames: "), std::string::npos) << text;
  // the client was destroyed: the server sees the connection end
  EXPECT_TRUE(server.WaitFor(
      [](const std::vector<RtmpScriptServer::SessionRecord>& records) {
        return !records.empty() && records.back().ended;
      },
      10000));
}

// The server drops the first connection after 14 video messages (between key frames): without
// --reconnect the run breaks off, with it the stream goes on over a new one.
TEST_F(TvkcastScripted, ServerDropMidStream) {
  struct Case {
    const char* name;
    std::vector<std::string> extraArgs;
    int exitCode;
    std::string output;  // in the standard output
    std::string error;   // in the standard error
  };
  const Case cases[] = {
      {"noReconnect",
       {},
       1,
       "result: broken off",
       "the server closed the connection (use --reconnect MS to keep going)"},
      {"reconnect", {"--reconnect", "100"}, 0, "result: ok", "publish accepted"},
  };
  for (const Case& c : cases) {
    // Shared so that every copy of the handler counts into the same number.
    auto videoSeen = std::make_shared<std::atomic<int>>(0);
    RtmpScriptServer server;
    server.SetHandler([videoSeen](Session& session, const RtmpMessage& message) {
      // Only the first session is cut, on its 14th video message, before that message is answered;
      // a reconnected session is served normally.
      if (session.Index() == 0 && message.type == kRtmpVideo && ++*videoSeen == 14) {
        session.Close();
        return;
      }
      RtmpScriptServer::AcceptPublish(session, message);
    });
    ASSERT_TRUE(server.Start()) << c.name;
    std::vector<std::string> args = {TVKCAST_PATH, "rtmp", server.Url("live/cam"), "--video",
                                     clip_.h264};
    args.insert(args.end(), c.extraArgs.begin(), c.extraArgs.end());
    std::string out, err;
    const int exitCode = RunProgram(args, kHangGuardMs, &out, &err);
    EXPECT_EQ(exitCode, c.exitCode) << c.name << "\n" << out << err;
    EXPECT_NE(out.find(c.output), std::string::npos) << c.name << "\n" << out;
    EXPECT_NE(err.find(c.error), std::string::npos) << c.name << "\n" << err;
    EXPECT_NE(err.find("event: DISCONNECTED"), std::string::npos) << c.name << "\n" << err;
    // Only the reconnecting case reaches a second session, so only it is checked here.
    if (c.exitCode == 0) {
      EXPECT_GE(server.SessionCount(), 2) << c.name;
      EXPECT_NE(out.find(" CONNECTED x2"), std::string::npos) << c.name << "\n" << out;
      // every frame was offered once: accepted or dropped while reconnecting
      unsigned long accepted = 0, dropped = 0;
      ASSERT_EQ(std::sscanf(out.c_str() + out.find("video frames: "),
                            "video frames: %lu accepted, %lu dropped", &accepted, &dropped),
                2)
          << out;
      // With 50 frames in the clip, each must be counted exactly once, either accepted or dropped
      // while no connection was up.
      EXPECT_EQ(accepted + dropped, 50u) << out;
      // the new connection's pictures begin with a key frame
      const RtmpScriptServer::SessionRecord second = server.Record(1);
      const RtmpMessage* firstPicture = second.Find([](const RtmpMessage& m) {
        return m.type == kRtmpVideo && m.body.size() > 1 && m.body[1] == 0x01;
      });
      ASSERT_NE(firstPicture, nullptr) << c.name;
      // 0x17 is the first byte the test requires of the first picture on the new connection, which
      // the comment above calls a key frame.
      EXPECT_EQ(firstPicture->body[0], 0x17) << c.name;
    }
    server.Stop();
  }
}
