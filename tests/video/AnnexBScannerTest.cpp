#include "video/AnnexBScanner.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "rtmp/RtmpBytes.h"

namespace {

std::vector<std::string> Units(const std::string& buffer) {
  const std::vector<uint8_t> bytes(buffer.begin(), buffer.end());  // nothing past the end
  CAnnexBScanner scanner(bytes.data(), bytes.size());
  std::vector<std::string> units;
  const uint8_t* nal;
  size_t n;
  while (scanner.Next(&nal, &n)) units.emplace_back(reinterpret_cast<const char*>(nal), n);
  return units;
}

std::vector<std::string> HexAll(const std::vector<std::string>& units) {
  std::vector<std::string> out;
  for (const std::string& u : units) out.push_back(Hex(u));
  return out;
}

TEST(AnnexBScanner, UnitsWithoutStartCodesOrTrailingZeros) {
  struct Case {
    const char* what;
    std::string buffer;
    std::vector<std::string> units;
  };
  const Case cases[] = {
      {"four-byte start codes", Bytes({0, 0, 0, 1, 0x67, 0xAA, 0, 0, 0, 1, 0x68, 0xBB}),
       {Bytes({0x67, 0xAA}), Bytes({0x68, 0xBB})}},
      {"three-byte start code", Bytes({0, 0, 1, 0x65, 0x11, 0x22}), {Bytes({0x65, 0x11, 0x22})}},
      {"mixed, with trailing zero bytes",
       Bytes({0, 0, 1, 0x09, 0xF0, 0, 0, 0, 1, 0x65, 0x88, 0, 0, 0, 0, 1, 0x41, 0x9A, 0, 0}),
       {Bytes({0x09, 0xF0}), Bytes({0x65, 0x88}), Bytes({0x41, 0x9A})}},
      {"emulation prevention untouched",
       Bytes({0, 0, 1, 0x65, 0, 0, 3, 1, 0, 0, 3, 0, 0x80}),
       {Bytes({0x65, 0, 0, 3, 1, 0, 0, 3, 0, 0x80})}},
      {"bytes before the first start code", Bytes({0, 0, 5, 7, 0, 0, 1, 0x65, 1}),
       {Bytes({0x65, 1})}},
      {"empty units are skipped", Bytes({0, 0, 1, 0, 0, 1, 0x65, 1, 0, 0, 1}), {Bytes({0x65, 1})}},
      {"units of 01 bytes", Bytes({0, 0, 1, 1, 1, 1}), {Bytes({1, 1, 1})}},
      {"no start code", Bytes({0, 0, 2, 3, 0, 1}), {}},
      {"a start code alone", Bytes({0, 0, 0, 1}), {}},
      {"empty", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(HexAll(Units(c.buffer)), HexAll(c.units));
  }
  CAnnexBScanner none(nullptr, 10);
  const uint8_t* nal;
  size_t n;
  EXPECT_FALSE(none.Next(&nal, &n));
}

// Against a byte-by-byte reading of the byte-stream syntax, on buffers dense
// in zeros and ones, where start codes, near misses and trailing zeros meet.
TEST(AnnexBScanner, AgreesWithAPlainReadingOnRandomBuffers) {
  std::mt19937 random(20261217);
  // Dense zeros, and zeros so sparse that most 64-byte blocks have none.
  const uint8_t dense[] = {0, 0, 0, 1, 1, 3, 0x65, 0x41};
  for (int round = 0; round < 3000; ++round) {
    std::string buffer(random() % 300, '\0');  // past several 64-byte blocks
    const bool sparse = round % 2 == 1;
    for (char& b : buffer) {
      const uint32_t r = random();
      b = static_cast<char>(sparse ? (r % 40 < 4 ? dense[r % 4] : 0x40 + r % 50)
                                   : dense[r % sizeof dense]);
    }
    std::vector<std::string> expected;
    size_t i = 0;
    bool inUnit = false;
    std::string unit;
    auto finish = [&] {
      while (!unit.empty() && unit.back() == 0) unit.pop_back();
      if (inUnit && !unit.empty()) expected.push_back(unit);
      unit.clear();
    };
    while (i < buffer.size()) {
      if (i + 3 <= buffer.size() && buffer[i] == 0 && buffer[i + 1] == 0 && buffer[i + 2] == 1) {
        finish();
        inUnit = true;
        i += 3;
      } else {
        unit.push_back(buffer[i++]);
      }
    }
    finish();
    ASSERT_EQ(HexAll(Units(buffer)), HexAll(expected)) << Hex(buffer);
  }
}

// The write path's first look at a frame: does it begin with a start code,
// and does a unit follow (as Next would find one)? Length-prefixed access
// units begin with their length, which is not a start code unless the first
// unit is 256-511 bytes long.
TEST(AnnexBScanner, BeginsWithAStartCodeAndAUnit) {
  struct Case {
    std::string bytes;
    bool startCode;
    bool unit;
  };
  const Case cases[] = {
      {std::string("\0\0\0\1\x67\x42", 6), true, true},
      {std::string("\0\0\1\x65\x88", 5), true, true},
      {std::string("\0\0\0\0\0\1\x41", 7), true, true},  // leading zero bytes
      {std::string("\0\0\0\x0a\x67\x42", 6), false, false},  // 4-byte length 10
      {std::string("\0\0\1\x2c\x65", 5), true, true},  // length 300: looks like Annex-B
      {std::string("\x01\x65\x88", 3), false, false},
      {std::string("\0\1\x65", 3), false, false},  // one zero is not a start code
      {std::string("\0\0\0\1", 4), true, false},
      {std::string("\0\0\1\0\0\0\0", 7), true, false},
      {std::string("\0\0\1\0\0\1", 6), true, false},
      {std::string("\0\0\1\0\0\1\x09\xf0", 8), true, true},
      {std::string("\0\0\1\0\1", 5), true, true},  // HEVC TRAIL_N header 00 01
      {std::string("\0\0\0", 3), false, false},
      {std::string(), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Hex(c.bytes));
    const std::vector<uint8_t> bytes(c.bytes.begin(), c.bytes.end());
    EXPECT_EQ(CAnnexBScanner::BeginsWithStartCode(bytes.data(), bytes.size()), c.startCode);
    EXPECT_EQ(CAnnexBScanner::BeginsWithUnit(bytes.data(), bytes.size()), c.unit);
    EXPECT_EQ(c.unit, c.startCode && !Units(c.bytes).empty());
  }
}

}  // namespace
