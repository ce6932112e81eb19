#include "rtmp/RtmpChunkReader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "RtmpBytes.h"

namespace {

// A basic header in its shortest form: one byte for ids 2-63, two for
// 64-319, three above.
std::string BasicHeader(int format, int csid) {
  if (csid < 64) return Bytes({(format << 6) | csid});
  if (csid < 320) return Bytes({format << 6, csid - 64});
  return Bytes({(format << 6) | 1, (csid - 64) & 0xFF, (csid - 64) >> 8});
}

std::string Int24(uint32_t v) {
  return Bytes({static_cast<int>((v >> 16) & 0xFF), static_cast<int>((v >> 8) & 0xFF),
                static_cast<int>(v & 0xFF)});
}

std::string Int32(uint32_t v) {
  return Bytes({static_cast<int>(v >> 24), static_cast<int>((v >> 16) & 0xFF),
                static_cast<int>((v >> 8) & 0xFF), static_cast<int>(v & 0xFF)});
}

// A server message cut into chunks the way servers do: a header of the given
// format, then a format-3 header in front of every further chunkSize bytes.
// A time of 0xFFFFFF or more goes into the extended timestamp, which every
// format-3 chunk of the message repeats.
std::string ServerMessage(int csid, int type, const std::string& body, uint32_t chunkSize,
                          int format = 0, uint32_t time = 0, uint32_t streamId = 0) {
  const uint32_t n = static_cast<uint32_t>(body.size());
  const bool extended = time >= 0xFFFFFF;
  const std::string ext = extended ? Int32(time) : "";
  std::string out = BasicHeader(format, csid);
  if (format <= 2) out += Int24(extended ? 0xFFFFFF : time);
  if (format <= 1) out += Int24(n) + Bytes({type});
  if (format == 0) {
    out += Bytes({static_cast<int>(streamId & 0xFF), static_cast<int>((streamId >> 8) & 0xFF),
                  static_cast<int>((streamId >> 16) & 0xFF), static_cast<int>(streamId >> 24)});
  }
  out += ext;
  for (uint32_t pos = 0; pos < n; pos += chunkSize) {
    if (pos > 0) out += BasicHeader(3, csid) + ext;
    out += body.substr(pos, chunkSize);
  }
  return out;
}

std::string SetChunkSize(uint32_t size) {
  return ServerMessage(2, 1, Int32(size), 128);
}

std::string Pattern(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>(i * 7 + 1));
  return s;
}

struct Received {
  int csid;
  int type;
  uint32_t timestamp;
  uint32_t streamId;
  std::string body;
  bool operator==(const Received& o) const {
    return std::tie(csid, type, timestamp, streamId, body) ==
           std::tie(o.csid, o.type, o.timestamp, o.streamId, o.body);
  }
};

void PrintTo(const Received& r, std::ostream* os) {
  *os << "{csid " << r.csid << ", type " << r.type << ", time " << r.timestamp << ", stream "
      << r.streamId << ", " << r.body.size() << " bytes}";
}

// Records every message and, like the client, takes a Set Chunk Size from the
// control chunk stream.
class RecordingSink : public CRtmpChunkReader::IMessageSink {
 public:
  explicit RecordingSink(CRtmpChunkReader* reader) : m_reader(reader) {}
  void HandleMessage(const CRtmpChunkReader::Message& m) override {
    messages.push_back(Received{m.nChunkStreamId, m.nMessageType, m.nTimestamp, m.nMessageStreamId,
                                std::string(m.pBody, static_cast<size_t>(m.nLength))});
    if (m.nMessageType == 1 && m.nChunkStreamId == 2 && m.nLength >= 4) {
      const unsigned char* b = reinterpret_cast<const unsigned char*>(m.pBody);
      m_reader->SetInChunkSize(
          static_cast<int32_t>((uint32_t{b[0]} << 24) | (b[1] << 16) | (b[2] << 8) | b[3]));
    }
  }
  std::vector<Received> messages;

 private:
  CRtmpChunkReader* m_reader;
};

std::vector<Received> ReadWhole(const std::string& stream) {
  CRtmpChunkReader r;
  RecordingSink s(&r);
  r.ReceiveChunks(stream.data(), static_cast<int>(stream.size()), &s);
  return s.messages;
}

// Every split of the bytes into two deliveries, and one byte at a time, must
// give the same messages as one delivery. Each piece is a heap copy of
// exactly its size, so a read past a piece shows under AddressSanitizer.
void ExpectEverySplitGives(const std::string& stream, const std::vector<Received>& expected) {
  ASSERT_EQ(ReadWhole(stream), expected);
  for (size_t cut = 1; cut < stream.size(); ++cut) {
    CRtmpChunkReader r;
    RecordingSink s(&r);
    const std::vector<char> a(stream.begin(), stream.begin() + static_cast<long>(cut));
    const std::vector<char> b(stream.begin() + static_cast<long>(cut), stream.end());
    r.ReceiveChunks(a.data(), static_cast<int>(a.size()), &s);
    r.ReceiveChunks(b.data(), static_cast<int>(b.size()), &s);
    ASSERT_EQ(s.messages, expected) << "cut at " << cut;
  }
  CRtmpChunkReader r;
  RecordingSink s(&r);
  for (char c : stream) {
    const std::vector<char> one(1, c);
    r.ReceiveChunks(one.data(), 1, &s);
  }
  EXPECT_EQ(s.messages, expected);
}

struct SplitCase {
  const char* name;
  std::string stream;
  std::vector<Received> expected;
};

const std::string kBody300 = Pattern(300);
const std::string kBody600 = Pattern(600);

const SplitCase kSplitCases[] = {
    {"three hundred bytes in chunks of 128",
     ServerMessage(3, 20, kBody300, 128),
     {{3, 20, 0, 0, kBody300}}},
    {"formats 0, 1, 2 and a lone 3 on two streams",
     ServerMessage(3, 20, kBody300, 128, 0, 1000, 1) + ServerMessage(5, 18, Pattern(20), 128) +
         ServerMessage(3, 20, Pattern(129), 128, 1, 40) + ServerMessage(3, 20, "abcd", 128, 1, 40) +
         ServerMessage(3, 0, "efgh", 128, 2, 40) + BasicHeader(3, 3) + "ijkl",
     {{3, 20, 1000, 1, kBody300},
      {5, 18, 0, 0, Pattern(20)},
      {3, 20, 1040, 1, Pattern(129)},
      {3, 20, 1080, 1, "abcd"},
      // Length and type from the stream's last header; the format-3 message
      // repeats the last delta.
      {3, 20, 1120, 1, "efgh"},
      {3, 20, 1160, 1, "ijkl"}}},
    {"Set Chunk Size 65536, then each message in one chunk",
     SetChunkSize(65536) + ServerMessage(3, 20, kBody600, 65536) +
         ServerMessage(5, 18, kBody300, 65536),
     {{2, 1, 0, 0, Int32(65536)}, {3, 20, 0, 0, kBody600}, {5, 18, 0, 0, kBody300}}},
    {"Set Chunk Size 0x7FFFFFFF",
     SetChunkSize(0x7FFFFFFF) + ServerMessage(3, 20, kBody600, 0x7FFFFFFF),
     {{2, 1, 0, 0, Int32(0x7FFFFFFF)}, {3, 20, 0, 0, kBody600}}},
    {"Set Chunk Size 1",
     SetChunkSize(1) + ServerMessage(3, 20, "abc", 1),
     {{2, 1, 0, 0, Int32(1)}, {3, 20, 0, 0, "abc"}}},
    {"extended timestamp on format 0, repeated by its format-3 chunks",
     ServerMessage(3, 20, kBody300, 128, 0, 0x01000000) + ServerMessage(4, 9, "x", 128),
     {{3, 20, 0x01000000, 0, kBody300}, {4, 9, 0, 0, "x"}}},
    {"extended delta on format 1, then a format-3 message repeating it",
     ServerMessage(6, 8, "a", 128, 0, 5) + ServerMessage(6, 8, Pattern(200), 128, 1, 0x01000000) +
         BasicHeader(3, 6) + Int32(0x01000000) + Pattern(128) + BasicHeader(3, 6) +
         Int32(0x01000000) + Pattern(200).substr(128),
     {{6, 8, 5, 0, "a"}, {6, 8, 0x01000005, 0, Pattern(200)}, {6, 8, 0x02000005, 0, Pattern(200)}}},
    {"extended timestamp 0xFFFFFF exactly",
     ServerMessage(3, 20, "tick", 128, 0, 0xFFFFFF),
     {{3, 20, 0xFFFFFF, 0, "tick"}}},
    {"two- and three-byte basic headers",
     ServerMessage(64, 20, kBody300, 128) + ServerMessage(319, 18, "b", 128) +
         ServerMessage(320, 9, "c", 128) + ServerMessage(65599, 8, kBody300, 128) +
         // id 319 in the three-byte form is the same stream
         Bytes({0x81, 255, 0}) + Int24(0) + "d",
     {{64, 20, 0, 0, kBody300},
      {319, 18, 0, 0, "b"},
      {320, 9, 0, 0, "c"},
      {65599, 8, 0, 0, kBody300},
      {319, 18, 0, 0, "d"}}},
    {"empty messages",
     ServerMessage(3, 20, "", 128) + ServerMessage(3, 20, "z", 128),
     {{3, 20, 0, 0, ""}, {3, 20, 0, 0, "z"}}},
};

TEST(RtmpChunkReaderSplits, AnySplitOfTheBytesGivesTheSameMessages) {
  for (const SplitCase& c : kSplitCases) {
    SCOPED_TRACE(c.name);
    ExpectEverySplitGives(c.stream, c.expected);
  }
}

class RtmpChunkReaderTest : public ::testing::Test {
 protected:
  // Feeds the bytes in pieces cut at the given offsets, each piece in a heap
  // copy of exactly its size.
  void Feed(const std::string& bytes, std::vector<size_t> cuts = {}) {
    cuts.push_back(bytes.size());
    size_t from = 0;
    for (size_t cut : cuts) {
      std::vector<char> piece(bytes.begin() + static_cast<long>(from),
                              bytes.begin() + static_cast<long>(cut));
      reader.ReceiveChunks(piece.empty() ? nullptr : piece.data(), static_cast<int>(piece.size()),
                           &sink);
      from = cut;
    }
  }
  CRtmpChunkReader reader;
  RecordingSink sink{&reader};
};

TEST_F(RtmpChunkReaderTest, ServerChunkSizesAreFollowedUpTo0x7FFFFFFF) {
  for (int32_t size : {0, -1, INT32_MIN}) EXPECT_FALSE(reader.SetInChunkSize(size)) << size;
  EXPECT_EQ(reader.GetInChunkSize(), 128);
  for (int32_t size : {1, 65534, 65535, 65536, 1 << 20, 0x7FFFFFFF}) {
    EXPECT_TRUE(reader.SetInChunkSize(size)) << size;
    EXPECT_EQ(reader.GetInChunkSize(), size);
  }
}

TEST_F(RtmpChunkReaderTest, AMessageLargerThan65536ArrivesInOneChunk) {
  // As a server that announced 65536 and then sends a large message whole;
  // delivered in socket-sized pieces.
  const std::string body = Pattern(200000);
  const std::string stream = SetChunkSize(1 << 20) + ServerMessage(3, 20, body, 1 << 20);
  std::vector<size_t> cuts;
  for (size_t c = 7; c < stream.size(); c += 65536) cuts.push_back(c);
  Feed(stream, cuts);
  ASSERT_EQ(sink.messages.size(), 2u);
  EXPECT_EQ(sink.messages[1].body, body);
}

TEST_F(RtmpChunkReaderTest, ManyChunkStreamIdsStayWithinTheTable) {
  // More ids than the table holds, each used once with a full header: every
  // message arrives, and a stream seen again recently still has its header.
  std::string stream;
  for (int csid = 2; csid < 2 + 3 * CRtmpChunkReader::kMaxChunkStreams; ++csid) {
    stream += ServerMessage(csid * 211 % 65599 + 2, 18, std::to_string(csid), 128);
  }
  stream += ServerMessage(9, 20, "last", 128) + BasicHeader(3, 9) + "more";
  Feed(stream);
  ASSERT_EQ(sink.messages.size(), 3u * CRtmpChunkReader::kMaxChunkStreams + 2);
  EXPECT_EQ(sink.messages.back(), (Received{9, 20, 0, 0, "more"}));
}

TEST_F(RtmpChunkReaderTest, AMessageTooLargeForTheBufferIsSkippedAndTheNextOneArrives) {
  const std::string huge = Pattern(CRtmpChunkReader::kBufferSize + 1);
  const std::string next = Pattern(300);
  for (uint32_t chunkSize : {4096u, 0x7FFFFFFFu}) {
    SCOPED_TRACE(chunkSize);
    reader.Reset();
    sink.messages.clear();
    const std::string stream = ServerMessage(6, 9, huge, chunkSize) +
                               ServerMessage(3, 20, next, chunkSize) +
                               ServerMessage(6, 9, "again", chunkSize);
    ASSERT_TRUE(reader.SetInChunkSize(static_cast<int32_t>(chunkSize)));
    std::vector<size_t> cuts;
    for (size_t c = 4096; c < stream.size(); c += 4096) cuts.push_back(c);
    Feed(stream, cuts);
    ASSERT_EQ(sink.messages.size(), 2u);
    EXPECT_EQ(sink.messages[0].body, next);
    EXPECT_EQ(sink.messages[1].body, "again");
  }
}

TEST_F(RtmpChunkReaderTest, ResetForgetsAPartialMessageAndTheChunkSize) {
  ASSERT_TRUE(reader.SetInChunkSize(4096));
  const std::string message = ServerMessage(3, 20, Pattern(300), 128);
  Feed(message.substr(0, 5));  // a partial header
  reader.Reset();
  EXPECT_EQ(reader.GetInChunkSize(), 128);
  Feed(message);
  ASSERT_EQ(sink.messages.size(), 1u);
  EXPECT_EQ(sink.messages[0].body, Pattern(300));
}

TEST_F(RtmpChunkReaderTest, HostileHeadersNeverReadOutsideTheirBytes) {
  // Absurd lengths, empty messages, bare headers and formats 1-3 on streams
  // never announced: nothing may crash (run under AddressSanitizer), and a
  // valid message afterwards still arrives once the connection state is reset.
  const std::string hostile[] = {
      Bytes({0x03, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x14, 0, 0, 0, 0}) + std::string(500, 'x'),
      Bytes({0x03, 0, 0, 0, 0, 0, 0, 0x14, 0, 0, 0, 0}),
      Bytes({0xC7, 0xC7, 0xC7, 0x87, 0, 0, 0}),
      Bytes({0x02, 0, 0, 0, 0, 0, 2, 1, 0, 0, 0, 0, 0xFF, 0xFF}),
      Bytes({0x41, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 1, 0xFF}),
      Bytes({0xC0, 0xFF, 0x81, 0xFF, 0xFF}),
  };
  for (const std::string& h : hostile) Feed(h);
  reader.Reset();
  sink.messages.clear();
  Feed(ServerMessage(3, 20, "ok", 128));
  ASSERT_EQ(sink.messages.size(), 1u);
}

}  // namespace
