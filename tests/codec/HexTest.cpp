/*
 * Tests hex encoding, which writes two upper-case digits per byte and then a terminator. It also
 * tests hex decoding, which accepts either case, stops at the first pair that is not hex, drops an
 * odd last character and writes no terminator. A null output asks for the size needed; a negative
 * length or a null input gives kCodecBadArgument.
 */
#include "codec/Hex.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(HexEncode, WritesUpperCasePairsAndTerminator) {
  char out[8];
  std::memset(out, 'x', sizeof(out));
  EXPECT_EQ(4, HexCode(true, out, "\x0a\xff", 2));
  EXPECT_STREQ("0AFF", out);
  // The size query counts the terminator: two bytes give four digits plus one, so 5, while the
  // write itself returned 4.
  EXPECT_EQ(5, HexEncode(nullptr, "\x0a\xff", 2));
  EXPECT_EQ(0, HexEncode(out, "", 0));
  EXPECT_STREQ("", out);
}

TEST(HexEncode, RejectsBadArguments) {
  char out[8];
  EXPECT_EQ(kCodecBadArgument, HexEncode(out, "a", -1));
  EXPECT_EQ(kCodecBadArgument, HexEncode(nullptr, "a", -1));
  EXPECT_EQ(kCodecBadArgument, HexEncode(out, nullptr, 1));
}

struct DecodeCase {
  const char* in;
  std::string expected;  // bytes written
};

const DecodeCase kDecodeCases[] = {
    {"0aFF", std::string("\x0a\xff", 2)},
    {"0AG1", std::string("\x0a", 1)},  // stops at the first non-hex pair
    {"ABC", std::string("\xab", 1)},   // odd last character ignored
    {"G0AB", std::string()},
    {"", std::string()},
    {"00ff7F", std::string("\x00\xff\x7f", 3)},
};

TEST(HexDecode, DecodesUntilFirstBadPair) {
  for (const DecodeCase& c : kDecodeCases) {
    char out[16];
    // The 0x55 fill lets the check after decoding prove that the byte just past the decoded bytes
    // was left untouched.
    std::memset(out, 0x55, sizeof(out));
    const int len = static_cast<int>(std::strlen(c.in));
    const int n = HexCode(false, out, c.in, len);
    ASSERT_EQ(static_cast<int>(c.expected.size()), n) << c.in;
    EXPECT_EQ(c.expected, std::string(out, n)) << c.in;
    EXPECT_EQ(0x55, out[n]) << "no terminator is written for " << c.in;
  }
}

TEST(HexDecode, SizeQueryAndBadArguments) {
  char out[4];
  // The query for five characters returns 5 / 2 = 2 bytes, so the odd trailing character is not
  // counted.
  EXPECT_EQ(2, HexDecode(nullptr, "ABCDE", 5));
  EXPECT_EQ(kCodecBadArgument, HexDecode(out, "AB", -2));
  EXPECT_EQ(kCodecBadArgument, HexDecode(out, nullptr, 2));
}

TEST(Hex, RoundTripsEveryByteValue) {
  char bytes[256];
  for (int i = 0; i < 256; ++i) {
    bytes[i] = static_cast<char>(i);
  }
  char text[513];
  ASSERT_EQ(512, HexEncode(text, bytes, 256));
  char back[256];
  ASSERT_EQ(256, HexDecode(back, text, 512));
  EXPECT_EQ(0, std::memcmp(bytes, back, 256));
}

}  // namespace
