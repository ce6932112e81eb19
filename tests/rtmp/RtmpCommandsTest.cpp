/*
 * Tests the builders of RTMP command bodies and ParseRtmpUrl. Params parses a URL into a zeroed
 * RtmpConnectParams and, when given a user, also sets the "adobe" auth module. The connect body is
 * then checked byte for byte against AMF sequences assembled with the helpers. Covered cases
 * include the authentication query appended to app and tcUrl, truncation of over-long fields, the
 * publish, stream-name, createStream and deleteStream bodies, and the Enhanced RTMP fields added
 * for a codec or a set of tracks. The C0/C1 handshake bytes and URL parsing, with its refusal
 * reasons and the tcUrl prefix, are checked as well.
 */
#include "rtmp/RtmpCommands.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "RtmpBytes.h"
#include "rtmp/RtmpUrl.h"

namespace {

// Zeroing first makes every text field an empty string, so fields this helper does not set, such
// as clientChallenge, read as empty.
RtmpConnectParams Params(const char* url, const char* user) {
  RtmpConnectParams p;
  std::memset(&p, 0, sizeof p);
  EXPECT_EQ(CopyRtmpText(p.url, url), 1);
  EXPECT_EQ(ParseRtmpUrl(url, &p), 1);
  // With a null user both user and authMod stay empty; the "empty user" case instead sets authMod
  // while user stays "", and still expects no query.
  if (user != nullptr) {
    CopyRtmpText(p.user, user);
    CopyRtmpText(p.authMod, "adobe");
  }
  p.streamId = 1;
  return p;
}

// Fails the calling test when the builder returns 0 or less, and returns the bytes written.
std::string Connect(const RtmpConnectParams& p, int transaction = 1) {
  char body[kRtmpCommandBufferSize];
  const int n = BuildConnectBody(body, sizeof body, transaction, p);
  EXPECT_GT(n, 0);
  return std::string(body, static_cast<size_t>(n));
}

// tcUrl and swfUrl: the connection's address, never the stream name or key.
std::string ExpectedConnect(const std::string& app, const std::string& url) {
  // Command name, transaction 1, then the command object with app, type, flashVer, swfUrl and
  // tcUrl in that order. swfUrl and tcUrl carry the same text, and the object closes with the AMF0
  // end marker.
  return AmfStr("connect") + AmfNum(1) + Bytes({0x03}) + AmfName("app") + AmfStr(app) +
         AmfName("type") + AmfStr("nonprivate") + AmfName("flashVer") +
         AmfStr("FMLE/3.0 (compatiuble; FMSc/1.0") + AmfName("swfUrl") + AmfStr(url) +
         AmfName("tcUrl") + AmfStr(url) + Bytes({0, 0, 9});
}

TEST(RtmpCommands, ConnectCarriesTheAuthenticationQueryOnlyWhenItIsDue) {
  const char* url = "rtmp://127.0.0.1:1935/live/cam1";
  struct Case {
    const char* what;
    const char* user;
    const char* challenge;
    const char* response;
    const char* opaque;
    std::string query;
  };
  // Each field joins the query only after the one before it is present: challenge and response
  // need the user, and opaque needs a response. So "OPQ" alone adds nothing, while a missing
  // opaque simply ends the query after response.
  const Case cases[] = {
      {"no user", nullptr, "", "", "", ""},
      {"empty user", "", "", "", "", ""},
      {"user only", "bob", "", "", "", "?authmod=adobe&user=bob"},
      {"after a challenge", "bob", "NBIAAA==", "eQeR7VxHgmz+4fdyJ/Yrsw==", "OPQ",
       "?authmod=adobe&user=bob&challenge=NBIAAA==&response=eQeR7VxHgmz+4fdyJ/Yrsw==&opaque=OPQ"},
      {"no opaque", "bob", "NBIAAA==", "2Ybs1OsffHQCOWmW2Y3UOg==", "",
       "?authmod=adobe&user=bob&challenge=NBIAAA==&response=2Ybs1OsffHQCOWmW2Y3UOg=="},
      {"opaque without response is not sent", "bob", "", "", "OPQ", "?authmod=adobe&user=bob"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RtmpConnectParams p = Params(url, c.user);
    CopyRtmpText(p.clientChallenge, c.challenge);
    CopyRtmpText(p.response, c.response);
    CopyRtmpText(p.opaque, c.opaque);
    EXPECT_EQ(Connect(p), ExpectedConnect("live" + c.query, "rtmp://127.0.0.1:1935/live" + c.query));
  }
}

// 259-character values fill every authentication field. The query is cut to exactly kRtmpQuerySize
// - 1 characters plus its terminator, and the connect body built from them still fits its buffer.
TEST(RtmpCommands, LongestFieldsStillFitAndAreCutNotOverrun) {
  const std::string longText(259, 'x');
  RtmpConnectParams p = Params("rtmp://127.0.0.1:1935/live/cam1", longText.c_str());
  CopyRtmpText(p.clientChallenge, longText.c_str());
  CopyRtmpText(p.response, longText.c_str());
  CopyRtmpText(p.opaque, longText.c_str());
  char query[kRtmpQuerySize];
  BuildRtmpAuthQuery(p, query);
  EXPECT_EQ(std::strlen(query), static_cast<size_t>(kRtmpQuerySize - 1));
  EXPECT_GT(Connect(p).size(), 1000u);
}

TEST(RtmpCommands, StreamCommandBodies) {
  const RtmpConnectParams p = Params("rtmp://127.0.0.1:1935/live/cam1", nullptr);
  char body[kRtmpCommandBufferSize];
  // Turns a builder's length into the bytes in body. Each case is built and copied in turn, so the
  // next builder may reuse the buffer.
  auto take = [&](int n) { return std::string(body, static_cast<size_t>(n)); };
  RtmpConnectParams withId = p;
  withId.streamId = 7;
  struct Case {
    const char* what;
    std::string built;
    std::string expected;
  };
  // 0x05 is the AMF0 null that stands in for the command object. publish sends the stream name and
  // then the type, and releaseStream and FCPublish send the name alone.
  const Case cases[] = {
      {"publish", take(BuildPublishBody(body, sizeof body, 5, p)),
       AmfStr("publish") + AmfNum(5) + Bytes({0x05}) + AmfStr("cam1") + AmfStr("live")},
      {"releaseStream", take(BuildStreamNameCommandBody(body, sizeof body, "releaseStream", 2, p)),
       AmfStr("releaseStream") + AmfNum(2) + Bytes({0x05}) + AmfStr("cam1")},
      {"FCPublish", take(BuildStreamNameCommandBody(body, sizeof body, "FCPublish", 3, p)),
       AmfStr("FCPublish") + AmfNum(3) + Bytes({0x05}) + AmfStr("cam1")},
      {"createStream", take(BuildCreateStreamBody(body, sizeof body, 4)),
       AmfStr("createStream") + AmfNum(4) + Bytes({0x05})},
      {"deleteStream", take(BuildDeleteStreamBody(body, sizeof body, 7, withId)),
       AmfStr("deleteStream") + AmfNum(7) + Bytes({0x05}) + AmfNum(7)},
  };
  for (const Case& c : cases) EXPECT_EQ(Hex(c.built), Hex(c.expected)) << c.what;
  // Ten bytes cannot hold the publish body, so the builder returns -1 instead of a partial length.
  EXPECT_EQ(BuildPublishBody(body, 10, 5, p), -1);
  // The publishing type is "live" whatever the application is called.
  const RtmpConnectParams studio = Params("rtmp://127.0.0.1:1935/studio/cam1?key=s3cret", nullptr);
  EXPECT_EQ(Hex(take(BuildPublishBody(body, sizeof body, 5, studio))),
            Hex(AmfStr("publish") + AmfNum(5) + Bytes({0x05}) + AmfStr("cam1?key=s3cret") +
                AmfStr("live")));
  EXPECT_EQ(Hex(Connect(studio)), Hex(ExpectedConnect("studio", "rtmp://127.0.0.1:1935/studio")));
}

// An Enhanced RTMP codec adds fourCcList (a strict array of one string) and
// capsEx (the reconnect flag) at the end of the command object; H.264 keeps
// the classic object, byte for byte.
TEST(RtmpCommands, EnhancedConnectNamesTheCodecAndTheReconnectCapability) {
  const RtmpConnectParams p = Params("rtmp://127.0.0.1:1935/live/cam1", nullptr);
  const std::string classic = ExpectedConnect("live", "rtmp://127.0.0.1:1935/live");
  const std::string tail = Bytes({0, 0, 9});
  // The classic object without its end marker: enhanced properties are expected between the last
  // classic property and the end marker.
  const std::string head = classic.substr(0, classic.size() - tail.size());
  struct Case {
    uint32_t fourCc;
    std::string expected;
  };
  const Case cases[] = {
      {0, classic},
      {0x68766331, head + AmfName("fourCcList") + Bytes({0x0A, 0, 0, 0, 1}) + AmfStr("hvc1") +
                       AmfName("capsEx") + AmfNum(1) + tail},
      {0x61763031, head + AmfName("fourCcList") + Bytes({0x0A, 0, 0, 0, 1}) + AmfStr("av01") +
                       AmfName("capsEx") + AmfNum(1) + tail},
  };
  for (const Case& c : cases) {
    char body[kRtmpCommandBufferSize];
    const int n = BuildConnectBody(body, sizeof body, 1, p, c.fourCc);
    ASSERT_GT(n, 0);
    EXPECT_EQ(Hex(std::string(body, static_cast<size_t>(n))), Hex(c.expected)) << c.fourCc;
    // One byte short of room: refused, never overrun.
    EXPECT_EQ(BuildConnectBody(body, n - 1, 1, p, c.fourCc), -1) << c.fourCc;
  }
}

// A set of tracks: the sets the classic connect already describes give its
// bytes exactly; any other set announces every codec once, the info maps by
// kind with the encode flag, and the multitrack capability when ids other
// than 0 or two tracks of a kind are sent.
TEST(RtmpCommands, ConnectForTracksAnnouncesTheSet) {
  const RtmpConnectParams p = Params("rtmp://127.0.0.1:1935/live/cam1", nullptr);
  const std::string classic = ExpectedConnect("live", "rtmp://127.0.0.1:1935/live");
  const std::string tail = Bytes({0, 0, 9});
  const std::string head = classic.substr(0, classic.size() - tail.size());
  const uint32_t avc1 = 0x61766331, hvc1 = 0x68766331, av01 = 0x61763031, mp4a = 0x6D703461,
                 opus = 0x4F707573;
  // The expected bytes for a single-codec enhanced connect, used to show that some track sets
  // produce exactly the same body.
  auto classicFor = [&](uint32_t fourCc) {
    char body[kRtmpCommandBufferSize];
    const int n = BuildConnectBody(body, sizeof body, 1, p, fourCc);
    return std::string(body, static_cast<size_t>(n));
  };
  auto list = [](std::initializer_list<const char*> codecs) {
    // The array count goes in the last of the four count bytes, which holds for the sets here,
    // with at most four codecs.
    std::string s = AmfName("fourCcList") + Bytes({0x0A, 0, 0, 0, static_cast<int>(codecs.size())});
    for (const char* c : codecs) s += AmfStr(c);
    return s;
  };
  // A nested object naming each codec with the number 2 as its value.
  auto map = [](const char* name, std::initializer_list<const char*> codecs) {
    std::string s = AmfName(name) + Bytes({0x03});
    for (const char* c : codecs) s += AmfName(c) + AmfNum(2);
    return s + Bytes({0, 0, 9});
  };
  const std::string reconnect = AmfName("capsEx") + AmfNum(1);
  // capsEx goes from 1 to 3 in the cases marked multitrack, which is how these expectations tell
  // the two capability values apart.
  const std::string multitrack = AmfName("capsEx") + AmfNum(3);
  struct Case {
    const char* what;
    std::vector<RtmpTrackCodec> tracks;
    std::string expected;
  };
  // Tracks are matched by codec, not by order. HEVC with AAC gives the hvc1-only body, so mp4a
  // beside an enhanced video codec is not listed. A repeated codec, as in the ladder's two avc1
  // tracks, is listed once.
  const Case cases[] = {
      {"nothing", {}, classic},
      {"H.264 and AAC", {{RTMP_TRACK_VIDEO, 0, avc1}, {RTMP_TRACK_AUDIO, 0, mp4a}}, classic},
      {"AAC alone", {{RTMP_TRACK_AUDIO, 0, mp4a}}, classic},
      {"HEVC and AAC", {{RTMP_TRACK_AUDIO, 0, mp4a}, {RTMP_TRACK_VIDEO, 0, hvc1}}, classicFor(hvc1)},
      {"AV1", {{RTMP_TRACK_VIDEO, 0, av01}}, classicFor(av01)},
      {"Opus alone: one track, no multitrack",
       {{RTMP_TRACK_AUDIO, 0, opus}},
       head + list({"Opus"}) + map("audioFourCcInfoMap", {"Opus"}) + reconnect + tail},
      {"H.264 ladder with AAC",
       {{RTMP_TRACK_VIDEO, 0, avc1}, {RTMP_TRACK_VIDEO, 1, avc1}, {RTMP_TRACK_AUDIO, 0, mp4a}},
       head + list({"avc1", "mp4a"}) + map("videoFourCcInfoMap", {"avc1"}) +
           map("audioFourCcInfoMap", {"mp4a"}) + multitrack + tail},
      {"two codecs, two languages",
       {{RTMP_TRACK_VIDEO, 0, hvc1}, {RTMP_TRACK_VIDEO, 1, av01}, {RTMP_TRACK_AUDIO, 0, mp4a},
        {RTMP_TRACK_AUDIO, 1, opus}},
       head + list({"hvc1", "av01", "mp4a", "Opus"}) + map("videoFourCcInfoMap", {"hvc1", "av01"}) +
           map("audioFourCcInfoMap", {"mp4a", "Opus"}) + multitrack + tail},
      {"a single track with id 2", {{RTMP_TRACK_VIDEO, 2, hvc1}},
       head + list({"hvc1"}) + map("videoFourCcInfoMap", {"hvc1"}) + multitrack + tail},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    char body[kRtmpCommandBufferSize];
    const int count = static_cast<int>(c.tracks.size());
    const int n = BuildConnectBodyForTracks(body, sizeof body, 1, p, c.tracks.data(), count);
    ASSERT_GT(n, 0);
    EXPECT_EQ(Hex(std::string(body, static_cast<size_t>(n))), Hex(c.expected));
    // The same refusal with one byte too few holds for every set, including the classic bodies.
    EXPECT_EQ(BuildConnectBodyForTracks(body, n - 1, 1, p, c.tracks.data(), count), -1);
  }
}

TEST(RtmpCommands, HandshakeC0C1) {
  char c0c1[kRtmpC0C1Size];
  // C0 is the version byte 0x03. The 8 bytes after it, C1's time and zero fields, are expected to
  // be zero.
  BuildHandshakeC0C1(c0c1);
  EXPECT_EQ(c0c1[0], 0x03);
  EXPECT_EQ(std::string(c0c1 + 1, 8), std::string(8, '\0'));
  // The random part is not constant.
  EXPECT_NE(std::string(c0c1 + 9, 64), std::string(64, c0c1[9]));
}

// The classic form: rtmp:// only (no TLS behind it), a port of 1-65535 always written,
// and everything behind the application the stream name. What it refuses it
// names: the scheme, the port or the URL's form.
TEST(RtmpUrl, ParsesAddressPortApplicationAndStream) {
  struct Case {
    const char* url;
    // Fields after reason default to empty or 0 and are compared only for accepted URLs.
    int reason;  // TVK_RTMP_CREATE_OK when taken
    const char* host = "";
    int port = 0;
    const char* app = "";
    const char* stream = "";
  };
  const int ok = TVK_RTMP_CREATE_OK;
  const Case cases[] = {
      {"rtmp://127.0.0.20:1935/live/cam1", ok, "127.0.0.20", 1935, "live", "cam1"},
      {"rtmp://127.0.0.20:1935/live/sub/cam1?k=v", ok, "127.0.0.20", 1935, "live", "sub/cam1?k=v"},
      {"rtmp://127.0.0.20:1935/live/", ok, "127.0.0.20", 1935, "live", ""},
      {"RTMP://127.0.0.20:1/live/a", ok, "127.0.0.20", 1, "live", "a"},
      {"rtmp://127.0.0.20:65535/live/a", ok, "127.0.0.20", 65535, "live", "a"},
      {"rtmps://127.0.0.20:65535/live/a", TVK_RTMP_CREATE_SCHEME},  // was plain RTMP
      {"rtmp://127.0.0.20:84971/live/a", TVK_RTMP_CREATE_PORT},  // was 84971 - 65536
      {"rtmp://127.0.0.20:65536/live/a", TVK_RTMP_CREATE_PORT},
      {"rtmp://127.0.0.20:0/live/a", TVK_RTMP_CREATE_PORT},
      {"rtmp://127.0.0.20:/live/a", TVK_RTMP_CREATE_PORT},
      {"rtmp://127.0.0.20:19x/live/a", TVK_RTMP_CREATE_PORT},  // was port 19
      {"rtmp://127.0.0.20/live/cam1", TVK_RTMP_CREATE_PORT},
      {"rtmp://127.0.0.20/live:1/cam1", TVK_RTMP_CREATE_PORT},
      {"http://127.0.0.20:1935/live/cam1", TVK_RTMP_CREATE_SCHEME},
      {"rtmpt://127.0.0.20:1935/live/cam1", TVK_RTMP_CREATE_SCHEME},
      {"xrtmp://127.0.0.20:1935/live/cam1", TVK_RTMP_CREATE_SCHEME},
      {"127.0.0.20:1935/live/cam1", TVK_RTMP_CREATE_SCHEME},
      {" rtmp://127.0.0.20:1935/live/cam1", TVK_RTMP_CREATE_URL},
      {"rtmp://127.0.0.20:1935/live", TVK_RTMP_CREATE_URL},
      {"rtmp://:1935/live/cam1", TVK_RTMP_CREATE_URL},
      {"", TVK_RTMP_CREATE_SCHEME},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    RtmpConnectParams p;
    std::memset(&p, 0, sizeof p);
    // Starting from ok and a null text lets the test see that a refusal sets both the reason and a
    // description.
    RtmpUrlFault fault{ok, nullptr};
    ASSERT_EQ(ParseRtmpUrl(c.url, &p, &fault), c.reason == ok ? 1 : 0);
    if (c.reason != ok) {
      EXPECT_EQ(fault.reason, c.reason);
      ASSERT_NE(fault.text, nullptr);
      continue;
    }
    EXPECT_STREQ(p.host, c.host);
    EXPECT_EQ(p.port, c.port);
    EXPECT_STREQ(p.app, c.app);
    EXPECT_STREQ(p.streamName, c.stream);
    // The URL up to the application's end: what connect names as its tcUrl.
    EXPECT_EQ(std::string(c.url).find(p.tcUrl), 0u);
    EXPECT_EQ(std::string(p.tcUrl).size(), std::string(c.url).find(c.app) + std::strlen(c.app));
  }
  // Parts longer than their fields are refused.
  RtmpConnectParams p;
  // A 300-character application is longer than the app field holds; it is refused as a URL-form
  // fault.
  const std::string longApp = "rtmp://127.0.0.1:1/" + std::string(300, 'a') + "/s";
  RtmpUrlFault fault{ok, nullptr};
  EXPECT_EQ(ParseRtmpUrl(longApp.c_str(), &p, &fault), 0);
  EXPECT_EQ(fault.reason, TVK_RTMP_CREATE_URL);
  // A null URL is refused with 0; the reason it reports is not checked here.
  EXPECT_EQ(ParseRtmpUrl(nullptr, &p, &fault), 0);
}

}  // namespace
