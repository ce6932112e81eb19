/*
 * Checks the RTMP chunk writer byte for byte. BuildRtmpChunkHeaders turns a packet into a first
 * header and a continuation header. RtmpChunkedSize gives the wire size of a body cut into chunks
 * with those headers. WriteRtmpChunks fills a buffer of that size from one or more body parts and
 * returns the bytes written. CRtmpChunkStreamHistory comes first: Prepare turns a packet on a
 * chunk stream not yet marked used into a type 0 packet, and MarkUsed lets later packets keep
 * their shorter header.
 */
#include "rtmp/RtmpChunkWriter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RtmpBytes.h"

namespace {

// A chunk split off the wire: its header bytes and the count of body bytes after it; the body
// itself is all 'b' and is not kept.
struct Chunk {
  std::string header;
  size_t bodyBytes;
};

// Writes the message and splits the wire bytes back into chunks, knowing the
// header lengths, so each case can state its chunk layout.
std::vector<Chunk> WriteAndSplit(const RtmpPacket& packet, int chunkSize, std::string* wire) {
  RtmpChunkHeaders headers;
  EXPECT_EQ(BuildRtmpChunkHeaders(packet, &headers), 1);
  const std::string body(packet.bodySize, 'b');
  const RtmpBodyPart part{body.data(), body.size()};
  // The wire is sized by RtmpChunkedSize, the write must fill it exactly, and the split below must
  // end on its last byte, so size, writer and layout all agree.
  wire->assign(RtmpChunkedSize(headers, body.size(), chunkSize), '\0');
  EXPECT_EQ(WriteRtmpChunks(&(*wire)[0], headers, chunkSize, &part, 1), wire->size());
  std::vector<Chunk> chunks;
  size_t pos = 0;
  size_t left = body.size();
  bool first = true;
  // A do-while, so an empty body still gives one chunk holding only the first header; each chunk
  // takes min(left, chunkSize) body bytes.
  do {
    const size_t h = first ? headers.nFirstLength : headers.nContinuationLength;
    const size_t n = std::min(left, static_cast<size_t>(chunkSize));
    chunks.push_back(Chunk{wire->substr(pos, h), n});
    pos += h + n;
    left -= n;
    first = false;
  } while (left > 0);
  EXPECT_EQ(pos, wire->size());
  return chunks;
}

TEST(RtmpChunkWriter, HeaderFormsAndChunkLayouts) {
  // Packets list, in order, header type, message type, chunk stream id, timestamp, message stream
  // id, body size and body pointer.
  struct Case {
    const char* what;
    RtmpPacket packet;
    int chunkSize;
    std::string firstHeader;
    std::string continuation;
    size_t chunks;
  };
  // The first basic-header byte is the type in its top two bits over the id: type 1 on id 3 gives
  // 0x43, and type 3 on id 4 gives 0xC4. Type 1 on id 70 gives 0x40, then 70 - 64 = 6. Id 400
  // gives a low part of 1, then 400 - 64 = 336 = 0x0150 little-endian, written 50 01. From
  // 0xFFFFFF up, the 24-bit field is 0xFFFFFF and the full value follows in 4 bytes, repeated in
  // each continuation.
  const Case cases[] = {
      {"100-byte command, type 1, csid 3",
       {1, 20, 3, 0, 0, 100, nullptr},
       128,
       Bytes({0x43, 0, 0, 0, 0, 0, 100, 0x14}),
       "",
       1},
      {"40,000-byte video, type 1, csid 4",
       {1, 9, 4, 40, 1, 40000, nullptr},
       16384,
       Bytes({0x44, 0, 0, 40, 0x00, 0x9C, 0x40, 0x09}),
       Bytes({0xC4}),
       3},
      {"type 0 carries the stream id little-endian",
       {0, 20, 4, 0, 1, 10, nullptr},
       128,
       Bytes({0x04, 0, 0, 0, 0, 0, 10, 0x14, 1, 0, 0, 0}),
       "",
       1},
      {"type 2", {2, 9, 4, 33, 1, 5, nullptr}, 128, Bytes({0x84, 0, 0, 33}), "", 1},
      {"type 3", {3, 9, 4, 33, 1, 5, nullptr}, 128, Bytes({0xC4}), "", 1},
      {"two-byte basic header, csid 70",
       {1, 9, 70, 0, 1, 200, nullptr},
       128,
       Bytes({0x40, 6, 0, 0, 0, 0, 0, 200, 9}),
       Bytes({0xC0, 6}),
       2},
      {"three-byte basic header, csid 400",
       {0, 9, 400, 0, 1, 200, nullptr},
       128,
       Bytes({0x01, 0x50, 0x01, 0, 0, 0, 0, 0, 200, 9, 1, 0, 0, 0}),
       Bytes({0xC1, 0x50, 0x01}),
       2},
      {"extended timestamp, repeated on every continuation",
       {0, 9, 4, 0x1000000, 1, 300, nullptr},
       128,
       Bytes({0x04, 0xFF, 0xFF, 0xFF, 0, 1, 0x2C, 9, 1, 0, 0, 0, 0x01, 0, 0, 0}),
       Bytes({0xC4, 0x01, 0, 0, 0}),
       3},
      {"extended timestamp behind a two-byte basic header",
       {0, 9, 70, 0x12345678, 1, 200, nullptr},
       128,
       Bytes({0x00, 6, 0xFF, 0xFF, 0xFF, 0, 0, 200, 9, 1, 0, 0, 0, 0x12, 0x34, 0x56, 0x78}),
       Bytes({0xC0, 6, 0x12, 0x34, 0x56, 0x78}),
       2},
      {"timestamp 0xFFFFFF is extended too",
       {1, 9, 4, 0xFFFFFF, 1, 1, nullptr},
       128,
       Bytes({0x44, 0xFF, 0xFF, 0xFF, 0, 0, 1, 9, 0x00, 0xFF, 0xFF, 0xFF}),
       "",
       1},
      {"empty body: the header alone",
       {0, 20, 3, 0, 0, 0, nullptr},
       128,
       Bytes({0x03, 0, 0, 0, 0, 0, 0, 0x14, 0, 0, 0, 0}),
       "",
       1},
      {"body of exactly one chunk",
       {1, 8, 5, 21, 1, 128, nullptr},
       128,
       Bytes({0x45, 0, 0, 21, 0, 0, 128, 8}),
       "",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string wire;
    const std::vector<Chunk> chunks = WriteAndSplit(c.packet, c.chunkSize, &wire);
    ASSERT_EQ(chunks.size(), c.chunks);
    EXPECT_EQ(Hex(chunks[0].header), Hex(c.firstHeader));
    for (size_t i = 1; i < chunks.size(); ++i)
      EXPECT_EQ(Hex(chunks[i].header), Hex(c.continuation));
  }
}

TEST(RtmpChunkWriter, FortyThousandBytesGoOutAsThreeChunksOfTheRightSizes) {
  std::string wire;
  const RtmpPacket packet{1, 9, 4, 0, 1, 40000, nullptr};
  const std::vector<Chunk> chunks = WriteAndSplit(packet, 16384, &wire);
  ASSERT_EQ(chunks.size(), 3u);
  // 40,000 - 2 × 16,384 = 7,232 bytes go in the third chunk; the type 1 header takes 8 bytes and
  // each continuation 1.
  EXPECT_EQ(chunks[0].header.size() + chunks[0].bodyBytes, 8u + 16384u);
  EXPECT_EQ(chunks[1].header.size() + chunks[1].bodyBytes, 1u + 16384u);
  EXPECT_EQ(chunks[2].header.size() + chunks[2].bodyBytes, 1u + 7232u);
}

TEST(RtmpChunkWriter, BodyPartsAreJoinedAcrossChunkBoundaries) {
  // A 9-byte prefix and a frame that together straddle two chunk boundaries.
  std::string prefix = "PPPPPPPPP";
  std::string frame;
  for (int i = 0; i < 300; ++i) frame.push_back(static_cast<char>('a' + i % 26));
  // 9 + 300 = 309 body bytes come in two parts, so the part boundary lies inside the first chunk
  // and the writer must move on to the second part mid-chunk.
  const RtmpPacket packet{1,      9, 4, 0, 1, static_cast<uint32_t>(prefix.size() + frame.size()),
                          nullptr};
  RtmpChunkHeaders headers;
  ASSERT_EQ(BuildRtmpChunkHeaders(packet, &headers), 1);
  const RtmpBodyPart parts[2] = {{prefix.data(), prefix.size()}, {frame.data(), frame.size()}};
  std::string wire(RtmpChunkedSize(headers, packet.bodySize, 128), '\0');
  ASSERT_EQ(WriteRtmpChunks(&wire[0], headers, 128, parts, 2), wire.size());
  // Strip the headers: 8, then one byte in front of bytes 128 and 256 of the body.
  const std::string body =
      wire.substr(8, 128) + wire.substr(8 + 128 + 1, 128) + wire.substr(8 + 257 + 1);
  EXPECT_EQ(body, prefix + frame);
  // Continuations sit at wire offsets 8 + 128 = 136 and 136 + 1 + 128 = 265, each the byte 0xC4
  // for type 3 on id 4; the last 309 - 256 = 53 body bytes follow the second.
  EXPECT_EQ(static_cast<unsigned char>(wire[8 + 128]), 0xC4);
  EXPECT_EQ(static_cast<unsigned char>(wire[8 + 257]), 0xC4);
}

TEST(RtmpChunkWriter, RefusesHeaderTypesAboveThree) {
  RtmpChunkHeaders headers;
  const RtmpPacket packet{4, 9, 4, 0, 1, 10, nullptr};
  // A header type has only two bits, so type 4 makes BuildRtmpChunkHeaders return 0 instead of 1.
  EXPECT_EQ(BuildRtmpChunkHeaders(packet, &headers), 0);
}

// The header a packet gets on a connection with the given history.
std::string FirstHeader(const CRtmpChunkStreamHistory& history, const RtmpPacket& packet) {
  RtmpChunkHeaders headers;
  // Prepare is called through a const reference, so building a header here never marks the stream.
  EXPECT_EQ(BuildRtmpChunkHeaders(history.Prepare(packet), &headers), 1);
  return std::string(headers.first, static_cast<size_t>(headers.nFirstLength));
}

// A receiver takes the fields a type 1, 2 or 3 header leaves out from the
// previous message on the chunk stream; before the first there is none.
TEST(RtmpChunkStreamHistory, FirstMessageOnAChunkStreamGetsAFullHeader) {
  struct Case {
    const char* what;
    RtmpPacket packet;
    std::string firstOnStream;  // header of the first message on its chunk stream
    std::string later;          // header of the same packet once the stream was used
  };
  // On an unused stream, types 1, 2 and 3 all become the full type 0 header: 11 bytes after the
  // basic header, ending in stream id 1 little-endian. Once the stream is used, each keeps its own
  // form. The extended timestamp keeps its 4 bytes in both.
  const Case cases[] = {
      {"audio frame, type 1 with a 21 ms delta",
       {1, 8, 5, 21, 1, 6, nullptr},
       Bytes({0x05, 0, 0, 21, 0, 0, 6, 8, 1, 0, 0, 0}),
       Bytes({0x45, 0, 0, 21, 0, 0, 6, 8})},
      {"type 2",
       {2, 9, 4, 33, 1, 5, nullptr},
       Bytes({0x04, 0, 0, 33, 0, 0, 5, 9, 1, 0, 0, 0}),
       Bytes({0x84, 0, 0, 33})},
      {"type 3",
       {3, 9, 4, 33, 1, 5, nullptr},
       Bytes({0x04, 0, 0, 33, 0, 0, 5, 9, 1, 0, 0, 0}),
       Bytes({0xC4})},
      {"type 0 stays type 0",
       {0, 20, 3, 0, 0, 10, nullptr},
       Bytes({0x03, 0, 0, 0, 0, 0, 10, 0x14, 0, 0, 0, 0}),
       Bytes({0x03, 0, 0, 0, 0, 0, 10, 0x14, 0, 0, 0, 0})},
      {"three-byte basic header, csid 400",
       {1, 9, 400, 7, 1, 200, nullptr},
       Bytes({0x01, 0x50, 0x01, 0, 0, 7, 0, 0, 200, 9, 1, 0, 0, 0}),
       Bytes({0x41, 0x50, 0x01, 0, 0, 7, 0, 0, 200, 9})},
      {"extended timestamp kept",
       {1, 9, 4, 0x1000000, 1, 1, nullptr},
       Bytes({0x04, 0xFF, 0xFF, 0xFF, 0, 0, 1, 9, 1, 0, 0, 0, 0x01, 0, 0, 0}),
       Bytes({0x44, 0xFF, 0xFF, 0xFF, 0, 0, 1, 9, 0x01, 0, 0, 0})},
      {"highest id",
       {1, 9, 65599, 0, 1, 1, nullptr},
       Bytes({0x01, 0xFF, 0xFF, 0, 0, 0, 0, 0, 1, 9, 1, 0, 0, 0}),
       Bytes({0x41, 0xFF, 0xFF, 0, 0, 0, 0, 0, 1, 9})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CRtmpChunkStreamHistory history;
    EXPECT_EQ(Hex(FirstHeader(history, c.packet)), Hex(c.firstOnStream));
    // Preparing alone does not count as use: a message that was never handed
    // on leaves the next one type 0.
    EXPECT_EQ(Hex(FirstHeader(history, c.packet)), Hex(c.firstOnStream));
    // From here on the packet keeps the header type it asked for, and asking twice gives the same
    // header.
    history.MarkUsed(c.packet.chunkStreamId);
    EXPECT_EQ(Hex(FirstHeader(history, c.packet)), Hex(c.later));
    EXPECT_EQ(Hex(FirstHeader(history, c.packet)), Hex(c.later));
  }
}

TEST(RtmpChunkStreamHistory, ChunkStreamsAreTrackedApart) {
  CRtmpChunkStreamHistory history;
  const RtmpPacket video{1, 9, 4, 40, 1, 5, nullptr};
  const RtmpPacket audio{1, 8, 5, 21, 1, 6, nullptr};
  const RtmpPacket neighbour{1, 8, 37, 21, 1, 6, nullptr};  // same bit, next word
  history.MarkUsed(4);
  // 37 is 5 + 32 and 36 is 4 + 32; marking 4 and 5 leaves both of those unused, and each stream
  // answers only for itself.
  EXPECT_EQ(history.Prepare(video).headerType, 1);
  EXPECT_EQ(history.Prepare(audio).headerType, 0);
  EXPECT_EQ(history.Prepare(neighbour).headerType, 0);
  history.MarkUsed(5);
  EXPECT_EQ(history.Prepare(audio).headerType, 1);
  EXPECT_EQ(history.Prepare(neighbour).headerType, 0);
  EXPECT_TRUE(history.IsUsed(4));
  EXPECT_FALSE(history.IsUsed(36));
}

TEST(RtmpChunkStreamHistory, ANewConnectionStartsAfresh) {
  CRtmpChunkStreamHistory history;
  const RtmpPacket audio{1, 8, 5, 21, 1, 6, nullptr};
  // The ids sit at the edges of the one-, two- and three-byte basic header forms; 65599 - 64 =
  // 65535 fills the three-byte form.
  for (int32_t csid : {2, 3, 4, 5, 64, 319, 320, 65599}) history.MarkUsed(csid);
  EXPECT_EQ(Hex(FirstHeader(history, audio)), Hex(Bytes({0x45, 0, 0, 21, 0, 0, 6, 8})));
  history.Reset();
  // Reset clears every mark, so the same audio packet goes back from the 8-byte type 1 header to
  // the 12-byte type 0.
  for (int32_t csid : {2, 3, 4, 5, 64, 319, 320, 65599}) EXPECT_FALSE(history.IsUsed(csid)) << csid;
  EXPECT_EQ(Hex(FirstHeader(history, audio)), Hex(Bytes({0x05, 0, 0, 21, 0, 0, 6, 8, 1, 0, 0, 0})));
}

TEST(RtmpChunkStreamHistory, IdsOutsideTheBasicHeaderRangeAreLeftAsAsked) {
  CRtmpChunkStreamHistory history;
  // Neither -1 nor 65600 fits a basic header. IsUsed answers true for them, so Prepare leaves the
  // asked type 2 unchanged.
  for (int32_t csid : {-1, 65600}) {
    SCOPED_TRACE(csid);
    history.MarkUsed(csid);  // ignored, no out-of-range write
    EXPECT_TRUE(history.IsUsed(csid));
    const RtmpPacket packet{2, 9, csid, 0, 1, 1, nullptr};
    EXPECT_EQ(history.Prepare(packet).headerType, 2);
  }
  const RtmpPacket invalid{4, 9, 4, 0, 1, 1, nullptr};
  EXPECT_EQ(history.Prepare(invalid).headerType, 4);  // still refused by the header builder
}

}  // namespace
