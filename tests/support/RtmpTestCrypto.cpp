/*
 * Computes MD5 and Base64 in plain C++ for the tests, builds the Adobe challenge response from
 * them, and reads one value out of a URL query. TestMd5 returns the 16 raw digest bytes rather
 * than hex, so AdobeExpectedResponse passes them straight to TestBase64 at each of its two stages.
 */
#include "support/RtmpTestCrypto.h"

#include <cstdint>
#include <cstring>

namespace tvktest {
namespace {

// Rotates left by c bits; every shift used here is between 4 and 23, so neither shift reaches 32.
uint32_t Rotl(uint32_t x, int c) {
  return (x << c) | (x >> (32 - c));
}

}  // namespace

std::string TestMd5(const std::string& data) {
  static const int kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
  static const uint32_t kSine[64] = {
      0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
      0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193,
      0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d,
      0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
      0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122,
      0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
      0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244,
      0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
      0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb,
      0xeb86d391};
  std::string msg = data;
  // The message length in bits, taken before padding, is what goes into the last 8 bytes.
  uint64_t bits = static_cast<uint64_t>(data.size()) * 8;
  msg.push_back(static_cast<char>(0x80));
  while (msg.size() % 64 != 56) msg.push_back(0);
  // Appends the bit length least significant byte first.
  for (int i = 0; i < 8; ++i) msg.push_back(static_cast<char>(bits >> (8 * i)));
  uint32_t h[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  for (size_t block = 0; block < msg.size(); block += 64) {
    uint32_t w[16];
    for (int i = 0; i < 16; ++i) {
      const unsigned char* q = reinterpret_cast<const unsigned char*>(&msg[block + 4 * i]);
      // Reads each 32-bit word little-endian. q[3] is cast so that shifting it by 24 cannot
      // overflow a signed int.
      w[i] = q[0] | q[1] << 8 | q[2] << 16 | static_cast<uint32_t>(q[3]) << 24;
    }
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
    // Runs four rounds of 16 steps, each with its own mixing function and order of message words
    // g.
    for (int i = 0; i < 64; ++i) {
      uint32_t f;
      int g;
      if (i < 16) {
        f = (b & c) | (~b & d);
        g = i;
      } else if (i < 32) {
        f = (d & b) | (~d & c);
        g = (5 * i + 1) % 16;
      } else if (i < 48) {
        f = b ^ c ^ d;
        g = (3 * i + 5) % 16;
      } else {
        f = c ^ (b | ~d);
        g = (7 * i) % 16;
      }
      uint32_t next = d;
      d = c;
      c = b;
      b = b + Rotl(a + f + kSine[i] + w[g], kShift[i]);
      a = next;
    }
    // Adds the block's result into the running state, so each block builds on the ones before it.
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
  }
  std::string digest;
  // Writes each state word little-endian; four words of 4 bytes give the 16-byte digest.
  for (uint32_t v : h)
    for (int i = 0; i < 4; ++i) digest.push_back(static_cast<char>(v >> (8 * i)));
  return digest;
}

std::string TestBase64(const std::string& data) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // Turns each full 3-byte group into 4 characters, 6 bits at a time from the top.
  for (; i + 3 <= data.size(); i += 3) {
    uint32_t v = static_cast<unsigned char>(data[i]) << 16 |
                 static_cast<unsigned char>(data[i + 1]) << 8 |
                 static_cast<unsigned char>(data[i + 2]);
    for (int k = 18; k >= 0; k -= 6) out.push_back(kAlphabet[(v >> k) & 63]);
  }
  size_t rest = data.size() - i;
  // A leftover of 1 byte gives 2 characters and "=="; a leftover of 2 gives 3 characters and "=".
  // For example, "ab" becomes 3 characters and one '='.
  if (rest > 0) {
    uint32_t v = static_cast<unsigned char>(data[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(data[i + 1]) << 8;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(rest == 2 ? kAlphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

std::string AdobeExpectedResponse(const std::string& user, const std::string& salt,
                                  const std::string& password, const std::string& opaqueOrChallenge,
                                  const std::string& clientChallenge) {
  // Both MD5 digests are 16 bytes, which is five full groups plus one byte, so each Base64 stage
  // is 24 characters.
  std::string first = TestBase64(TestMd5(user + salt + password));
  return TestBase64(TestMd5(first + opaqueOrChallenge + clientChallenge));
}

// Pairs are scanned from just after the first '?', or from the start when there is none. A key
// matches only when '=' follows it directly, so "user" does not match "username=x", and the first
// matching pair wins.
std::string QueryValue(const std::string& query, const std::string& key, bool* found) {
  if (found) *found = false;
  size_t question = query.find('?');
  size_t pos = question == std::string::npos ? 0 : question + 1;
  // Uses <= so that an empty final pair is still checked. Setting pos to end + 1 after the last
  // pair ends the loop.
  while (pos <= query.size()) {
    size_t end = query.find('&', pos);
    if (end == std::string::npos) end = query.size();
    if (query.compare(pos, key.size() + 1, key + "=") == 0) {
      if (found) *found = true;
      return query.substr(pos + key.size() + 1, end - pos - key.size() - 1);
    }
    pos = end + 1;
  }
  return std::string();
}

}  // namespace tvktest
