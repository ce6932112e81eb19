// Checks of the test tree's own RTMP pieces (AMF0, chunk stream, MD5/Base64,
// media splitters, the scripted server), so that a scenario failure points at
// the library and not at the fixture.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "support/RtmpAmf.h"
#include "support/RtmpChunkReader.h"
#include "support/RtmpScriptServer.h"
#include "support/RtmpTestCrypto.h"
#include "support/RtmpTestMedia.h"

namespace tvktest {
namespace {

// Writes each byte as two lowercase hex digits, high nibble first, so digests can be compared as
// text; for example, byte 0xA5 becomes "a5".
std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

// Covers a string, a number, null, an object with nested values and a string too long for a 2-byte
// length. Decoding must return all five values intact, and any truncated prefix must be rejected.
TEST(RtmpTestAmf, RoundTripsEveryKindAndRejectsTruncation) {
  std::vector<AmfValue> values = {
      AmfValue::String("connect"), AmfValue::Number(1.5), AmfValue::Null(),
      AmfValue::Object({{"app", AmfValue::String("live")}, {"flag", AmfValue::Boolean(true)}}),
      AmfValue::String(std::string(70000, 'x'))};
  Bytes encoded = AmfEncodeAll(values);
  std::vector<AmfValue> decoded;
  ASSERT_TRUE(AmfDecodeAll(encoded.data(), encoded.size(), &decoded));
  ASSERT_EQ(decoded.size(), values.size());
  EXPECT_EQ(decoded[0].string, "connect");
  EXPECT_EQ(decoded[1].number, 1.5);
  EXPECT_EQ(decoded[3].Text("app"), "live");
  EXPECT_TRUE(decoded[3].Find("flag")->boolean);
  EXPECT_EQ(decoded[4].string.size(), 70000u);
  // The last value is a marker, a 4-byte length and 70000 bytes, so its marker sits 70000 + 5
  // bytes from the end. 0x0C is AMF0's long-string marker, which is needed because 70000 exceeds
  // the 65535 that a 2-byte length holds.
  EXPECT_EQ(encoded[encoded.size() - 70000 - 5], 0x0C);  // long string form

  // Each cut lands inside a value. 1 and 5 fall in "connect" (bytes 0–9), 12 in the number
  // (10–18), and 30 in the object's "live" string (29–32). A pass therefore means truncation is
  // detected, not that a clean prefix decoded.
  for (size_t cut : {size_t(1), size_t(5), size_t(12), size_t(30)}) {
    std::vector<AmfValue> partial;
    EXPECT_FALSE(AmfDecodeAll(encoded.data(), cut, &partial)) << "cut at " << cut;
  }
}

// At chunk size 128, a 300-byte body splits into 128 + 128 + 44, so there is one full header plus
// two continuation headers.
TEST(RtmpTestChunks, ReassemblesAcrossChunksAndPieces) {
  Bytes body(300);
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<uint8_t>(i);
  struct Case {
    uint32_t csid;
    uint32_t timestamp;
    size_t headerBytes;  // first chunk's header incl. extended timestamp
  };
  // headerBytes is the basic header (1, 2 or 3 bytes) plus the 11-byte message header. A timestamp
  // of 0x1000000 also needs a 4-byte extended field: 1 + 11 + 4 = 16 for csid 4.
  const Case cases[] = {{3, 0, 12}, {70, 5, 13}, {400, 7, 14}, {4, 0x1000000, 16}};
  for (const Case& c : cases) {
    Bytes wire = EncodeRtmpMessage(c.csid, kRtmpVideo, 1, c.timestamp, body, 128);
    // Chunk stream ids below 64 fit in one byte, ids below 320 in two, and the rest in three; for
    // example, csid 70 takes 2.
    size_t basic = c.csid < 64 ? 1 : c.csid < 320 ? 2 : 3;
    // Continuations repeat the extended timestamp.
    size_t continuation = basic + (c.timestamp >= 0xFFFFFF ? 4 : 0);
    // Worked example for csid 4 with an extended timestamp: 16 + 300 + 2 × (1 + 4) = 326 bytes.
    EXPECT_EQ(wire.size(), c.headerBytes + 300 + 2 * continuation);
    RtmpChunkReader reader;
    std::vector<RtmpMessage> out;
    // Feeding one byte per call makes the reader keep partial header and body state between calls,
    // and every call must succeed.
    for (uint8_t byte : wire) ASSERT_TRUE(reader.Feed(&byte, 1, &out));
    ASSERT_EQ(out.size(), 1u) << "csid " << c.csid;
    EXPECT_EQ(out[0].csid, c.csid);
    EXPECT_EQ(out[0].timestamp, c.timestamp);
    EXPECT_EQ(out[0].streamId, 1u);
    EXPECT_EQ(out[0].chunks, 3);
    EXPECT_EQ(out[0].body, body);
    EXPECT_EQ(reader.CompleteChunks(), 3u);
  }
}

TEST(RtmpTestChunks, FollowsSetChunkSizeAndSumsDeltas) {
  // The body sets the chunk size to 0x00001000 = 4096 (big-endian). The 5000-byte message is
  // therefore cut as 4096 + 904, two chunks, and is parsed correctly only if the reader applied
  // the new size.
  Bytes wire = EncodeRtmpMessage(2, kRtmpSetChunkSize, 0, 0, {0, 0, 0x10, 0}, 128);
  Bytes big(5000, 7);
  Bytes second = EncodeRtmpMessage(4, kRtmpVideo, 1, 10, big, 4096);
  wire.insert(wire.end(), second.begin(), second.end());
  // A format 1 header carries a delta: 10 + 40.
  const uint8_t delta[] = {0x44, 0, 0, 40, 0, 0, 2, kRtmpVideo, 0xAA, 0xBB};
  wire.insert(wire.end(), delta, delta + sizeof delta);
  RtmpChunkReader reader;
  std::vector<RtmpMessage> out;
  ASSERT_TRUE(reader.Feed(wire.data(), wire.size(), &out));
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(reader.ChunkSize(), 4096u);
  EXPECT_EQ(out[1].chunks, 2);
  EXPECT_EQ(out[2].format, 1);
  EXPECT_EQ(out[2].timestamp, 50u);
  EXPECT_EQ(out[2].timestampField, 40u);
}

TEST(RtmpTestCrypto, KnownDigestsAndEncodings) {
  EXPECT_EQ(Hex(TestMd5("")), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(Hex(TestMd5("abc")), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(Hex(TestMd5(std::string(1000, 'a'))), "cabe45dcc9ae5b66ba86600cca6b8ba8");
  // The inputs cover every padding case: one leftover byte gives "==", two give "=", and three
  // give none.
  const std::pair<const char*, const char*> base64[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}};
  for (const auto& c : base64) EXPECT_EQ(TestBase64(c.first), c.second);
  // "opaque=" is present with an empty value, so the result is "" but found is set. This tells an
  // empty value apart from an absent key, and the lookup of "challenge" below must clear the flag
  // again.
  bool found = false;
  EXPECT_EQ(QueryValue("live?authmod=adobe&user=bob&opaque=", "user", &found), "bob");
  EXPECT_EQ(QueryValue("live?authmod=adobe&user=bob&opaque=", "opaque", &found), "");
  EXPECT_TRUE(found);
  QueryValue("live?authmod=adobe", "challenge", &found);
  EXPECT_FALSE(found);
}

TEST(RtmpTestMedia, SplitsSyntheticStreams) {
  Bytes stream = SyntheticKeyFrame(0);
  for (int i = 1; i < 4; ++i) {
    Bytes frame = SyntheticDeltaFrame(i);
    stream.insert(stream.end(), frame.begin(), frame.end());
  }
  // One key frame then three delta frames; the last unit must end exactly at the stream's end, so
  // no tail bytes are lost.
  std::vector<MediaUnit> units = SplitAnnexB(stream.data(), stream.size());
  ASSERT_EQ(units.size(), 4u);
  EXPECT_TRUE(units[0].key);
  EXPECT_EQ(units[0].length, SyntheticKeyFrame(0).size());
  EXPECT_FALSE(units[3].key);
  EXPECT_EQ(units[3].offset + units[3].length, stream.size());

  Bytes audio;
  for (int i = 0; i < 3; ++i) {
    Bytes frame = SyntheticAdtsFrame(i, 100 + static_cast<size_t>(i));
    audio.insert(audio.end(), frame.begin(), frame.end());
  }
  // The split length runs 7 bytes past the size argument, so the third frame, built with 102, is
  // 109 long.
  std::vector<MediaUnit> frames = SplitAdts(audio.data(), audio.size());
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[2].length, 109u);
  // Dropping one byte truncates the third frame, and the splitter leaves it out instead of
  // returning a short unit.
  EXPECT_EQ(SplitAdts(audio.data(), audio.size() - 1).size(), 2u);
}

// A raw loopback client runs the handshake and a connect against the scripted
// server and reads its replies.
TEST(RtmpTestScriptServer, AnswersHandshakeAndConnect) {
  RtmpScriptServer server;
  ASSERT_TRUE(server.Start());
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  ASSERT_NE(s, INVALID_SOCKET);
  sockaddr_in addr;
  std::memset(&addr, 0, sizeof addr);
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = inet_addr("127.0.0.1");
  addr.sin_port = htons(static_cast<unsigned short>(server.Port()));
  ASSERT_EQ(connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

  // C0 is version byte 3, followed by a 1536-byte C1. The server's S0 + S1 + S2 reply is 1 + 1536
  // + 1536 = 3073 bytes.
  Bytes c0c1(1537, 0x5A);
  c0c1[0] = 3;
  ASSERT_EQ(send(s, reinterpret_cast<const char*>(c0c1.data()), 1537, 0), 1537);
  Bytes reply;
  char buf[4096];
  // recv can return bytes past 3073, which belong to the server's first chunks and are kept for
  // the reader.
  while (reply.size() < 3073) {
    int n = recv(s, buf, sizeof buf, 0);
    ASSERT_GT(n, 0);
    reply.insert(reply.end(), buf, buf + n);
  }
  EXPECT_EQ(reply[0], 3);
  EXPECT_TRUE(std::equal(c0c1.begin() + 1, c0c1.end(), reply.begin() + 1537));  // S2 echoes C1
  // C2 is S1 copied back (reply bytes 1 to 1536). The connect command follows it in the same send.
  Bytes out(reply.begin() + 1, reply.begin() + 1537);                           // C2 echoes S1
  Bytes connect =
      EncodeRtmpMessage(3, kRtmpCommand, 0, 0,
                        AmfEncodeAll({AmfValue::String("connect"), AmfValue::Number(1),
                                      AmfValue::Object({{"app", AmfValue::String("live")}})}),
                        128);
  out.insert(out.end(), connect.begin(), connect.end());
  ASSERT_EQ(send(s, reinterpret_cast<const char*>(out.data()), static_cast<int>(out.size()), 0),
            static_cast<int>(out.size()));

  RtmpChunkReader reader;
  std::vector<RtmpMessage> replies;
  // Bytes received beyond the handshake are fed first, so no early reply is lost.
  reader.Feed(reply.data() + 3073, reply.size() - 3073, &replies);
  while (replies.size() < 3) {
    int n = recv(s, buf, sizeof buf, 0);
    ASSERT_GT(n, 0);
    ASSERT_TRUE(reader.Feed(reinterpret_cast<uint8_t*>(buf), static_cast<size_t>(n), &replies));
  }
  EXPECT_EQ(replies[0].type, kRtmpWindowAckSize);
  EXPECT_EQ(replies[1].type, kRtmpSetPeerBandwidth);
  EXPECT_TRUE(replies[2].IsCommand("_result"));
  EXPECT_EQ(replies[2].Transaction(), 1);
  closesocket(s);

  // Record(0) is the first session. The command's Values() hold the name, the transaction number
  // and then the object, so index 2 is the object.
  RtmpScriptServer::SessionRecord record = server.Record(0);
  EXPECT_EQ(record.c0c1, c0c1);
  EXPECT_EQ(record.c2, record.s1);
  ASSERT_NE(record.FindCommand("connect"), nullptr);
  EXPECT_EQ(record.FindCommand("connect")->Values()[2].Text("app"), "live");
}

}  // namespace
}  // namespace tvktest
