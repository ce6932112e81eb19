// The WHIP endpoint's reply: fields as servers write them, Location forms,
// Link headers with ICE servers, and replies cut short or oversized.
#include "webrtc/WhipReply.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Relative Locations resolve against the directory of this path, /live/whip/, keeping scheme, host
// and port and dropping the query.
const char kEndpoint[] = "https://whip.example:8443/live/whip/ingest?token=1";

// Absolute URLs are kept as written, upper-case scheme included. A scheme-relative one takes https
// from the endpoint. Dot segments are removed, and ".." never climbs above the root. Surrounding
// spaces are trimmed.
TEST(WhipReply, ResolvesLocationAgainstTheEndpoint) {
  struct Case {
    const char* location;
    const char* resolved;
  } cases[] = {
      {"https://other.example/session/1", "https://other.example/session/1"},
      {"HTTP://Other.example/s", "HTTP://Other.example/s"},
      {"//cdn.example/s/2", "https://cdn.example/s/2"},
      {"/sessions/3", "https://whip.example:8443/sessions/3"},
      {"session/4", "https://whip.example:8443/live/whip/session/4"},
      {"./session/5?x=1", "https://whip.example:8443/live/whip/session/5?x=1"},
      {"../resource/6", "https://whip.example:8443/live/resource/6"},
      {"../../../../7", "https://whip.example:8443/7"},
      {"/a/./b/../c", "https://whip.example:8443/a/c"},
      {"  /trimmed  ", "https://whip.example:8443/trimmed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    EXPECT_EQ(ResolveWhipLocation(kEndpoint, c.location), c.resolved);
  }
  // An endpoint with no path resolves a bare name against the root.
  EXPECT_EQ(ResolveWhipLocation("http://h", "r"), "http://h/r");
  // An endpoint that is not a URL resolves to an empty string.
  EXPECT_EQ(ResolveWhipLocation("not-a-url", "/r"), "");
}

TEST(WhipReply, ReadsTheCreatedSession) {
  const std::string body = "v=0\r\n";
  // Field names match in any case, and content-type is reduced to its lower-cased media type
  // without parameters. Of the Link entries, only rel="ice-server" ones become ICE servers, so the
  // rel="next" entry is dropped. Quoted values keep their ';' and ',', and a backslash-escaped
  // quote is unescaped.
  const std::string reply =
      "HTTP/1.1 201 Created\r\n"
      "content-type: Application/SDP; charset=utf-8\r\n"
      "Location: resource/abc\r\n"
      "ETag: \"xyzzy\"\r\n"
      "Link: <stun:stun.example.net>; rel=\"ice-server\"\r\n"
      "Link: <turn:turn.example.net?transport=udp>; rel=\"ice-server\"; username=\"user\"; "
      "credential=\"my;pass,word\"; credential-type=\"password\", "
      "<https://example/next>; rel=\"next\"\r\n"
      "link: <turns:turn.example.net:443?transport=tcp>;rel=ice-server;username=u2;credential=\"c\\\"2\"\r\n"
      "Content-Length: 5\r\n"
      "\r\n" +
      body;
  WhipReply r;
  std::string error;
  // false: the connection is still open, so the body length has to come from Content-Length.
  ASSERT_EQ(ReadWhipReply(reply.data(), reply.size(), false, kEndpoint, r, error),
            WhipReplyRead::kComplete)
      << error;
  EXPECT_EQ(r.status, 201);
  EXPECT_EQ(r.contentType, "application/sdp");
  EXPECT_EQ(r.location, "https://whip.example:8443/live/whip/resource/abc");
  EXPECT_EQ(r.etag, "\"xyzzy\"");
  ASSERT_EQ(r.iceServers.size(), 3u);
  EXPECT_EQ(r.iceServers[0].url, "stun:stun.example.net");
  EXPECT_EQ(r.iceServers[0].username, "");
  EXPECT_EQ(r.iceServers[1].url, "turn:turn.example.net?transport=udp");
  EXPECT_EQ(r.iceServers[1].username, "user");
  EXPECT_EQ(r.iceServers[1].credential, "my;pass,word");
  EXPECT_EQ(r.iceServers[2].url, "turns:turn.example.net:443?transport=tcp");
  EXPECT_EQ(r.iceServers[2].username, "u2");
  EXPECT_EQ(r.iceServers[2].credential, "c\"2");
  // bodyOffset and bodyLength point into the reply buffer; the body is not copied out.
  EXPECT_EQ(reply.substr(r.bodyOffset, r.bodyLength), body);

  // Every cut of it is incomplete, or malformed once the connection closed.
  for (size_t n = 0; n < reply.size(); ++n) {
    SCOPED_TRACE(n);
    // While open, any prefix of the reply is simply not finished yet.
    ASSERT_EQ(ReadWhipReply(reply.data(), n, false, kEndpoint, r, error),
              WhipReplyRead::kIncomplete);
    // Once closed, the same prefix can never be completed, since the header or the promised 5-byte
    // body is short.
    ASSERT_EQ(ReadWhipReply(reply.data(), n, true, kEndpoint, r, error),
              WhipReplyRead::kMalformed);
  }
}

// Without Content-Length the body ends only when the connection closes, so the same bytes are
// incomplete while it is open and complete once it is closed. Non-2xx statuses still read as
// complete replies. The header is refused at 20000 bytes, over its 16 KiB limit, even before its
// end is seen.
TEST(WhipReply, RejectionsAndBrokenReplies) {
  struct Case {
    const char* name;
    std::string bytes;
    bool closed;
    WhipReplyRead result;
    int status;
    const char* error;
  } cases[] = {
      {"unauthorized", "HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n", false,
       WhipReplyRead::kComplete, 401, ""},
      {"no length, open", "HTTP/1.0 201 Created\r\n\r\nv=0", false, WhipReplyRead::kIncomplete, 201,
       ""},
      {"no length, closed", "HTTP/1.0 201 Created\r\n\r\nv=0", true, WhipReplyRead::kComplete, 201,
       ""},
      {"no reason phrase", "HTTP/1.1 204\r\nContent-Length: 0\r\n\r\n", false,
       WhipReplyRead::kComplete, 204, ""},
      {"not HTTP", "SIP/2.0 200 OK\r\n\r\n", false, WhipReplyRead::kMalformed, 0,
       "malformed status line"},
      {"status not a number", "HTTP/1.1 2x1 Created\r\n\r\n", false, WhipReplyRead::kMalformed, 0,
       "malformed status line"},
      {"bad length", "HTTP/1.1 201 Created\r\nContent-Length: -5\r\n\r\n", false,
       WhipReplyRead::kMalformed, 0, "malformed Content-Length"},
      {"body too long", "HTTP/1.1 201 Created\r\nContent-Length: 70000\r\n\r\n", false,
       WhipReplyRead::kMalformed, 0, "reply body longer than 64 KiB"},
      {"endless header", "HTTP/1.1 201 Created\r\nX: " + std::string(20000, 'a'), false,
       WhipReplyRead::kMalformed, 0, "reply header longer than 16 KiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WhipReply r;
    std::string error;
    EXPECT_EQ(ReadWhipReply(c.bytes.data(), c.bytes.size(), c.closed, kEndpoint, r, error), c.result);
    EXPECT_EQ(error, c.error);
    // A malformed reply's status is left unchecked; only complete and incomplete reads report one.
    if (c.result != WhipReplyRead::kMalformed) {
      EXPECT_EQ(r.status, c.status);
    }
  }
}

TEST(WhipReply, KeepsAtMostSixteenIceServers) {
  std::string reply = "HTTP/1.1 201 Created\r\nContent-Length: 0\r\n";
  for (int i = 0; i < 40; ++i) {
    reply += "Link: <stun:s" + std::to_string(i) + ".example>; rel=\"ice-server\"\r\n";
  }
  // Neither a Link with another rel nor an unterminated "<garbage" entry fails the read.
  reply += "Link: <stun:x.example>; rel=\"preconnect\", <garbage\r\n\r\n";
  WhipReply r;
  std::string error;
  ASSERT_EQ(ReadWhipReply(reply.data(), reply.size(), false, kEndpoint, r, error),
            WhipReplyRead::kComplete);
  // Of the 40 ice-server links only the first 16 are kept, in header order, so index 15 is s15.
  ASSERT_EQ(r.iceServers.size(), kWhipMaxIceServers);
  EXPECT_EQ(r.iceServers[15].url, "stun:s15.example");
}

}  // namespace
