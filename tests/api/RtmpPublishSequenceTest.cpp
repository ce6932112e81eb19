// The publisher's side of a session against a scripted server that accepts
// everything: handshake, command sequence, connect object, metadata, sequence
// headers and media messages, checked byte by byte where the wire format is fixed.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/RtmpClientFixture.h"

namespace tvktest {
namespace {

std::vector<std::string> CommandNames(const RtmpScriptServer::SessionRecord& record) {
  std::vector<std::string> names;
  for (const RtmpMessage& m : record.messages)
    if (m.type == kRtmpCommand) names.push_back(m.Name());
  return names;
}

std::vector<std::string> PropertyNames(const AmfValue& object) {
  std::vector<std::string> names;
  for (const AmfValue::Property& p : object.properties) names.push_back(p.first);
  return names;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes BE(uint32_t v, int n) {
  Bytes out;
  for (int i = n - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return out;
}

class RtmpPublishSequence : public RtmpScriptedTest {
 protected:
  // Creates a client whose publish the server answers only when told, sets the
  // formats before that answer if asked to, then lets the server send
  // "NetStream.Publish.Start". Null if the client or its publish never came.
  void* OpenAndStartPublish(int session, bool formatsFirst) {
    server_.SetHandler([](RtmpScriptServer::Session& s, const RtmpMessage& m) {
      if (!m.IsCommand("publish")) RtmpScriptServer::AcceptPublish(s, m);
    });
    void* h = CreateClient("live/cam1");
    if (h == nullptr) return nullptr;
    if (formatsFirst) ConfigureAudioVideo(h);
    if (!server_.WaitForCommand(session, "publish", kStepWait)) return nullptr;
    server_.Post([](RtmpScriptServer::Session& s) {
      RtmpScriptServer::SendStatus(s, "status", "NetStream.Publish.Start", "go");
    });
    return h;
  }
};

// Whether the host sets the formats before or after publish start.
struct FormatOrder {
  const char* what;
  bool formatsFirst;
};
const FormatOrder kFormatOrders[] = {{"formats set before publish start", true},
                                     {"formats set after publish start", false}};

// True once the session holds count frames (or the server saw a protocol error).
bool WaitForFramesOrProtocolError(RtmpScriptServer& server, int session, int count,
                                  bool (*isFrame)(const RtmpMessage&)) {
  return server.WaitFor(
      [session, count, isFrame](const std::vector<RtmpScriptServer::SessionRecord>& records) {
        int frames = 0;
        for (const RtmpMessage& m : records[session].messages) frames += isFrame(m);
        return frames >= count || records[session].protocolError;
      },
      kStepWait);
}

// The sequence headers and frames of one media type, as the server got them.
struct HeadersAndFrames {
  std::vector<const RtmpMessage*> headers, frames;
  size_t lastHeaderAt = 0, firstFrameAt = 0;
};

HeadersAndFrames SplitHeadersAndFrames(const RtmpScriptServer::SessionRecord& r, uint8_t type,
                                       bool (*isFrame)(const RtmpMessage&)) {
  HeadersAndFrames out;
  out.firstFrameAt = r.messages.size();
  for (size_t i = 0; i < r.messages.size(); ++i) {
    const RtmpMessage& m = r.messages[i];
    if (m.type == type && m.body.size() > 1 && m.body[1] == 0) {
      out.headers.push_back(&m);
      out.lastHeaderAt = i;
    }
    if (isFrame(m)) {
      if (out.frames.empty()) out.firstFrameAt = i;
      out.frames.push_back(&m);
    }
  }
  return out;
}

TEST_F(RtmpPublishSequence, HandshakeThenNumberedCommandsInOrder) {
  ASSERT_NE(CreateClient("live/cam1"), nullptr);
  ASSERT_TRUE(server_.WaitForCommand(0, "publish", kStepWait));
  RtmpScriptServer::SessionRecord r = server_.Record(0);

  ASSERT_EQ(r.c0c1.size(), 1537u);
  EXPECT_EQ(r.c0c1[0], 3);
  EXPECT_EQ(Bytes(r.c0c1.begin() + 1, r.c0c1.begin() + 9), Bytes(8, 0));  // time and zero fields
  EXPECT_EQ(r.c2, r.s1) << "C2 must echo S1";
  EXPECT_FALSE(r.protocolError);

  ASSERT_GE(r.messages.size(), 6u);
  const RtmpMessage& setChunk = r.messages[0];
  EXPECT_EQ(setChunk.type, kRtmpSetChunkSize);
  EXPECT_EQ(setChunk.csid, 2u);
  EXPECT_EQ(setChunk.body, Bytes({0x00, 0x00, 0x40, 0x00}));

  EXPECT_EQ(CommandNames(r), std::vector<std::string>({"connect", "releaseStream", "FCPublish",
                                                       "createStream", "publish"}));
  struct Expected {
    const char* name;
    double transaction;
    uint32_t csid;
  };
  const Expected expected[] = {{"connect", 1, 3},
                               {"releaseStream", 2, 3},
                               {"FCPublish", 3, 3},
                               {"createStream", 4, 3},
                               {"publish", 5, 4}};
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.name);
    const RtmpMessage* m = r.FindCommand(e.name);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->Transaction(), e.transaction);
    EXPECT_EQ(m->csid, e.csid);
    EXPECT_EQ(m->timestamp, 0u);
  }

  const RtmpMessage* connect = r.FindCommand("connect");
  EXPECT_EQ(connect->format, 0);
  EXPECT_EQ(connect->streamId, 0u);
  std::vector<AmfValue> args = connect->Values();
  ASSERT_EQ(args.size(), 3u);
  ASSERT_EQ(args[2].kind, AmfValue::kObject);
  EXPECT_EQ(PropertyNames(args[2]),
            std::vector<std::string>({"app", "type", "flashVer", "swfUrl", "tcUrl"}));
  EXPECT_EQ(args[2].Text("app"), "live");
  EXPECT_EQ(args[2].Text("type"), "nonprivate");
  EXPECT_EQ(args[2].Text("flashVer"), "FMLE/3.0 (compatiuble; FMSc/1.0");
  // The connection's address only: the stream name stays out of it.
  EXPECT_EQ(args[2].Text("swfUrl"), server_.Url("live"));
  EXPECT_EQ(args[2].Text("tcUrl"), server_.Url("live"));

  for (const char* name : {"releaseStream", "FCPublish"}) {
    std::vector<AmfValue> v = r.FindCommand(name)->Values();
    ASSERT_EQ(v.size(), 4u) << name;
    EXPECT_EQ(v[2].kind, AmfValue::kNull);
    EXPECT_EQ(v[3].string, "cam1");
  }
  EXPECT_EQ(r.FindCommand("createStream")->Values().size(), 3u);

  const RtmpMessage* publish = r.FindCommand("publish");
  EXPECT_EQ(publish->format, 0);
  EXPECT_EQ(publish->streamId, 1u);
  std::vector<AmfValue> pv = publish->Values();
  ASSERT_EQ(pv.size(), 5u);
  EXPECT_EQ(pv[2].kind, AmfValue::kNull);
  EXPECT_EQ(pv[3].string, "cam1");
  EXPECT_EQ(pv[4].string, "live");  // the publishing type

  std::vector<int> codes = events_.Codes();
  ASSERT_FALSE(codes.empty());
  EXPECT_EQ(codes[0], TVK_EVENT_CONNECTED);
  EXPECT_EQ(codes.size(), 1u) << EventCodesText(codes);
}

// The URL's path gives the application (up to the next slash) and the stream
// name (everything after it); tcUrl ends with the application, and the
// publishing type is "live" whatever the application is called.
TEST_F(RtmpPublishSequence, UrlPathGivesApplicationAndStreamName) {
  struct Case {
    const char* path;
    const char* app;
    const char* stream;
  };
  const Case cases[] = {{"live/cam1", "live", "cam1"},
                        {"live/sub/cam1?k=v", "live", "sub/cam1?k=v"},
                        {"app2/", "app2", ""},
                        {"studio/cam1?key=s3cret", "studio", "cam1?key=s3cret"}};
  int session = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ASSERT_NE(CreateClient(c.path), nullptr);
    RtmpMessage publish;
    ASSERT_TRUE(server_.WaitForCommand(session, "publish", kStepWait, &publish));
    std::vector<AmfValue> v = publish.Values();
    ASSERT_EQ(v.size(), 5u);
    EXPECT_EQ(v[3].string, c.stream);
    EXPECT_EQ(v[4].string, "live");
    const AmfValue connect = server_.Record(session).FindCommand("connect")->Values()[2];
    EXPECT_EQ(connect.Text("app"), c.app);
    EXPECT_EQ(connect.Text("tcUrl"), server_.Url(c.app));
    // Without a stream name the metadata leaves out its descriptive texts.
    RtmpMessage meta;
    ASSERT_TRUE(server_.WaitForMessage(
        session, [](const RtmpMessage& m) { return m.type == kRtmpData; }, kStepWait, &meta));
    AmfValue props = meta.Values().at(2);
    for (const char* name : {"keywords", "copyright", "author", "title"})
      EXPECT_EQ(props.Find(name) != nullptr, *c.stream != 0) << name;
    client_.reset();
    ++session;
  }
}

// The first connect carries the Adobe query only when a non-empty user is given.
TEST_F(RtmpPublishSequence, FirstConnectCarriesUserQuery) {
  struct Case {
    const char* user;
    const char* password;
    const char* query;
  };
  const Case cases[] = {{nullptr, nullptr, ""},
                        {"bob", nullptr, "?authmod=adobe&user=bob"},
                        {"bob", "secret", "?authmod=adobe&user=bob"},
                        {"", "secret", ""}};
  int session = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("user ") + (c.user ? c.user : "(null)"));
    ASSERT_NE(CreateClient("live/cam1", c.user, c.password), nullptr);
    RtmpMessage connect;
    ASSERT_TRUE(server_.WaitForCommand(session, "connect", kStepWait, &connect));
    AmfValue object = connect.Values().at(2);
    EXPECT_EQ(object.Text("app"), std::string("live") + c.query);
    EXPECT_EQ(object.Text("tcUrl"), server_.Url("live") + c.query);
    EXPECT_EQ(object.Text("swfUrl"), object.Text("tcUrl"));
    client_.reset();
    ++session;
  }
}

TEST_F(RtmpPublishSequence, MetadataAndSequenceHeadersPrecedeTheFirstFrame) {
  void* h = CreateClient("live/cam1");
  ASSERT_NE(h, nullptr);
  ConfigureAudioVideo(h);
  ASSERT_TRUE(StartPublishing(h));
  RtmpScriptServer::SessionRecord r = server_.Record(0);

  std::vector<const RtmpMessage*> media;  // everything after publish
  bool afterPublish = false;
  for (const RtmpMessage& m : r.messages) {
    if (afterPublish) media.push_back(&m);
    afterPublish = afterPublish || m.IsCommand("publish");
  }
  ASSERT_EQ(media.size(), 4u);

  const RtmpMessage& meta = *media[0];
  EXPECT_EQ(meta.type, kRtmpData);
  EXPECT_EQ(meta.csid, 4u);
  EXPECT_EQ(meta.streamId, 1u);
  std::vector<AmfValue> mv = meta.Values();
  ASSERT_EQ(mv.size(), 3u);
  EXPECT_EQ(mv[0].string, "@setDataFrame");
  EXPECT_EQ(mv[1].string, "onMetaData");
  EXPECT_EQ(PropertyNames(mv[2]),
            std::vector<std::string>({"keywords", "copyright", "author", "title",
                                      "videokeyframe_frequency", "avclevel", "width",
                                      "videocodecid", "height", "framerate", "audiosamplerate",
                                      "audiochannels", "audiocodecid", "stereo"}));
  EXPECT_EQ(mv[2].Text("keywords"), "trevolin rtmp live stream");
  EXPECT_EQ(mv[2].Text("copyright"), "");
  EXPECT_EQ(mv[2].Text("author"), "Author");
  EXPECT_EQ(mv[2].Text("title"), "Title");
  struct Number {
    const char* name;
    double value;
  };
  for (const Number& n : {Number{"videokeyframe_frequency", 50}, Number{"avclevel", 31},
                          Number{"width", 640}, Number{"height", 360}, Number{"framerate", 25},
                          Number{"audiosamplerate", 48000}, Number{"audiochannels", 2}}) {
    const AmfValue* v = mv[2].Find(n.name);
    ASSERT_NE(v, nullptr) << n.name;
    EXPECT_EQ(v->kind, AmfValue::kNumber) << n.name;
    EXPECT_EQ(v->number, n.value) << n.name;
  }
  EXPECT_EQ(mv[2].Text("videocodecid"), "avc1");
  EXPECT_EQ(mv[2].Text("audiocodecid"), "aac");
  ASSERT_NE(mv[2].Find("stereo"), nullptr);
  EXPECT_TRUE(mv[2].Find("stereo")->boolean);

  // Publish start finds no parameter sets yet: the AAC header goes out at once,
  // the AVC header with the first video buffer that holds SPS and PPS.
  const RtmpMessage& aac = *media[1];
  EXPECT_EQ(aac.type, kRtmpAudio);
  EXPECT_EQ(aac.csid, 5u);
  EXPECT_EQ(aac.body, Bytes({0xAF, 0x00, 0x11, 0x90}));  // AAC-LC, 48 kHz, stereo

  const RtmpMessage& avc = *media[2];
  EXPECT_EQ(avc.type, kRtmpVideo);
  EXPECT_EQ(avc.csid, 4u);
  EXPECT_EQ(avc.format, 0);
  Bytes sps = SyntheticSps(), pps = SyntheticPps();
  EXPECT_EQ(avc.body,
            Concat({{0x17, 0x00, 0x00, 0x00, 0x00, 0x01, sps[1], sps[2], sps[3], 0xFF, 0xE1},
                    BE(static_cast<uint32_t>(sps.size()), 2),
                    sps,
                    {0x01},
                    BE(static_cast<uint32_t>(pps.size()), 2),
                    pps}));

  // Each NAL unit of the access unit behind its own length, start codes gone.
  Bytes key = SyntheticKeyFrame(0);
  const Bytes slice(key.end() - 66, key.end());  // 65 88 and 64 bytes
  const RtmpMessage& frame = *media[3];
  EXPECT_EQ(frame.type, kRtmpVideo);
  EXPECT_EQ(frame.csid, 4u);
  EXPECT_EQ(frame.format, 1);
  EXPECT_EQ(frame.timestampField, 40u);
  EXPECT_EQ(frame.body, Concat({{0x17, 0x01, 0x00, 0x00, 0x00},
                                BE(static_cast<uint32_t>(sps.size()), 4),
                                sps,
                                BE(static_cast<uint32_t>(pps.size()), 4),
                                pps,
                                BE(66, 4),
                                slice}));
  EXPECT_EQ(frame.body, Concat({{0x17, 0x01, 0x00, 0x00, 0x00}, LengthPrefixedNals(key)}));
}

// The audio tag byte and the AudioSpecificConfig follow the configured rate and
// channel count: AAC-LC (object type 2), any rate of the table, channel
// configurations 1 to 7.
TEST_F(RtmpPublishSequence, AudioHeaderFollowsFormat) {
  struct Case {
    int rate;
    int channels;
    Bytes header;
    bool stereo;
  };
  const Case cases[] = {{48000, 2, {0xAF, 0x00, 0x11, 0x90}, true},
                        {44100, 2, {0xAF, 0x00, 0x12, 0x10}, true},
                        {22050, 1, {0xAA, 0x00, 0x13, 0x88}, false},
                        {11025, 2, {0xA7, 0x00, 0x15, 0x10}, true},
                        {48000, 3, {0xAE, 0x00, 0x11, 0x98}, true},
                        {32000, 6, {0xAE, 0x00, 0x12, 0xB0}, true},
                        {8000, 1, {0xAE, 0x00, 0x15, 0x88}, false},
                        {96000, 8, {0xAE, 0x00, 0x10, 0x38}, true}};
  int session = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " channels");
    void* h = CreateClient("live/cam1");
    ASSERT_NE(h, nullptr);
    TVK_SetRTMPAudioFormat(h, c.rate, c.channels, 1024);
    RtmpMessage header, meta;
    ASSERT_TRUE(server_.WaitForMessage(
        session, [](const RtmpMessage& m) { return m.type == kRtmpAudio; }, kStepWait, &header));
    EXPECT_EQ(header.body, c.header);
    ASSERT_TRUE(server_.WaitForMessage(
        session, [](const RtmpMessage& m) { return m.type == kRtmpData; }, kStepWait, &meta));
    AmfValue props = meta.Values().at(2);
    ASSERT_NE(props.Find("stereo"), nullptr);
    EXPECT_EQ(props.Find("stereo")->boolean, c.stereo);
    EXPECT_EQ(props.Find("audiochannels")->number, c.channels);
    EXPECT_EQ(props.Find("width"), nullptr);  // no video configured
    client_.reset();
    ++session;
  }
}

// The metadata frame rate is 10^9 / frameDuration in whole hundredths.
TEST_F(RtmpPublishSequence, MetadataFrameRateFromFrameDuration) {
  struct Case {
    int frameDuration;  // 100 ns units
    double framerate;
  };
  const Case cases[] = {{400000, 25.0}, {333333, 30.0}, {333667, 29.97}, {166833, 59.94}};
  int session = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frameDuration);
    void* h = CreateClient("live/cam1");
    ASSERT_NE(h, nullptr);
    TVK_SetRTMPVideoFormat(h, 1280, 720, c.frameDuration, 60);
    RtmpMessage meta;
    ASSERT_TRUE(server_.WaitForMessage(
        session, [](const RtmpMessage& m) { return m.type == kRtmpData; }, kStepWait, &meta));
    AmfValue props = meta.Values().at(2);
    ASSERT_NE(props.Find("framerate"), nullptr);
    EXPECT_DOUBLE_EQ(props.Find("framerate")->number, c.framerate);
    EXPECT_EQ(props.Find("audiocodecid"), nullptr);  // no audio configured
    client_.reset();
    ++session;
  }
}

// Timestamps are deltas from frame counters: 333,333 x 100 ns gives 33 or 34 ms,
// 1,024 samples at 48 kHz 21 or 22 ms. Audio waits for the first video frame;
// ADTS headers are stripped, raw frames pass unchanged.
TEST_F(RtmpPublishSequence, MediaDeltasAndAudioGating) {
  void* h = CreateClient("live/cam1");
  ASSERT_NE(h, nullptr);
  TVK_SetRTMPVideoFormat(h, 640, 360, 333333, 30);
  TVK_SetRTMPAudioFormat(h, 48000, 2, 1024);
  ASSERT_TRUE(server_.WaitForCommand(0, "publish", kStepWait));
  // Publish start leaves the state waiting for parameter sets: audio is taken
  // (1) but dropped until a video frame has gone out.
  ASSERT_TRUE(WaitUntil([&] { return WriteAudio(h, SyntheticAdtsFrame(99)) == 1; }, kStepWait));

  Bytes raw = {0x21, 0x10, 0x05, 0x00};  // raw AAC, no ADTS header
  Bytes noStartCode = {0x01, 0x65, 0x88, 0x10};
  EXPECT_EQ(WriteVideo(h, SyntheticKeyFrame(0), true), 1);
  EXPECT_EQ(WriteVideo(h, noStartCode, false), 0);  // refused
  for (int i = 1; i < 6; ++i) EXPECT_EQ(WriteVideo(h, SyntheticDeltaFrame(i), false), 1);
  Bytes last = SyntheticKeyFrame(6);  // without a frame record: not a key frame
  EXPECT_EQ(TVK_WriteRTMPData(h, 1, last.data(), static_cast<int>(last.size()), nullptr, 0), 1);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(WriteAudio(h, SyntheticAdtsFrame(i, 50)), 1);
  EXPECT_EQ(WriteAudio(h, raw), 1);

  ASSERT_TRUE(server_.WaitFor(
      [](const std::vector<RtmpScriptServer::SessionRecord>& records) {
        int audio = 0;
        for (const RtmpMessage& m : records[0].messages) audio += IsAudioFrame(m);
        return audio >= 6;
      },
      kStepWait));
  RtmpScriptServer::SessionRecord r = server_.Record(0);
  std::vector<uint32_t> videoDeltas, audioDeltas;
  std::vector<const RtmpMessage*> audio, video;
  for (const RtmpMessage& m : r.messages) {
    if (IsVideoFrame(m)) {
      videoDeltas.push_back(m.timestampField);
      video.push_back(&m);
    }
    if (IsAudioFrame(m)) {
      audioDeltas.push_back(m.timestampField);
      audio.push_back(&m);
    }
  }
  EXPECT_EQ(videoDeltas, std::vector<uint32_t>({33, 33, 33, 33, 34, 33, 33}));
  EXPECT_EQ(audioDeltas, std::vector<uint32_t>({21, 21, 21, 22, 21, 21}));
  ASSERT_EQ(audio.size(), 6u);
  Bytes adts = SyntheticAdtsFrame(0, 50);
  EXPECT_EQ(audio[0]->body, Concat({{0xAF, 0x01}, Bytes(adts.begin() + 7, adts.end())}));
  EXPECT_EQ(audio[0]->csid, 5u);
  EXPECT_EQ(audio[0]->format, 1);
  EXPECT_EQ(audio[5]->body, Concat({{0xAF, 0x01}, raw}));
  ASSERT_EQ(video.size(), 7u);
  EXPECT_EQ(video[0]->body[0], 0x17);
  EXPECT_EQ(video[1]->body[0], 0x27);
  EXPECT_EQ(video[6]->body[0], 0x27);
}

// Audio waits for the first video frame, so a client configured for audio only
// can never send it: its audio is refused (0, counted), as is video without a
// video format.
TEST_F(RtmpPublishSequence, AudioOnlyClientSendsNoAudioFrames) {
  void* h = CreateClient("live/cam1");
  ASSERT_NE(h, nullptr);
  TVK_SetRTMPAudioFormat(h, 48000, 2, 1024);
  ASSERT_TRUE(server_.WaitForCommand(0, "publish", kStepWait));
  ASSERT_TRUE(WaitForPublishing(h));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(WriteAudio(h, SyntheticAdtsFrame(i)), 0);
  EXPECT_EQ(WriteVideo(h, SyntheticKeyFrame(0), true), 0);  // no video format
  EXPECT_EQ(ReadStats(h).framesRefused, 6u);
  Sleep(kQuietWait);
  RtmpScriptServer::SessionRecord r = server_.Record(0);
  for (const RtmpMessage& m : r.messages) {
    EXPECT_FALSE(IsAudioFrame(m));
    EXPECT_NE(m.type, kRtmpVideo);
  }
  ASSERT_NE(r.Find([](const RtmpMessage& m) { return m.type == kRtmpAudio; }), nullptr)
      << "the AAC sequence header still goes out";
}

// A host can set the formats only after the connection attempt has begun, so a
// fast server's "NetStream.Publish.Start" may come first. The audio frames
// still need the AAC sequence header in front of them on chunk stream 5, and
// the first message there must carry a full header.
TEST_F(RtmpPublishSequence, AacHeaderPrecedesAudioWhenFormatsFollowPublishStart) {
  int session = 0;
  for (const FormatOrder& c : kFormatOrders) {
    SCOPED_TRACE(c.what);
    // The publish answer waits for the test, so the order of the two is certain.
    void* h = OpenAndStartPublish(session, c.formatsFirst);
    ASSERT_NE(h, nullptr);
    if (!c.formatsFirst) {
      // Without formats publish start leaves the client publishing at once;
      // frames are refused until a format is set.
      ASSERT_TRUE(WaitForPublishing(h));
      EXPECT_EQ(WriteAudio(h, SyntheticAdtsFrame(99)), 0);
      ConfigureAudioVideo(h);
    }
    ASSERT_TRUE(WriteVideoUntilAccepted(h, SyntheticKeyFrame(0), true));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(WriteAudio(h, SyntheticAdtsFrame(i, 50)), 1);
    ASSERT_TRUE(WaitForFramesOrProtocolError(server_, session, 3, IsAudioFrame));
    const RtmpScriptServer::SessionRecord r = server_.Record(session);
    EXPECT_FALSE(r.protocolError);

    const HeadersAndFrames split = SplitHeadersAndFrames(r, kRtmpAudio, IsAudioFrame);
    const std::vector<const RtmpMessage*>& headers = split.headers;
    const std::vector<const RtmpMessage*>& frames = split.frames;
    ASSERT_EQ(headers.size(), 1u) << "one AAC sequence header per connection";
    EXPECT_LT(split.lastHeaderAt, split.firstFrameAt);
    EXPECT_EQ(headers[0]->body, Bytes({0xAF, 0x00, 0x11, 0x90}));
    EXPECT_EQ(headers[0]->csid, 5u);
    EXPECT_EQ(headers[0]->format, 0);
    EXPECT_EQ(headers[0]->timestamp, 0u);
    ASSERT_EQ(frames.size(), 3u);
    for (size_t i = 0; i < frames.size(); ++i) {
      EXPECT_EQ(frames[i]->csid, 5u) << i;
      EXPECT_EQ(frames[i]->format, 1) << i;
      EXPECT_EQ(frames[i]->timestampField, 21u) << i;  // 1,024 samples at 48 kHz
    }
    EXPECT_EQ(frames[2]->timestamp, 63u);  // deltas summed after the header's 0
    client_.reset();
    ++session;
  }
}

// The same for video: with the formats set after publish start the client is
// already publishing when the first buffer with SPS and PPS arrives, and the
// AVC sequence header must still reach the server before the first frame.
TEST_F(RtmpPublishSequence, AvcHeaderPrecedesVideoWhenFormatsFollowPublishStart) {
  const Bytes sps = SyntheticSps(), pps = SyntheticPps();
  const Bytes expectedHeader =
      Concat({{0x17, 0x00, 0x00, 0x00, 0x00, 0x01, sps[1], sps[2], sps[3], 0xFF, 0xE1},
              BE(static_cast<uint32_t>(sps.size()), 2),
              sps,
              {0x01},
              BE(static_cast<uint32_t>(pps.size()), 2),
              pps});
  int session = 0;
  for (const FormatOrder& c : kFormatOrders) {
    SCOPED_TRACE(c.what);
    // The publish answer waits for the test, so the order of the two is certain.
    void* h = OpenAndStartPublish(session, c.formatsFirst);
    ASSERT_NE(h, nullptr);
    if (!c.formatsFirst) {
      // Refused (no video format) even once publishing.
      ASSERT_TRUE(WaitForPublishing(h));
      EXPECT_EQ(WriteVideo(h, SyntheticKeyFrame(99), true), 0);
      ConfigureAudioVideo(h);
    }
    ASSERT_TRUE(WriteVideoUntilAccepted(h, SyntheticKeyFrame(0), true));
    EXPECT_EQ(WriteVideo(h, SyntheticDeltaFrame(1), false), 1);
    ASSERT_TRUE(WaitForFramesOrProtocolError(server_, session, 2, IsVideoFrame));
    const RtmpScriptServer::SessionRecord r = server_.Record(session);
    EXPECT_FALSE(r.protocolError);

    const HeadersAndFrames split = SplitHeadersAndFrames(r, kRtmpVideo, IsVideoFrame);
    const std::vector<const RtmpMessage*>& headers = split.headers;
    const std::vector<const RtmpMessage*>& frames = split.frames;
    ASSERT_EQ(headers.size(), 1u) << "one AVC sequence header per connection";
    EXPECT_LT(split.lastHeaderAt, split.firstFrameAt);
    EXPECT_EQ(headers[0]->body, expectedHeader);
    EXPECT_EQ(headers[0]->csid, 4u);
    EXPECT_EQ(headers[0]->format, 0);
    EXPECT_EQ(headers[0]->timestamp, 0u);
    ASSERT_EQ(frames.size(), 2u);
    for (size_t i = 0; i < frames.size(); ++i) {
      EXPECT_EQ(frames[i]->csid, 4u) << i;
      EXPECT_EQ(frames[i]->format, 1) << i;
      EXPECT_EQ(frames[i]->timestampField, 40u) << i;  // 400,000 x 100 ns
    }
    EXPECT_EQ(frames[0]->body[0], 0x17);
    EXPECT_EQ(frames[1]->body[0], 0x27);
    EXPECT_EQ(frames[1]->timestamp, 80u);  // deltas summed after the header's 0
    client_.reset();
    ++session;
  }
}

// Frames are refused until the server's "NetStream.Publish.Start" arrives.
TEST_F(RtmpPublishSequence, FramesRefusedBeforePublishStart) {
  server_.SetHandler([](RtmpScriptServer::Session& s, const RtmpMessage& m) {
    if (!m.IsCommand("publish")) RtmpScriptServer::AcceptPublish(s, m);
  });
  void* h = CreateClient("live/cam1");
  ASSERT_NE(h, nullptr);
  ConfigureAudioVideo(h);
  ASSERT_TRUE(server_.WaitForCommand(0, "publish", kStepWait));
  EXPECT_EQ(WriteVideo(h, SyntheticKeyFrame(0), true), 0);
  EXPECT_EQ(WriteAudio(h, SyntheticAdtsFrame(0)), 0);
  server_.Post([](RtmpScriptServer::Session& s) {
    RtmpScriptServer::SendStatus(s, "status", "NetStream.Publish.Start", "go");
  });
  EXPECT_TRUE(WriteVideoUntilAccepted(h, SyntheticKeyFrame(1), true));
}

// The frame record is read no further than its length (each lives in a heap
// block of exactly that length): video needs its key-frame flag, 4 bytes, and
// a shorter record is a refused write; audio reads no record at all.
TEST_F(RtmpPublishSequence, FrameRecordIsReadOnlyWithinItsLength) {
  void* h = CreateClient("live/cam1");
  ASSERT_NE(h, nullptr);
  ConfigureAudioVideo(h);
  ASSERT_TRUE(StartPublishing(h));
  auto write = [&](int video, const Bytes& frame, int length) {
    std::unique_ptr<unsigned char[]> record(new unsigned char[length > 0 ? length : 1]);
    std::memset(record.get(), 0, static_cast<size_t>(length > 0 ? length : 1));
    if (length >= 4) record[0] = 1;  // keyFrame, little-endian
    return TVK_WriteRTMPData(h, video, frame.data(), static_cast<int>(frame.size()), record.get(),
                             length);
  };
  EXPECT_EQ(write(1, SyntheticKeyFrame(1), 3), 0);
  EXPECT_EQ(write(1, SyntheticKeyFrame(1), 0), 0);
  EXPECT_EQ(write(1, SyntheticKeyFrame(1), -4), 0);
  EXPECT_EQ(write(0, SyntheticAdtsFrame(0), 1), 1);
  EXPECT_EQ(write(1, SyntheticKeyFrame(2), 4), 1);
  // The server gets the first key frame, the audio frame and the second key
  // frame, and nothing from the refused writes.
  ASSERT_TRUE(server_.WaitFor(
      [](const std::vector<RtmpScriptServer::SessionRecord>& r) {
        int video = 0;
        for (const RtmpMessage& m : r[0].messages) video += IsVideoFrame(m) ? 1 : 0;
        return video == 2;
      },
      kStepWait));
  const RtmpScriptServer::SessionRecord record = server_.Record(0);
  int video = 0;
  int audio = 0;
  for (const RtmpMessage& m : record.messages) {
    if (IsVideoFrame(m)) {
      ++video;
      EXPECT_EQ(m.body[0], 0x17);  // both key frames
    }
    audio += IsAudioFrame(m) ? 1 : 0;
  }
  EXPECT_EQ(video, 2);
  EXPECT_EQ(audio, 1);
  EXPECT_EQ(ReadStats(h).framesRefused, 3u);
}

// createStream's stream id is kept for deleteStream only; publish and media use
// message stream 1.
TEST_F(RtmpPublishSequence, StreamIdFromServerUsedOnlyByDeleteStream) {
  server_.SetStreamId(7);
  void* h = CreateClient("live/cam1");
  ASSERT_NE(h, nullptr);
  ConfigureAudioVideo(h);
  ASSERT_TRUE(StartPublishing(h));
  client_.reset();
  ASSERT_TRUE(server_.WaitFor(
      [](const std::vector<RtmpScriptServer::SessionRecord>& r) { return r[0].ended; }, kStepWait));
  RtmpScriptServer::SessionRecord r = server_.Record(0);
  for (const RtmpMessage& m : r.messages) {
    if (m.type == kRtmpVideo || m.type == kRtmpAudio || m.type == kRtmpData ||
        m.IsCommand("publish")) {
      EXPECT_EQ(m.streamId, 1u);
    }
  }
  // Destroy lets the closing commands leave before it closes: deleteStream
  // names the server's stream.
  const RtmpMessage* del = r.FindCommand("deleteStream");
  ASSERT_NE(del, nullptr);
  std::vector<AmfValue> v = del->Values();
  ASSERT_EQ(v.size(), 4u);
  EXPECT_EQ(v[3].number, 7);
}

}  // namespace
}  // namespace tvktest
