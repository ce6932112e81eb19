#include "rtmp/RtmpChunkReader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RtmpBytes.h"

namespace {

// A server message cut into chunks the way servers do: a format-0 header, then
// a format-3 header in front of every further chunkSize bytes.
std::string ServerMessage(int csid, int type, const std::string& body, int chunkSize,
                          int format = 0) {
  const int n = static_cast<int>(body.size());
  std::string out = Bytes({(format << 6) | csid, 0, 0, 0});
  if (format <= 1) out += Bytes({(n >> 16) & 0xFF, (n >> 8) & 0xFF, n & 0xFF, type});
  if (format == 0) out += Bytes({0, 0, 0, 0});
  for (int pos = 0; pos < n; pos += chunkSize) {
    if (pos > 0) out += Bytes({0xC0 | csid});
    out += body.substr(static_cast<size_t>(pos), static_cast<size_t>(chunkSize));
  }
  return out;
}

std::string Pattern(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>(i * 7 + 1));
  return s;
}

// Records every message and, like the client, takes a Set Chunk Size from the
// control chunk stream.
class RecordingSink : public CRtmpChunkReader::IMessageSink {
 public:
  explicit RecordingSink(CRtmpChunkReader* reader) : m_reader(reader) {}
  void HandleMessage(const char* message, int size) override {
    messages.emplace_back(message, static_cast<size_t>(size));
    CRtmpChunkReader::MessageInfo info;
    if (m_reader->DescribeMessage(message, size, &info) && info.nMessageType == 1 &&
        info.nChunkStreamId == 2 && size - info.nBodyOffset >= 4) {
      const unsigned char* b = reinterpret_cast<const unsigned char*>(message + info.nBodyOffset);
      m_reader->SetInChunkSize(
          static_cast<int32_t>((b[0] << 24) | (b[1] << 16) | (b[2] << 8) | b[3]));
    }
  }
  std::vector<std::string> messages;

 private:
  CRtmpChunkReader* m_reader;
};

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

TEST_F(RtmpChunkReaderTest, ThreeHundredBytesInChunksOf128ArriveAsOneMessage) {
  const std::string body = Pattern(300);
  Feed(ServerMessage(3, 20, body, 128));
  ASSERT_EQ(sink.messages.size(), 1u);
  EXPECT_EQ(sink.messages[0].size(), 312u);
  EXPECT_EQ(sink.messages[0].substr(12), body);
  CRtmpChunkReader::MessageInfo info;
  ASSERT_TRUE(reader.DescribeMessage(sink.messages[0].data(), 312, &info));
  EXPECT_EQ(info.nMessageType, 20);
  EXPECT_EQ(info.nBodyOffset, 12);
}

TEST_F(RtmpChunkReaderTest, AnySplitOfTheBytesGivesTheSameMessages) {
  const std::string stream = ServerMessage(3, 20, Pattern(300), 128) +
                             ServerMessage(5, 18, Pattern(20), 128) +
                             ServerMessage(3, 20, Pattern(129), 128, 1);
  std::vector<std::string> whole;
  {
    CRtmpChunkReader r;
    RecordingSink s(&r);
    r.ReceiveChunks(stream.data(), static_cast<int>(stream.size()), &s);
    whole = s.messages;
  }
  ASSERT_EQ(whole.size(), 3u);
  for (size_t cut = 1; cut < stream.size(); ++cut) {
    CRtmpChunkReader r;
    RecordingSink s(&r);
    r.ReceiveChunks(stream.data(), static_cast<int>(cut), &s);
    r.ReceiveChunks(stream.data() + cut, static_cast<int>(stream.size() - cut), &s);
    ASSERT_EQ(s.messages, whole) << "cut at " << cut;
  }
  // And one byte at a time.
  CRtmpChunkReader r;
  RecordingSink s(&r);
  for (char c : stream) r.ReceiveChunks(&c, 1, &s);
  EXPECT_EQ(s.messages, whole);
}

TEST_F(RtmpChunkReaderTest, ServerSetChunkSizeAppliesToTheChunksBehindIt) {
  const std::string body = Pattern(5000);
  Feed(ServerMessage(2, 1, Bytes({0, 0, 0x10, 0x00}), 128) + ServerMessage(3, 20, body, 4096));
  ASSERT_EQ(sink.messages.size(), 2u);
  EXPECT_EQ(reader.GetInChunkSize(), 4096);
  EXPECT_EQ(sink.messages[1].substr(12), body);
}

TEST_F(RtmpChunkReaderTest, ChunkSizesOutsideOneTo65534AreIgnored) {
  for (int32_t size : {0, -1, 65535, 70000}) EXPECT_FALSE(reader.SetInChunkSize(size)) << size;
  EXPECT_EQ(reader.GetInChunkSize(), 128);
  EXPECT_TRUE(reader.SetInChunkSize(65534));
  EXPECT_TRUE(reader.SetInChunkSize(1));
}

TEST_F(RtmpChunkReaderTest, LaterFormatsTakeLengthAndTypeFromTheChunkStreamTable) {
  // Format 0 announces 4 bytes of type 20 on csid 3; format 2 and a lone
  // format 3 then start new messages of that length.
  Feed(ServerMessage(3, 20, "abcd", 128) + Bytes({0x83, 0, 0, 0}) + "efgh" + Bytes({0xC3}) +
       "ijkl");
  ASSERT_EQ(sink.messages.size(), 3u);
  EXPECT_EQ(sink.messages[1], Bytes({0x83, 0, 0, 0}) + "efgh");
  EXPECT_EQ(sink.messages[2], Bytes({0xC3}) + "ijkl");
  CRtmpChunkReader::MessageInfo info;
  ASSERT_TRUE(reader.DescribeMessage(sink.messages[2].data(), 5, &info));
  EXPECT_EQ(info.nMessageType, 20);
  EXPECT_EQ(info.nMessageLength, 4u);
  EXPECT_EQ(info.nBodyOffset, 1);
}

TEST_F(RtmpChunkReaderTest, ChunkStreamIdsAbove16DropTheRestOfThePiece) {
  const std::string good = ServerMessage(3, 20, "hello", 128);
  Feed(Bytes({0x14}) + good);  // csid 20, then a valid message in the same piece
  EXPECT_TRUE(sink.messages.empty());
  Feed(good);  // the next piece parses again
  ASSERT_EQ(sink.messages.size(), 1u);
}

TEST_F(RtmpChunkReaderTest, AMessageTooLargeForTheBufferIsSkippedAndTheNextOneArrives) {
  const std::string huge = Pattern(CRtmpChunkReader::kBufferSize);  // + 12 header bytes: too big
  const std::string next = Pattern(300);
  const std::string stream = ServerMessage(6, 9, huge, 4096) + ServerMessage(3, 20, next, 4096);
  ASSERT_TRUE(reader.SetInChunkSize(4096));
  // Delivered in socket-sized pieces.
  std::vector<size_t> cuts;
  for (size_t c = 4096; c < stream.size(); c += 4096) cuts.push_back(c);
  Feed(stream, cuts);
  ASSERT_EQ(sink.messages.size(), 1u);
  EXPECT_EQ(sink.messages[0].substr(12), next);
}

TEST_F(RtmpChunkReaderTest, ResetForgetsAPartialMessageAndTheChunkSize) {
  ASSERT_TRUE(reader.SetInChunkSize(4096));
  const std::string message = ServerMessage(3, 20, Pattern(300), 128);
  Feed(message.substr(0, 5));  // a stashed partial header
  reader.Reset();
  EXPECT_EQ(reader.GetInChunkSize(), 128);
  Feed(message);
  ASSERT_EQ(sink.messages.size(), 1u);
  EXPECT_EQ(sink.messages[0].size(), 312u);
}

TEST_F(RtmpChunkReaderTest, HostileHeadersNeverReadOutsideTheirBytes) {
  // Absurd lengths, empty messages and bare headers: nothing may crash (run
  // under AddressSanitizer), and a valid message afterwards still arrives once
  // the connection state is reset.
  const std::string hostile[] = {
      Bytes({0x03, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x14, 0, 0, 0, 0}) + std::string(500, 'x'),
      Bytes({0x03, 0, 0, 0, 0, 0, 0, 0x14, 0, 0, 0, 0}),
      Bytes({0xC7, 0xC7, 0xC7, 0x87, 0, 0, 0}),
      Bytes({0x02, 0, 0, 0, 0, 0, 2, 1, 0, 0, 0, 0, 0xFF, 0xFF}),
  };
  for (const std::string& h : hostile) {
    Feed(h);
    CRtmpChunkReader::MessageInfo info;
    for (const std::string& m : sink.messages) {
      reader.DescribeMessage(m.data(), static_cast<int>(m.size()), &info);
    }
  }
  reader.Reset();
  sink.messages.clear();
  Feed(ServerMessage(3, 20, "ok", 128));
  ASSERT_EQ(sink.messages.size(), 1u);
}

}  // namespace
