// tvkcast's Ogg Opus reader over files built page by page: packets across
// pages, granule-based times, damaged pages and headers.
#include "OggOpusReader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using namespace tvkcast;

// One Ogg page as the tests want it: flags is the header-type byte (0x01 continues a packet, 0x02
// first page, 0x04 last page), granule is written as given, and serial defaults to 77, so a page
// names its own serial only when it stands for another stream.
struct Page {
  uint8_t flags;
  int64_t granule;
  std::vector<Bytes> packets;  // the last one is left open when openEnd
  bool openEnd = false;        // the last packet goes on on the next page
  uint32_t serial = 77;
};

// One page; a packet continued from the previous page comes first in
// packets (the flags say so).
Bytes BuildPage(const Page& p, uint32_t sequence) {
  // Lacing values: a packet of n bytes takes n / 255 values of 255 and then n % 255, so 700 bytes
  // give 255, 255, 190 and exactly 255 bytes give 255, 0. The closing value is left out for an
  // open last packet, and that is how the next page's continued packet joins on.
  Bytes table, body;
  for (size_t i = 0; i < p.packets.size(); ++i) {
    const Bytes& packet = p.packets[i];
    size_t n = packet.size();
    while (n >= 255) table.push_back(255), n -= 255;
    if (!(p.openEnd && i + 1 == p.packets.size())) table.push_back(static_cast<uint8_t>(n));
    body.insert(body.end(), packet.begin(), packet.end());
  }
  Bytes page = {'O', 'g', 'g', 'S', 0, p.flags};
  // After the capture pattern, version 0 and flags come the 8-byte granule, then serial, sequence
  // and a zero CRC, each little-endian, which puts the CRC at byte 22.
  for (int i = 0; i < 8; ++i) page.push_back(static_cast<uint8_t>(static_cast<uint64_t>(p.granule) >> (8 * i)));
  for (uint32_t v : {p.serial, sequence, 0u}) {
    for (int i = 0; i < 4; ++i) page.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  // The segment count is one byte, so a page here must stay within 255 lacing values.
  page.push_back(static_cast<uint8_t>(table.size()));
  page.insert(page.end(), table.begin(), table.end());
  page.insert(page.end(), body.begin(), body.end());
  // The CRC is taken over the whole page with its CRC field still zero, then written into bytes 22
  // to 25.
  const uint32_t crc = OggCrc32(page.data(), page.size());
  for (int i = 0; i < 4; ++i) page[22 + i] = static_cast<uint8_t>(crc >> (8 * i));
  return page;
}

// OpusHead: version 1, channel count and a 16-bit little-endian pre-skip, then input rate, output
// gain and a final mapping family of 0.
Bytes Head(int channels, int preSkip) {
  Bytes h = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, static_cast<uint8_t>(channels),
             static_cast<uint8_t>(preSkip), static_cast<uint8_t>(preSkip >> 8), 0x80, 0xBB, 0, 0,
             0, 0, 0};
  return h;
}

Bytes Tags(const std::string& vendor) {
  std::string t = "OpusTags";
  // The vendor length is a 32-bit little-endian count built from one byte and three zeros, so
  // vendors here must be under 256 bytes; the four trailing zeros are a user-comment count of
  // zero.
  t += static_cast<char>(vendor.size());
  t += std::string(3, '\0') + vendor + std::string(4, '\0');  // no user comments
  return Bytes(t.begin(), t.end());
}

// A 20 ms CELT packet (config 31, one frame) of size bytes.
Bytes Audio(size_t size, uint8_t fill) {
  Bytes a(size, fill);
  // Only the TOC byte sets the duration: config 31 in the top five bits and frame-count code 0.
  // Every packet built here therefore lasts 960 samples whatever its size, and size must be at
  // least 1.
  a[0] = 31 << 3;
  return a;
}

Bytes File(const std::vector<Page>& pages) {
  Bytes file;
  // Sequence numbers run from 0 in page order.
  uint32_t sequence = 0;
  for (const Page& p : pages) {
    const Bytes page = BuildPage(p, sequence++);
    file.insert(file.end(), page.begin(), page.end());
  }
  return file;
}

// BuildPage seals pages with this same function, so if the reader checks pages with it too, the
// other tests could not catch a wrong CRC. The fixed result over the nine digits ties it to the
// Ogg variant.
TEST(OggOpusReader, CrcIsOggs) {
  const std::string check = "123456789";
  EXPECT_EQ(OggCrc32(reinterpret_cast<const uint8_t*>(check.data()), check.size()), 0x89A1897Fu);
}

TEST(OggOpusReader, PacketsAcrossPagesWithTheirTimes) {
  const Bytes big = Audio(700, 0x55);  // spans two pages
  // Each granule is the pre-skip plus 960 samples for every packet completed by the end of that
  // page: page three completes two packets, and page four completes the 700-byte packet and one
  // more.
  const std::vector<Page> pages = {
      {0x02, 0, {Head(2, 312)}},
      {0x00, 0, {Tags("tavik test")}},
      // 3 packets end on this page: granule 312 + 3 * 960; the third only starts.
      {0x00, 312 + 2 * 960, {Audio(10, 1), Audio(255, 2), Bytes(big.begin(), big.begin() + 255)}, true},
      {0x01, 312 + 4 * 960, {Bytes(big.begin() + 255, big.end()), Audio(3, 4)}},
      {0x04, 312 + 5 * 960, {Audio(40, 5)}},
  };
  const Bytes file = File(pages);
  OggOpusStream s;
  std::string error;
  ASSERT_TRUE(ReadOggOpus(file.data(), file.size(), s, error)) << error;
  EXPECT_EQ(s.head.channels, 2);
  EXPECT_EQ(s.head.preSkip, 312);
  EXPECT_EQ(s.head.inputSampleRate, 48000u);
  EXPECT_EQ(s.vendor, "tavik test");
  EXPECT_EQ(s.serial, 77u);
  const std::vector<Bytes> expected = {Audio(10, 1), Audio(255, 2), big, Audio(3, 4), Audio(40, 5)};
  ASSERT_EQ(s.packets.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    const OggOpusPacket& p = s.packets[i];
    // Packets point into s.data, so the 700-byte packet split over two pages must come back as one
    // contiguous run.
    EXPECT_EQ(Bytes(s.data.begin() + p.offset, s.data.begin() + p.offset + p.length), expected[i]);
    EXPECT_EQ(p.samples, 960);
    // Times start at 0 rather than at the 312-sample pre-skip, 20 ms per packet.
    EXPECT_EQ(p.timeUs, static_cast<int64_t>(i) * 20000);
  }
}

// The TOC config sets the frame length and the low two bits the frame count, with code 3 taking
// the count from the next byte. A result of 0 means the packet can't be timed: it is empty, lacks
// its count byte, has zero frames or runs over 120 ms. Six 20 ms frames (5760 samples) pass and
// seven (6720) fail.
TEST(OggOpusReader, PacketDurationsFromTheToc) {
  struct Case {
    Bytes packet;
    int samples;
  } cases[] = {
      {{0 << 3}, 480},           // SILK 10 ms
      {{3 << 3}, 2880},          // SILK 60 ms
      {{13 << 3}, 960},          // hybrid 20 ms
      {{16 << 3}, 120},          // CELT 2.5 ms
      {{(31 << 3) | 1}, 1920},   // two frames
      {{(31 << 3) | 3, 6}, 5760},  // six 20 ms frames: 120 ms
      {{(31 << 3) | 3, 7}, 0},   // 140 ms: too long
      {{(31 << 3) | 3}, 0},      // count byte missing
      {{(31 << 3) | 3, 0}, 0},   // no frames
      {{}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.samples);
    EXPECT_EQ(OpusPacketSamples(c.packet.data(), c.packet.size()), c.samples);
  }
}

TEST(OggOpusReader, DamagedFilesAndOtherStreams) {
  const std::vector<Page> good = {
      {0x02, 0, {Head(1, 0)}},
      {0x00, 0, {Tags("v")}},
      {0x04, 1920, {Audio(20, 1), Audio(20, 2)}},
  };
  const Bytes file = File(good);
  // packets is checked only when no error is expected. A cut in the last page is accepted with
  // nothing from that page, pages of serial 99 are passed over, and an orphaned continuation loses
  // only the continued packet.
  struct Case {
    const char* name;
    Bytes bytes;
    const char* error;
    size_t packets;
  } cases[] = {
      {"good", file, "", 2},
      {"cut in the last page", Bytes(file.begin(), file.end() - 5), "", 0},
      {"bad CRC", [&] { Bytes b = file; b.back() ^= 1; return b; }(), "has a page with a bad CRC", 0},
      {"not Ogg", Bytes{'R', 'I', 'F', 'F'}, "has no OpusHead", 0},
      {"garbage", Bytes(64, 'x'), "is not an Ogg file", 0},
      {"no first page flag", File({{0x00, 0, {Head(1, 0)}}}), "does not start with a first page", 0},
      {"Vorbis", File({{0x02, 0, {Bytes{1, 'v', 'o', 'r', 'b', 'i', 's'}}}}), "has no OpusHead", 0},
      {"no tags", File({{0x02, 0, {Head(2, 0)}}}), "has no OpusTags", 0},
      {"three channels in family 0", File({{0x02, 0, {Head(3, 0)}}}), "has an unsupported OpusHead", 0},
      {"vendor longer than the tags", File({{0x02, 0, {Head(2, 0)}}, {0, 0, {[] {
                                              // The vendor length says 200 while only three vendor
                                              // bytes follow.
                                              Bytes t = Tags("abc");
                                              t[8] = 200;
                                              return t;
                                            }()}}}),
       "has a malformed OpusTags", 0},
      {"another stream between", File({{0x02, 0, {Head(1, 0)}}, {0x02, 0, {Head(2, 0)}, false, 99},
                                       {0x00, 0, {Tags("v")}}, {0x04, 960, {Audio(9, 1)}}}),
       "", 1},
      {"orphaned continuation", File({{0x02, 0, {Head(1, 0)}}, {0x00, 0, {Tags("v")}},
                                      {0x01, 960, {Audio(9, 1), Audio(9, 2)}}}),
       "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OggOpusStream s;
    std::string error;
    // Success must match an empty expected error, and the error text must match exactly either
    // way.
    EXPECT_EQ(ReadOggOpus(c.bytes.data(), c.bytes.size(), s, error), std::string(c.error).empty());
    EXPECT_EQ(error, c.error);
    if (error.empty()) {
      EXPECT_EQ(s.packets.size(), c.packets);
    }
  }
}

}  // namespace
