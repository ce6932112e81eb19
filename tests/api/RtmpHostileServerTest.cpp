// A server that sends malformed or hostile bytes after the handshake: chunk
// stream ids the client refuses, absurd lengths and chunk sizes, truncated AMF,
// oversized messages and noise. The client must neither crash nor hang; where
// the bad message is self-contained, the session must carry on normally after it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/RtmpClientFixture.h"

namespace tvktest {
namespace {

using Session = RtmpScriptServer::Session;

// Joins the parts in the order given; an empty list gives an empty Bytes.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes Text(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

// Writes the low n bytes of v, most significant first, so BE(0x1234, 2) gives {0x12, 0x34} and any
// bytes above n are dropped.
Bytes BE(uint32_t v, int n) {
  Bytes out;
  for (int i = n - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return out;
}

// An AMF0 string as the client reads it: marker, 16-bit length, bytes.
Bytes AmfName(const std::string& s) {
  // Marker 0x02 and a two-byte length, so "_result" comes out as ten bytes: 0x02, 0x00, 0x07 and
  // the seven letters.
  return Cat({{0x02}, BE(static_cast<uint32_t>(s.size()), 2), Text(s)});
}

// Every command case shares this one framing, with 128 as the final argument, so only the body
// differs between cases.
Bytes Command(const Bytes& body) {
  return EncodeRtmpMessage(3, kRtmpCommand, 0, 0, body, 128);
}

// A _result for a transaction nobody waits for, padded to the given body size.
Bytes PaddedResult(size_t bodySize) {
  Bytes head = AmfEncodeAll({AmfValue::String("_result"), AmfValue::Number(99), AmfValue::Null()});
  // The five bytes are the AMF0 long-string marker 0x0C and its four-byte length, so the finished
  // body is exactly bodySize. bodySize must exceed head.size() + 5, or the size_t subtraction
  // wraps around.
  size_t pad = bodySize - head.size() - 5;
  return Cat({head, {0x0C}, BE(static_cast<uint32_t>(pad), 4), Bytes(pad, 'x')});
}

// A fixed linear congruential sequence: each byte is bits 16 to 23 of the next state, so the same
// seed always gives the same bytes and a failing noise case can be rerun exactly.
Bytes Noise(uint32_t seed, size_t length) {
  Bytes out(length);
  for (uint8_t& b : out) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<uint8_t>(seed >> 16);
  }
  return out;
}

// One parameter of the suite: the bytes the server sends in answer to connect, and whether the
// session must go on normally afterwards.
struct HostileCase {
  const char* name;
  Bytes bytes;   // sent in answer to connect
  bool recover;  // the normal replies follow and publishing must work
};

std::vector<HostileCase> HostileCases() {
  // The AMF0 number marker followed by the eight big-endian bytes of the double 1.0.
  const Bytes numberOne = {0x00, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0};
  const Bytes rejected = AmfName("NetConnection.Connect.Rejected");
  // Two cases sit on this bound: one exactly at the buffer size and one a byte over it, to test
  // the edge.
  const size_t kReassembly = 262144;  // the client's reassembly buffer (message bodies)
  return {
      {"ResultOnChunkStream20",
       EncodeRtmpMessage(20, kRtmpCommand, 0, 0,
                         AmfEncodeAll({AmfValue::String("_result"), AmfValue::Number(1)}), 128),
       false},
      {"OversizedMessageIsSkipped", Command(PaddedResult(300000)), true},
      {"MessageFillsReassemblyBuffer", Command(PaddedResult(kReassembly)), true},
      {"MessageOneByteOverReassemblyBuffer", Command(PaddedResult(kReassembly + 1)), true},
      {"AbsurdLengthNeverCompletes",
       Cat({{0x03, 0, 0, 0, 0xFF, 0xFF, 0xFF, kRtmpCommand, 0, 0, 0, 0}, Noise(1, 1000)}), false},
      {"ChunkSizeZero", EncodeRtmpMessage(2, kRtmpSetChunkSize, 0, 0, BE(0, 4), 128), true},
      // Announced and followed, but this server goes on with 128: it is lying.
      {"ChunkSizeHuge", EncodeRtmpMessage(2, kRtmpSetChunkSize, 0, 0, BE(0x7FFFFFFF, 4), 128),
       false},
      {"ChunkSizeAllOnes", EncodeRtmpMessage(2, kRtmpSetChunkSize, 0, 0, BE(0xFFFFFFFF, 4), 128),
       true},
      {"SetChunkSizeShortBody", EncodeRtmpMessage(2, kRtmpSetChunkSize, 0, 0, {0x10, 0x00}, 128),
       true},
      {"SetChunkSizeEmptyBody", EncodeRtmpMessage(2, kRtmpSetChunkSize, 0, 0, {}, 128), true},
      {"CommandNameRunsPastEnd", Command(Cat({{0x02, 0x00, 0xC8}, Text("_re")})), true},
      {"ResultWithoutTransaction", Command(AmfName("_result")), true},
      {"ResultTransactionCut", Command(Cat({AmfName("_result"), {0x00, 0x3F, 0xF0}})), true},
      {"ErrorObjectCut",
       Command(Cat({AmfName("_error"),
                    numberOne,
                    {0x05, 0x03},
                    BE(4, 2),
                    Text("code"),
                    {0x02, 0x00, 0x1E},
                    Text("NetConn")})),
       true},
      {"ErrorDescriptionRunsPastEnd",
       Command(Cat({AmfName("_error"),
                    numberOne,
                    {0x05, 0x03},
                    BE(4, 2),
                    Text("code"),
                    rejected,
                    BE(11, 2),
                    Text("description"),
                    {0x02, 0xFF, 0xFF},
                    Text("authmod=adobe ?reason=needauth&salt=")})),
       true},
      {"StatusCodeRunsPastEnd",
       Command(Cat({AmfName("onStatus"),
                    numberOne,
                    {0x05, 0x03},
                    BE(4, 2),
                    Text("code"),
                    {0x02, 0xFF, 0xFF},
                    Text("NetStream.Publish.Start")})),
       true},
      {"StatusWithoutObject", Command(Cat({AmfName("onStatus"), numberOne})), true},
      {"PropertyNameRunsPastEnd",
       Command(Cat({AmfName("onStatus"), numberOne, {0x05, 0x03}, BE(0xFFFF, 2), Text("code")})),
       true},
      {"ZeroLengthMessages",
       [] {
         // Fifty full type-0 headers on chunk stream 3, each twelve bytes long and declaring a
         // body length of zero, so the client gets 600 bytes with no message body.
         Bytes out;
         for (int i = 0; i < 50; ++i)
           out = Cat({out, {0x03, 0, 0, 0, 0, 0, 0, kRtmpCommand, 0, 0, 0, 0}});
         return out;
       }(),
       true},
      {"ContinuationOnUnknownStream", Bytes(40, 0xC9), true},
      {"DeltaHeaderOnUnknownStream", Cat({{0x4A, 0, 0, 1, 0, 0, 5, kRtmpCommand}, AmfName("hi")}),
       true},
      {"TwoByteBasicHeader",
       Cat({{0x00, 0x10, 0, 0, 0, 0, 0, 9, kRtmpCommand, 0, 0, 0, 0}, AmfName("_result")}), false},
      {"ExtendedTimestamp",
       Cat({{0x03, 0xFF, 0xFF, 0xFF, 0, 0, 12, kRtmpCommand, 0, 0, 0, 0, 0x01, 0, 0, 0},
            AmfName("_result"),
            numberOne}),
       false},
      {"NoiseA", Noise(7, 65536), false},
      {"NoiseB", Noise(8, 65536), false},
      {"NoiseC", Noise(9, 300000), false},
  };
}

class RtmpHostileServer : public RtmpScriptedTest,
                          public ::testing::WithParamInterface<HostileCase> {};

// Runs every case against the same client setup with credentials, so each malformed reply reaches
// the connect and authentication paths.
TEST_P(RtmpHostileServer, ClientSurvives) {
  const HostileCase c = GetParam();
  server_.SetHandler([c](Session& s, const RtmpMessage& m) {
    if (m.IsCommand("connect")) {
      s.SendRaw(c.bytes);
      if (!c.recover) {
        s.Close();  // a fence: the client reports it after the bytes before it
        return;
      }
    }
    // In recovering cases the connect message falls through to here as well, so the normal connect
    // replies follow the hostile bytes on the same connection.
    RtmpScriptServer::AcceptPublish(s, m);
  });
  void* h = CreateClient("live/cam1", "bob", "secret");
  ASSERT_NE(h, nullptr);
  ConfigureAudioVideo(h);
  // A recovering case must get through to publishing. Otherwise, any disconnect event of either
  // kind shows that the client noticed the bad bytes and did not hang.
  if (c.recover) {
    EXPECT_TRUE(StartPublishing(h)) << EventCodesText(events_.Codes());
  } else {
    EXPECT_TRUE(WaitUntil(
        [&] {
          return events_.Count(TVK_EVENT_DISCONNECTED) +
                     events_.Count(TVK_EVENT_DISCONNECTED_ERROR) >
                 0;
        },
        kStepWait));
  }
  // Takes the handle out of the fixture so it is not destroyed twice, and so the destroy call
  // itself can be timed to catch a hang.
  client_.release();
  EXPECT_TRUE(DestroyWithin(h, 20000)) << "destroy hung";
}

// Each case's name becomes its test name, so the names must stay unique and use only letters,
// digits and underscores, as gtest requires.
INSTANTIATE_TEST_SUITE_P(ServerBytes, RtmpHostileServer, ::testing::ValuesIn(HostileCases()),
                         [](const ::testing::TestParamInfo<HostileCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace tvktest
