/*
 * Tests CBitReader's fixed-width fields, Exp-Golomb ue and se codes and AV1 uvlc codes, along with
 * what reads past the end return and how Ok reports them. It also tests CopyRbsp, which drops
 * emulation prevention bytes while copying into a buffer of limited size.
 */
#include "video/BitReader.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/BitWriter.h"

namespace {

using Bytes = std::vector<uint8_t>;

TEST(BitReader, CodesRoundTripAndOverrunsReadZero) {
  const uint32_t values[] = {0, 1, 2, 3, 7, 8, 255, 256, 65535, 0x7FFFFFFEu};
  tvktest::BitWriter w;
  // Each value is written three ways and read back in the same order, so a code that takes one bit
  // too many or too few derails every later read.
  for (uint32_t v : values) w.Ue(v).Uvlc(v).Bits(v & 0x1F, 5);
  w.Bits(5, 3);  // -3 as se(v) is 6 (00110); here a plain field
  const Bytes bytes = w.Finish();
  CBitReader r(bytes.data(), bytes.size());
  for (uint32_t v : values) {
    EXPECT_EQ(r.ReadUe(), v);
    EXPECT_EQ(r.ReadUvlc(), v);
    EXPECT_EQ(r.ReadBits(5), v & 0x1F);
  }
  EXPECT_EQ(r.ReadBits(3), 5u);
  EXPECT_TRUE(r.Ok());
  // Skipping exactly the bits left keeps Ok. One more bit then reads as 0, clears Ok, and leaves
  // BitsLeft at 0.
  r.SkipBits(r.BitsLeft());
  EXPECT_TRUE(r.Ok());
  EXPECT_EQ(r.ReadBit(), 0u);
  EXPECT_FALSE(r.Ok());
  EXPECT_EQ(r.BitsLeft(), 0u);

  // Signed codes, and codes too long for 32 bits.
  tvktest::BitWriter s;
  s.Ue(0).Ue(1).Ue(2).Ue(3).Ue(4);
  const Bytes se = s.Finish();
  CBitReader rs(se.data(), se.size());
  // ue codes 0 to 4 read as se give 0, 1, -1, 2, -2: odd codes are positive, even codes negative.
  for (int32_t v : {0, 1, -1, 2, -2}) EXPECT_EQ(rs.ReadSe(), v);
  const Bytes zeros(8, 0);
  CBitReader long1(zeros.data(), zeros.size());
  // Sixty-four zero bits never reach a terminating one, so ue gives 0 and Ok turns false.
  EXPECT_EQ(long1.ReadUe(), 0u);
  EXPECT_FALSE(long1.Ok());
  const Bytes uvlc32 = {0, 0, 0, 0, 0x80, 0, 0, 0, 0};  // 32 zeros, then the one
  CBitReader long2(uvlc32.data(), uvlc32.size());
  // As in AV1's uvlc, 32 leading zeros give 2^32-1 without reading value bits, and the reader
  // stays Ok.
  EXPECT_EQ(long2.ReadUvlc(), 0xFFFFFFFFu);
  EXPECT_TRUE(long2.Ok());
}

TEST(CopyRbsp, RemovesEmulationPreventionBytesOnly) {
  struct Case {
    Bytes nal, rbsp;
  };
  // A 0x03 is dropped only after two zeros, and the zero count restarts after it, so in the last
  // row the second 0x03 is kept.
  const Case cases[] = {
      {{0x00, 0x00, 0x03, 0x01}, {0x00, 0x00, 0x01}},
      {{0x00, 0x00, 0x03, 0x00, 0x00, 0x03}, {0x00, 0x00, 0x00, 0x00}},
      {{0x00, 0x03, 0x00}, {0x00, 0x03, 0x00}},              // one zero only: kept
      {{0x00, 0x00, 0x00, 0x03}, {0x00, 0x00, 0x00}},        // three zeros, then the prevention
      {{0x12, 0x00, 0x00, 0x03, 0x03}, {0x12, 0x00, 0x00, 0x03}},
  };
  for (const Case& c : cases) {
    Bytes out(16);
    out.resize(CopyRbsp(c.nal.data(), c.nal.size(), out.data(), out.size()));
    EXPECT_EQ(out, c.rbsp);
    // A copy into a smaller room stops at its end.
    Bytes two(2);
    // The return value is the number of bytes written, capped at the room: at most 2 here.
    EXPECT_EQ(CopyRbsp(c.nal.data(), c.nal.size(), two.data(), two.size()),
              c.rbsp.size() < 2 ? c.rbsp.size() : 2u);
  }
}

}  // namespace
