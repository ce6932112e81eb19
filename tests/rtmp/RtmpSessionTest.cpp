// Transcripts of the protocol session with no socket: the server's bytes in
// (built with the tests' own chunk and AMF encoders), the messages, raw bytes
// and events the session asks for out.
#include "rtmp/RtmpSession.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "rtmp/RtmpUrl.h"
#include "support/RtmpAmf.h"
#include "support/RtmpChunkReader.h"
#include "support/RtmpTestCrypto.h"

namespace tvktest {
namespace {

// The random source: the same value every time, so the client challenge is
// known (Base64 of its bytes, least significant first).
int FixedRandom() { return 0x01020304; }
const char kFixedChallenge[] = "BAMCAQ==";

const char kAdobeReject[] = "[ AccessManager.Reject ] : [ authmod=adobe ] : ";

// Records what the session asks of its connection, as the client's glue
// would carry it out (the publish start moves the state on, as the media
// side does once the headers are out).
class Transcript : public CRtmpSession::ISink {
 public:
  explicit Transcript(CRtmpSession* session) : session_(session) {}

  void SendRaw(const char* data, int length) override { raw.append(data, length); }
  void SendMessage(const RtmpPacket& p) override {
    RtmpMessage m;
    m.csid = static_cast<uint32_t>(p.chunkStreamId);
    m.format = p.headerType;
    m.type = p.messageType;
    m.streamId = static_cast<uint32_t>(p.messageStreamId);
    m.body.assign(p.body, p.body + p.bodySize);
    messages.push_back(m);
  }
  void SetOutChunkSize(int32_t size) override { chunkSize = size; }
  void OnHandshakeDone() override { notes.push_back("handshake done"); }
  void OnNotRtmp(unsigned char firstByte) override {
    notes.push_back("not rtmp " + std::to_string(firstByte));
  }
  void OnPublishStart() override {
    notes.push_back("publish start");
    session_->SetState(RTMP_STATE_PUBLISHING);
  }
  void OnReconnectRequest(const char* tcUrl, int length) override {
    notes.push_back(tcUrl == nullptr ? "reconnect request"
                                     : "reconnect request " + std::string(tcUrl, length));
  }
  void OnAcknowledged(uint32_t bytes) override { acknowledged.push_back(bytes); }
  void OnCommandEvent(TVK_EVENT event) override { events.push_back(event); }

  // The command names of the messages asked for since the last call.
  std::vector<std::string> TakeCommands() {
    std::vector<std::string> names;
    for (size_t i = taken_; i < messages.size(); ++i) {
      const RtmpMessage& m = messages[i];
      names.push_back(m.type == kRtmpCommand ? m.Name() : "type " + std::to_string(m.type));
    }
    taken_ = messages.size();
    return names;
  }
  const RtmpMessage& Last() const { return messages.back(); }

  std::string raw;
  std::vector<RtmpMessage> messages;
  std::vector<std::string> notes;
  std::vector<int> events;
  std::vector<uint32_t> acknowledged;
  int32_t chunkSize = 0;

 private:
  CRtmpSession* session_;
  size_t taken_ = 0;
};

std::string AsText(const Bytes& b) { return std::string(b.begin(), b.end()); }

Bytes Command(uint32_t csid, uint32_t streamId, const std::vector<AmfValue>& values,
              uint32_t chunkSize = 128) {
  return EncodeRtmpMessage(csid, kRtmpCommand, streamId, 0, AmfEncodeAll(values), chunkSize);
}

Bytes Result(double transaction, const AmfValue& value = AmfValue::Null()) {
  return Command(3, 0, {AmfValue::String("_result"), AmfValue::Number(transaction),
                        AmfValue::Null(), value});
}

Bytes Status(const std::string& code, const std::vector<AmfValue::Property>& more = {}) {
  std::vector<AmfValue::Property> info = {{"level", AmfValue::String("status")},
                                          {"code", AmfValue::String(code)}};
  info.insert(info.end(), more.begin(), more.end());
  return Command(5, 1, {AmfValue::String("onStatus"), AmfValue::Number(0), AmfValue::Null(),
                        AmfValue::Object(info)});
}

Bytes ConnectError(const std::string& description,
                   const std::string& code = "NetConnection.Connect.Rejected") {
  return Command(3, 0, {AmfValue::String("_error"), AmfValue::Number(1), AmfValue::Null(),
                        AmfValue::Object({{"level", AmfValue::String("error")},
                                          {"code", AmfValue::String(code)},
                                          {"description", AmfValue::String(description)}})});
}

// S0, S1 (a pattern the client must echo) and S2.
Bytes ServerHandshake() {
  Bytes b(1, 0x03);
  for (int i = 0; i < 2 * 1536; ++i) b.push_back(static_cast<uint8_t>(i * 7 + 1));
  return b;
}

class RtmpSessionTest : public ::testing::Test {
 protected:
  RtmpSessionTest() : session_(FixedRandom), out_(&session_) {
    std::memset(&params_, 0, sizeof params_);
    const char url[] = "rtmp://127.0.0.1:1935/live/cam1";
    CopyRtmpText(params_.url, url);
    EXPECT_EQ(ParseRtmpUrl(url, &params_), 1);
    params_.streamId = 1;
    session_.SetParams(&params_);
  }

  void UseAdobeUser() {
    CopyRtmpText(params_.user, "bob");
    CopyRtmpText(params_.password, "secret");
    CopyRtmpText(params_.authMod, "adobe");
  }

  // Delivers bytes in pieces of at most `piece` bytes (0: all at once).
  void Feed(const Bytes& bytes, size_t piece = 0) {
    if (piece == 0) piece = bytes.size();
    for (size_t at = 0; at < bytes.size(); at += piece) {
      const size_t n = bytes.size() - at < piece ? bytes.size() - at : piece;
      // A heap copy of exactly the piece, so a read past it shows under ASan.
      std::vector<char> copy(bytes.begin() + at, bytes.begin() + at + n);
      session_.Feed(copy.data(), static_cast<int>(n), &out_);
    }
  }

  // A new connection up to "connect sent".
  void Connect() {
    session_.Reset();
    session_.Begin(&out_);
    Feed(ServerHandshake());
  }

  // The connect command last asked for, as the server reads it.
  AmfValue ConnectObject() {
    for (auto it = out_.messages.rbegin(); it != out_.messages.rend(); ++it) {
      if (it->IsCommand("connect")) return it->Values().at(2);
    }
    ADD_FAILURE() << "no connect";
    return AmfValue::Null();
  }

  RtmpConnectParams params_;
  CRtmpSession session_;
  Transcript out_;
};

// The publish sequence whatever pieces the server's bytes arrive in: the
// handshake's C2 echoes S1, the commands are numbered in order on their chunk
// streams, the stream id of createStream's result reaches deleteStream.
TEST_F(RtmpSessionTest, CommandSequenceInAnyDelivery) {
  for (size_t piece : {0, 1, 5, 1000}) {
    SCOPED_TRACE("piece " + std::to_string(piece));
    out_ = Transcript(&session_);
    session_.Reset();
    session_.Begin(&out_);
    ASSERT_EQ(out_.raw.size(), 1537u);
    EXPECT_EQ(out_.raw.substr(0, 9), std::string("\x03\0\0\0\0\0\0\0\0", 9));
    EXPECT_EQ(session_.GetState(), RTMP_STATE_HANDSHAKE);

    const Bytes handshake = ServerHandshake();
    Feed(handshake, piece);
    EXPECT_EQ(out_.raw.substr(1537), AsText(Bytes(handshake.begin() + 1, handshake.begin() + 1537)));
    EXPECT_EQ(out_.TakeCommands(), (std::vector<std::string>{"type 1", "connect"}));
    EXPECT_EQ(AsText(out_.messages[0].body), std::string("\0\0\x40\0", 4));
    EXPECT_EQ(out_.chunkSize, 16384);
    EXPECT_EQ(out_.notes, std::vector<std::string>{"handshake done"});
    EXPECT_EQ(out_.Last().Transaction(), 1);
    EXPECT_EQ(ConnectObject().Text("app"), "live");
    EXPECT_EQ(ConnectObject().Text("tcUrl"), "rtmp://127.0.0.1:1935/live");
    EXPECT_EQ(session_.GetState(), RTMP_STATE_CONNECT_SENT);

    // A result for another transaction moves nothing.
    Feed(Result(9), piece);
    EXPECT_TRUE(out_.TakeCommands().empty());
    Feed(Result(1), piece);
    EXPECT_EQ(out_.TakeCommands(),
              (std::vector<std::string>{"releaseStream", "FCPublish", "createStream"}));
    EXPECT_EQ(out_.Last().Transaction(), 4);
    EXPECT_EQ(out_.Last().csid, 3u);
    EXPECT_EQ(session_.GetState(), RTMP_STATE_STREAM_REQUESTED);

    Feed(Result(4, AmfValue::Number(7)), piece);
    EXPECT_EQ(out_.TakeCommands(), std::vector<std::string>{"publish"});
    const std::vector<AmfValue> publish = out_.Last().Values();
    ASSERT_EQ(publish.size(), 5u);
    EXPECT_EQ(publish[3].string, "cam1");
    EXPECT_EQ(publish[4].string, "live");
    EXPECT_EQ(out_.Last().csid, 4u);
    EXPECT_EQ(out_.Last().streamId, 1u);
    EXPECT_EQ(session_.GetState(), RTMP_STATE_PUBLISH_SENT);
    EXPECT_TRUE(session_.HasPublishRequest());

    Feed(Status("NetStream.Publish.Start"), piece);
    EXPECT_EQ(out_.notes, (std::vector<std::string>{"handshake done", "publish start"}));
    EXPECT_TRUE(session_.IsPublishing());

    session_.Unpublish(&out_);
    EXPECT_EQ(out_.TakeCommands(), (std::vector<std::string>{"FCUnPublish", "deleteStream"}));
    EXPECT_EQ(out_.Last().Transaction(), 7);
    EXPECT_EQ(out_.Last().Values().at(3).number, 7);
    EXPECT_TRUE(out_.events.empty());
  }
}

// The server's own chunk size and acknowledgements; a command larger than
// one chunk still reads whole.
TEST_F(RtmpSessionTest, FollowsServerChunkSizeAndCountsAcknowledgements) {
  Connect();
  out_.TakeCommands();
  Feed(EncodeRtmpMessage(2, kRtmpSetChunkSize, 0, 0, {0, 0, 0x10, 0}, 128));
  Feed(EncodeRtmpMessage(2, kRtmpAck, 0, 0, {0, 1, 0, 2}, 4096));
  const std::string longText(3000, 'x');
  Feed(Command(3, 0,
               {AmfValue::String("_result"), AmfValue::Number(1), AmfValue::Null(),
                AmfValue::Object({{"description", AmfValue::String(longText)}})},
               4096));
  EXPECT_EQ(out_.acknowledged, std::vector<uint32_t>{0x00010002u});
  EXPECT_EQ(out_.TakeCommands(),
            (std::vector<std::string>{"releaseStream", "FCPublish", "createStream"}));
}

struct ReplyCase {
  const char* name;
  Bytes (*reply)();
  std::vector<int> events;
  const char* authMod;  // after the reply
  std::vector<std::string> notes;
};

const ReplyCase kReplies[] = {
    {"NeedAuth",
     [] {
       return ConnectError(
           "[ AccessManager.Reject ] : [ code=403 need auth; authmod=adobe ] : ");
     },
     {TVK_EVENT_AUTH_REQUIRED}, "adobe", {}},
    {"AuthFailed", [] { return ConnectError(std::string(kAdobeReject) + "?reason=authfailed"); },
     {TVK_EVENT_AUTH_FAILED}, "adobe", {}},
    {"NoSuchUser", [] { return ConnectError(std::string(kAdobeReject) + "?reason=nosuchuser"); },
     {TVK_EVENT_AUTH_NO_SUCH_USER}, "adobe", {}},
    {"OtherAdobe", [] { return ConnectError(std::string(kAdobeReject) + "?reason=odd"); },
     {TVK_EVENT_AUTH_REJECTED}, "adobe", {}},
    // Another method is remembered for the next connect, with no event.
    {"Llnw", [] { return ConnectError("[ AccessManager.Reject ] : [ authmod=llnw ] : "); }, {},
     "llnw", {}},
    // Only a connect rejection is read for authentication.
    {"OtherCode",
     [] { return ConnectError(std::string(kAdobeReject) + "?reason=authfailed", "Other.Code"); },
     {}, "", {}},
    {"PublishDenied", [] { return Status("NetStream.Publish.Denied"); }, {TVK_EVENT_PUBLISH_DENIED},
     "", {}},
    {"PublishRejected", [] { return Status("NetStream.Publish.Rejected"); },
     {TVK_EVENT_PUBLISH_DENIED}, "", {}},
    {"ForceKeyFrame",
     [] { return Command(3, 0, {AmfValue::String("forceKeyFrame"), AmfValue::Number(0)}); },
     {TVK_EVENT_KEYFRAME_REQUEST}, "", {}},
    {"ReconnectRequest",
     [] {
       return Status("NetConnection.Connect.ReconnectRequest",
                     {{"tcUrl", AmfValue::String("rtmp://127.0.0.2/live2")}});
     },
     {}, "", {"reconnect request rtmp://127.0.0.2/live2"}},
    {"ReconnectRequestWithoutTarget",
     [] { return Status("NetConnection.Connect.ReconnectRequest"); }, {}, "",
     {"reconnect request"}},
    // A status the publisher does not act on, and a name it does not know.
    {"OtherStatus", [] { return Status("NetStream.Publish.BadName"); }, {}, "", {}},
    {"UnknownCommand", [] { return Command(3, 0, {AmfValue::String("onBWDone")}); }, {}, "", {}},
};

// Each reply of the server and what it raises; none sends anything.
TEST_F(RtmpSessionTest, RepliesRaiseTheirEvents) {
  for (const ReplyCase& c : kReplies) {
    SCOPED_TRACE(c.name);
    out_ = Transcript(&session_);
    params_.authMod[0] = '\0';
    Connect();
    out_.TakeCommands();
    out_.notes.clear();
    Feed(c.reply());
    EXPECT_EQ(out_.events, c.events);
    EXPECT_STREQ(params_.authMod, c.authMod);
    EXPECT_EQ(out_.notes, c.notes);
    EXPECT_TRUE(out_.TakeCommands().empty());
    EXPECT_FALSE(session_.TakeReauthPending());
  }
}

// The Adobe challenge: no event, a response for the next connection (once),
// which carries it in its connect; the opaque value stands in for the
// challenge when the server sends one.
TEST_F(RtmpSessionTest, AdobeChallengeAnsweredOnTheNextConnect) {
  struct Case {
    const char* name;
    const char* opaque;
  } cases[] = {{"WithOpaque", "0paqu3"}, {"WithoutOpaque", nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    out_ = Transcript(&session_);
    std::memset(params_.response, 0, sizeof params_.response);
    UseAdobeUser();
    Connect();
    EXPECT_EQ(ConnectObject().Text("app"), "live?authmod=adobe&user=bob");
    std::string description =
        std::string(kAdobeReject) + "?reason=needauth&user=bob&salt=S4lt&challenge=Ch4ll";
    if (c.opaque != nullptr) description += std::string("&opaque=") + c.opaque;
    Feed(ConnectError(description));
    EXPECT_TRUE(out_.events.empty());
    EXPECT_TRUE(session_.TakeReauthPending());
    EXPECT_FALSE(session_.TakeReauthPending());

    Connect();
    const std::string response = AdobeExpectedResponse(
        "bob", "S4lt", "secret", c.opaque != nullptr ? c.opaque : "Ch4ll", kFixedChallenge);
    std::string query = std::string("?authmod=adobe&user=bob&challenge=") + kFixedChallenge +
                        "&response=" + response;
    if (c.opaque != nullptr) query += std::string("&opaque=") + c.opaque;
    EXPECT_EQ(ConnectObject().Text("app"), "live" + query);
    EXPECT_EQ(ConnectObject().Text("tcUrl"), "rtmp://127.0.0.1:1935/live" + query);
  }
}

// A first byte other than the version: the session closes at once, answers
// nothing and reads nothing more.
TEST_F(RtmpSessionTest, NotAnRtmpServer) {
  session_.Begin(&out_);
  out_.raw.clear();
  Bytes reply = ServerHandshake();
  reply[0] = 0x06;
  Feed(reply, 100);
  EXPECT_EQ(out_.notes, std::vector<std::string>{"not rtmp 6"});
  EXPECT_EQ(session_.GetState(), RTMP_STATE_CLOSED);
  EXPECT_TRUE(out_.raw.empty());
  EXPECT_TRUE(out_.messages.empty());
}

// What follows S2 in the same delivery is the chunk stream's beginning.
TEST_F(RtmpSessionTest, RepliesBehindTheHandshakeInOneDelivery) {
  session_.Begin(&out_);
  Bytes bytes = ServerHandshake();
  const Bytes result = Result(1);
  bytes.insert(bytes.end(), result.begin(), result.end());
  Feed(bytes);
  EXPECT_EQ(out_.TakeCommands(), (std::vector<std::string>{"type 1", "connect", "releaseStream",
                                                           "FCPublish", "createStream"}));
}

}  // namespace
}  // namespace tvktest
