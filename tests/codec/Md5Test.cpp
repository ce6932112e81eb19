#include "codec/Md5.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string ToHex(const unsigned char digest[16]) {
  char text[33];
  for (int i = 0; i < 16; ++i) {
    std::snprintf(text + 2 * i, 3, "%02x", digest[i]);
  }
  return text;
}

// Digest of msg fed in pieces of the given size (the whole message at once for 0).
std::string Digest(const std::string& msg, size_t pieceSize) {
  MD5_CTX ctx;
  MD5Init(&ctx);
  const unsigned char* p = reinterpret_cast<const unsigned char*>(msg.data());
  if (pieceSize == 0) {
    MD5Update(&ctx, p, static_cast<unsigned>(msg.size()));
  } else {
    for (size_t off = 0; off < msg.size(); off += pieceSize) {
      const size_t n = msg.size() - off < pieceSize ? msg.size() - off : pieceSize;
      MD5Update(&ctx, p + off, static_cast<unsigned>(n));
    }
  }
  unsigned char digest[16];
  MD5Final(digest, &ctx);
  return ToHex(digest);
}

struct Md5Case {
  std::string msg;
  const char* digest;
};

// The RFC 1321 test suite.
const Md5Case kRfcSuite[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(Md5, MatchesRfc1321SuiteWholeAndInPieces) {
  // Piece sizes that cross the 64-byte block boundary at different offsets.
  const size_t kPieces[] = {0, 1, 3, 7, 63, 64, 65};
  for (const Md5Case& c : kRfcSuite) {
    for (size_t piece : kPieces) {
      EXPECT_EQ(c.digest, Digest(c.msg, piece)) << "\"" << c.msg << "\" in pieces of " << piece;
    }
  }
}

TEST(Md5, PaddingEdgesAroundBlockSize) {
  // Lengths where the padding just fits or spills into an extra block must
  // agree between one update and byte-wise updates.
  for (size_t len : {55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 128u}) {
    const std::string msg(len, 'q');
    EXPECT_EQ(Digest(msg, 0), Digest(msg, 1)) << len;
  }
  EXPECT_EQ("7707d6ae4e027c70eea2a935c2296f21", Digest(std::string(1000000, 'a'), 4096));
}

TEST(Md5, FinalClearsTheContext) {
  MD5_CTX ctx;
  MD5Init(&ctx);
  MD5Update(&ctx, reinterpret_cast<const unsigned char*>("abc"), 3);
  unsigned char digest[16];
  MD5Final(digest, &ctx);
  const unsigned char* raw = reinterpret_cast<const unsigned char*>(&ctx);
  EXPECT_EQ(std::vector<unsigned char>(sizeof(ctx), 0),
            std::vector<unsigned char>(raw, raw + sizeof(ctx)));
}

}  // namespace
