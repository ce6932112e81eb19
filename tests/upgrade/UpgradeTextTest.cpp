/*
 * These tests cover how the upgrade client scrambles and encodes request text and how it builds
 * requests. Encoding turns each plain byte into four uppercase hex digits: a key byte and a XORed
 * data byte, each further combined with a shared key. Decoding needs only the shared key and
 * accepts lower case. Sizes passed in include the terminator, and output that does not fit is
 * refused without being written. The JSON and HTTP builders are checked byte for byte against
 * fixed text.
 */
#include "upgrade/UpgradeText.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "codec/Hex.h"
#include "support/UpgradeServer.h"

namespace {

// The output holds 4 digits per byte plus a terminator, and it is prefilled with 'x' so that a
// missing terminator would show up in the result.
std::string Encode(const std::string& text, const char* key) {
  std::vector<char> out(4 * text.size() + 1, 'x');
  EXPECT_EQ(1, EncodeUpgradeTextWithKey(text.c_str(), static_cast<unsigned>(text.size() + 1), key,
                                        out.data(), static_cast<unsigned>(out.size())));
  return out.data();
}

// Four digits give one byte, plus one for the terminator. For example, 24 digits give 7 bytes for
// a 6-character text.
std::string Decode(const std::string& hex) {
  std::vector<char> out(hex.size() / 4 + 1, 'x');
  EXPECT_EQ(1, DecodeUpgradeText(hex.c_str(), static_cast<unsigned>(hex.size() + 1), out.data(),
                                 static_cast<unsigned>(out.size())));
  return out.data();
}

TEST(UpgradeText, PairCarriesKeyCharacterAndXoredByte) {
  // One plain byte becomes one pair of bytes, which is four hex digits.
  const std::string hex = Encode("A", "7");
  ASSERT_EQ(4u, hex.size());
  char bytes[2];
  ASSERT_EQ(2, HexDecode(bytes, hex.c_str(), 4));
  const char* shared = tvktest::UpgradeTestSharedKey();
  // After the shared key is removed, the first byte is the key character '7' (0x37), and the
  // second is 'A' (0x41) XOR 0x37, which is 0x76.
  EXPECT_EQ(0x37, static_cast<unsigned char>(bytes[0] ^ shared[0]));
  EXPECT_EQ(0x76, static_cast<unsigned char>(bytes[1] ^ shared[1]));
}

TEST(UpgradeText, AgreesWithTheReferenceScrambling) {
  const std::string plain =
      "{\"lists_data\": {\"deviceId\":\"ABC\",\"nameId\":7,\"softwareVersion\":\"1.2.3\"}}";
  // Output must match the test server's reference scrambling for each key, and both unscramblers
  // must restore the text.
  for (const char* key : {"7", "42", "31337", "0"}) {
    const std::string hex = Encode(plain, key);
    EXPECT_EQ(tvktest::UpgradeScramble(plain, key), hex) << key;
    EXPECT_EQ(plain, tvktest::UpgradeUnscramble(hex)) << key;
    EXPECT_EQ(plain, Decode(hex)) << key;
  }
}

TEST(UpgradeText, RoundTripsWhateverKeyIsDrawn) {
  // Each call draws its own message key from the tick count; decoding needs
  // only the shared key. Texts longer than the shared key and than any key.
  const std::string texts[] = {"x", "hello upgrade", std::string(1023, 'q'),
                               "{\"a\":[1,2,3],\"b\":\"\\u00e9\"}"};
  for (const std::string& text : texts) {
    std::vector<char> hex(4 * text.size() + 1);
    ASSERT_EQ(1, EncodeUpgradeText(text.c_str(), static_cast<unsigned>(text.size() + 1), hex.data(),
                                   static_cast<unsigned>(hex.size())));
    // There are exactly four digits per plain byte, all of them 0-9 or A-F.
    EXPECT_EQ(4 * text.size(), std::strlen(hex.data()));
    for (size_t i = 0; hex[i] != '\0'; ++i) {
      ASSERT_TRUE((hex[i] >= '0' && hex[i] <= '9') || (hex[i] >= 'A' && hex[i] <= 'F')) << hex[i];
    }
    std::vector<char> back(text.size() + 1);
    ASSERT_EQ(1, DecodeUpgradeText(hex.data(), static_cast<unsigned>(std::strlen(hex.data()) + 1),
                                   back.data(), static_cast<unsigned>(back.size())));
    EXPECT_EQ(text, back.data());
  }
}

TEST(UpgradeText, EmptyTextNeedsOneByte) {
  char out[1] = {'x'};
  EXPECT_EQ(1, EncodeUpgradeText("", 1, out, 1));
  EXPECT_EQ('\0', out[0]);
  char plain[1] = {'x'};
  EXPECT_EQ(1, DecodeUpgradeText("", 1, plain, 1));
  EXPECT_EQ('\0', plain[0]);
}

// 1023 characters need 4092 digits plus a terminator, so 4093 bytes fit and 4092 are refused. 1024
// characters are refused even with ample room, and 10 characters need 41 bytes.
TEST(UpgradeText, EncodeLimits) {
  struct {
    size_t length;
    unsigned outSize;
    int result;
  } const kCases[] = {
      {1023, 4093, 1}, {1023, 4092, 0}, {1024, 8192, 0}, {10, 41, 1}, {10, 40, 0},
  };
  for (const auto& c : kCases) {
    const std::string text(c.length, 'a');
    std::vector<char> out(c.outSize + 1, 'x');
    EXPECT_EQ(c.result, EncodeUpgradeText(text.c_str(), static_cast<unsigned>(c.length + 1),
                                          out.data(), c.outSize))
        << c.length << "/" << c.outSize;
    if (c.result == 0) {
      EXPECT_EQ('x', out[0]) << "refused output stays untouched";
    }
  }
}

// 4095 digits decode to 1023 bytes plus a terminator, so 1024 bytes fit and 1023 are refused. A
// 4096-digit input is refused outright, and 40 digits need 11 bytes.
TEST(UpgradeText, DecodeLimitsAndLowerCase) {
  const std::string hex = Encode("lower case works", "123");
  std::string lower = hex;
  for (char& ch : lower) {
    ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  }
  EXPECT_EQ("lower case works", Decode(lower));

  struct {
    size_t length;
    unsigned outSize;
    int result;
  } const kCases[] = {
      {4095, 1024, 1}, {4095, 1023, 0}, {4096, 4096, 0}, {40, 11, 1}, {40, 10, 0},
  };
  for (const auto& c : kCases) {
    const std::string text(c.length, 'A');
    std::vector<char> out(c.outSize + 1, 'x');
    EXPECT_EQ(c.result, DecodeUpgradeText(text.c_str(), static_cast<unsigned>(c.length + 1),
                                          out.data(), c.outSize))
        << c.length << "/" << c.outSize;
    if (c.result == 0) {
      EXPECT_EQ('x', out[0]);
    }
  }
}

TEST(UpgradeText, DecodeStopsAtFirstNonHexPair) {
  const std::string hex = Encode("abcdef", "9");
  // Corrupt the pair that starts the fourth plain byte: three bytes survive.
  std::string bad = hex;
  // Each plain byte takes four digits, so the fourth byte starts at index 3 × 4 = 12. The 'g' ends
  // decoding after "abc".
  bad[12] = 'g';
  EXPECT_EQ("abc", Decode(bad));
  // An odd trailing digit and a lone trailing key byte are ignored.
  EXPECT_EQ("abcdef", Decode(hex + "A"));
  EXPECT_EQ("abcdef", Decode(hex + "AB"));
}

TEST(UpgradeText, RequestJson) {
  tag_TVK_UPGRADE_SEND_INFO info = {};
  info.nameId = -12;
  std::strcpy(info.deviceId, "DEV-01");
  info.softwareVersion[0] = 2;
  info.softwareVersion[1] = 5;
  // nameId is printed signed and the version parts unsigned, so -12 and 65535 appear as written.
  info.softwareVersion[2] = 65535;
  char out[kUpgradeJsonSize];
  const char kExpected[] =
      "{\"lists_data\": "
      "{\"deviceId\":\"DEV-01\",\"nameId\":-12,\"softwareVersion\":\"2.5.65535\"}}";
  EXPECT_EQ(static_cast<int>(sizeof(kExpected) - 1), BuildUpgradeJson(&info, out));
  EXPECT_STREQ(kExpected, out);

  // A deviceId that fills all 16 bytes is read to 15 characters only.
  std::memset(info.deviceId, 'Z', sizeof(info.deviceId));
  ASSERT_GT(BuildUpgradeJson(&info, out), 0);
  EXPECT_NE(nullptr, std::strstr(out, "\"deviceId\":\"ZZZZZZZZZZZZZZZ\",")) << out;
}

TEST(UpgradeText, HttpRequestIsByteExact) {
  char out[kUpgradeRequestSize];
  // The Content-Length of 8 is "api=" plus the four hex digits "0A1B".
  const int n = BuildUpgradeRequest("/upgrade/check?x=1", "upgrade.example", 80, "0A1B", out);
  const char kExpected[] =
      "POST /upgrade/check?x=1 HTTP/1.1\r\n"
      "Accept: */*\r\n"
      "Accept-Language: zh-cn\r\n"
      "User-Agent: Mozilla/4.0 (compatible; MSIE 5.01; Windows NT 5.0)\r\n"
      "Host: upgrade.example:80\r\n"
      "Content-Type:application/x-www-form-urlencoded\r\n"
      "Content-Length:8 \r\n"
      "Connection: Keep-Alive\r\n"
      "\r\n"
      "api=0A1B";
  EXPECT_EQ(static_cast<int>(sizeof(kExpected) - 1), n);
  EXPECT_STREQ(kExpected, out);
}

TEST(UpgradeText, HttpRequestThatDoesNotFitFails) {
  char out[kUpgradeRequestSize];
  // The api text alone fills the whole buffer, so together with the header it cannot fit and the
  // builder returns a negative value.
  const std::string api(kUpgradeRequestSize, 'A');
  EXPECT_LT(BuildUpgradeRequest("/", "h", 1, api.c_str(), out), 0);
}

}  // namespace
