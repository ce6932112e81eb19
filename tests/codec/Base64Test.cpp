/*
 * Checks Base64Code and Base64Encode against reference vectors, the size query made with a null
 * output, and the kCodecBadArgument result for bad arguments. Each output buffer is filled with
 * 'x' first, so EXPECT_STREQ also proves that a terminator follows the encoded text.
 */
#include "codec/Base64.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

struct Base64Case {
  std::string in;
  const char* expected;
};

// RFC 4648 section 10 vectors plus bytes that use the last alphabet entries.
const Base64Case kCases[] = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
    {std::string("\xfb\xff\xbf", 3), "+/+/"},
    {std::string("\0\0\0", 3), "AAAA"},
};

TEST(Base64Encode, MatchesReferenceVectors) {
  for (const Base64Case& c : kCases) {
    const int len = static_cast<int>(c.in.size());
    char out[64];
    std::memset(out, 'x', sizeof(out));
    const int expectedLen = static_cast<int>(std::strlen(c.expected));
    EXPECT_EQ(expectedLen, Base64Code(true, out, c.in.data(), len)) << c.expected;
    EXPECT_STREQ(c.expected, out);
    // A null output asks for the space needed, which is one more than the text length: "foob"
    // encodes to 8 characters, so the query returns 9.
    EXPECT_EQ(expectedLen + 1, Base64Code(true, nullptr, c.in.data(), len)) << c.expected;
  }
}

TEST(Base64Encode, SizeQueryCoversTextAndTerminator) {
  EXPECT_EQ(9, Base64Code(true, nullptr, "abcde", 5));
  EXPECT_EQ(1, Base64Code(true, nullptr, nullptr, 0));
}

TEST(Base64Encode, RejectsBadArguments) {
  char out[16];
  EXPECT_EQ(kCodecBadArgument, Base64Code(true, nullptr, "a", -1));
  EXPECT_EQ(kCodecBadArgument, Base64Code(true, out, "a", -1));
  EXPECT_EQ(kCodecBadArgument, Base64Code(true, out, nullptr, 1));
  EXPECT_EQ(kCodecBadArgument, Base64Encode(nullptr, "a", 1));
  // Calling with false, the other direction, is refused with kCodecBadArgument even for
  // well-formed input.
  EXPECT_EQ(kCodecBadArgument, Base64Code(false, out, "QQ==", 4));
}

}  // namespace
