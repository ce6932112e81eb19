/*
 * Checks that CRtmpAvcPacker turns frames of start-code-delimited units into length-prefixed video
 * bodies and builds a sequence header from the parameter sets it holds. Frames go through
 * PackFrame, whose body parts Body joins into one string. Parameter sets go through
 * TakeConfiguration. BuildSequenceHeader then writes the header into a caller's buffer, and
 * returns 0 when it lacks a pair or the room to fit it.
 */
#include "rtmp/RtmpAvcPacker.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RtmpBytes.h"

namespace {

const std::string kSps = Bytes({0x67, 0x64, 0x00, 0x28, 0xAC, 0xD9});
const std::string kPps = Bytes({0x68, 0xEE, 0x3C, 0x80});
const std::string kIdr = Bytes({0x65, 0x88, 0x84, 0x00, 0x00, 0x03, 0x01, 0x21});
const std::string kSlice = Bytes({0x41, 0x9A, 0x02});
const std::string kAud = Bytes({0x09, 0xF0});
const std::string kSc4 = Bytes({0, 0, 0, 1});
const std::string kSc3 = Bytes({0, 0, 1});

// Joins PackFrame's parts in order so a case can compare the whole body; packed, when given,
// receives PackFrame's result.
std::string Body(CRtmpAvcPacker& packer, const std::string& frame, bool key, int32_t cts,
                 bool* packed = nullptr) {
  const std::vector<uint8_t> bytes(frame.begin(), frame.end());
  RtmpBodyParts parts;
  const bool ok = packer.PackFrame(bytes.data(), bytes.size(), key, cts, &parts);
  if (packed != nullptr) *packed = ok;
  std::string body;
  for (const RtmpBodyPart& p : parts) body.append(p.pData, p.nLength);
  return body;
}

// Big-endian 4-byte length placed before each unit: a 300-byte unit gives 00 00 01 2C.
std::string Len(const std::string& nal) {
  const size_t n = nal.size();
  return Bytes({static_cast<int>(n >> 24), static_cast<int>((n >> 16) & 0xFF),
                static_cast<int>((n >> 8) & 0xFF), static_cast<int>(n & 0xFF)});
}

bool Take(CRtmpAvcPacker& packer, const std::string& frame) {
  const std::vector<uint8_t> bytes(frame.begin(), frame.end());
  return packer.TakeConfiguration(bytes.data(), bytes.size());
}

// Each NAL unit behind its own 4-byte length, start codes gone (3 and 4
// bytes alike), emulation-prevention bytes kept, delimiters left out.
TEST(RtmpAvcPacker, FramesAreLengthPrefixedNalUnits) {
  struct Case {
    const char* what;
    std::string frame;
    bool key;
    int32_t cts;
    std::string body;
  };
  // The first byte follows the key flag (0x17 for key, 0x27 otherwise). The last three header
  // bytes hold the composition time big-endian in 24-bit two's complement: -40 gives FF FF D8, and
  // 0x012345 gives 01 23 45.
  const Case cases[] = {
      {"key frame with parameter sets", kSc4 + kSps + kSc4 + kPps + kSc3 + kIdr, true, 0,
       Bytes({0x17, 1, 0, 0, 0}) + Len(kSps) + kSps + Len(kPps) + kPps + Len(kIdr) + kIdr},
      {"delimiter dropped", kSc4 + kAud + kSc4 + kSlice, false, 0,
       Bytes({0x27, 1, 0, 0, 0}) + Len(kSlice) + kSlice},
      {"two slices, trailing zeros", kSc3 + kSlice + Bytes({0, 0}) + kSc3 + kSlice, false, 0,
       Bytes({0x27, 1, 0, 0, 0}) + Len(kSlice) + kSlice + Len(kSlice) + kSlice},
      {"composition time 80 ms", kSc4 + kSlice, false, 80,
       Bytes({0x27, 1, 0, 0, 80}) + Len(kSlice) + kSlice},
      {"negative composition time", kSc4 + kSlice, false, -40,
       Bytes({0x27, 1, 0xFF, 0xFF, 0xD8}) + Len(kSlice) + kSlice},
      {"a 300-byte unit", kSc4 + Bytes({0x41}) + std::string(299, '\x5A'), false, 0x012345,
       Bytes({0x27, 1, 0x01, 0x23, 0x45, 0, 0, 1, 0x2C, 0x41}) + std::string(299, '\x5A')},
  };
  // One packer serves every case, so no body may depend on earlier frames. In the trailing-zeros
  // case the two zeros join the next 00 00 01, and the first slice keeps only its own three bytes.
  CRtmpAvcPacker packer;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bool packed = false;
    EXPECT_EQ(Hex(Body(packer, c.frame, c.key, c.cts, &packed)), Hex(c.body));
    EXPECT_TRUE(packed);
  }
  // Nothing but delimiters, or no start code: nothing to send.
  for (const std::string& empty : {kSc4 + kAud, Bytes({0, 0, 0, 0, 0}), std::string()}) {
    bool packed = true;
    // Five zeros hold no 01 byte and so no start code; each of these inputs must return false with
    // no parts.
    EXPECT_EQ(Body(packer, empty, false, 0, &packed), "");
    EXPECT_FALSE(packed) << Hex(empty);
  }
  // Many units in one frame (the list grows, the earlier lengths stay right).
  std::string many, expected = Bytes({0x27, 1, 0, 0, 0});
  for (int i = 0; i < 200; ++i) {
    // Unit i is i + 2 bytes long and has no zero byte (its second byte is at least 0x80, its fill
    // is 0x11), so no start code can arise inside it.
    const std::string nal = Bytes({0x41, 0x80 | (i & 0x7F)}) + std::string(static_cast<size_t>(i), '\x11');
    many += kSc3 + nal;
    expected += Len(nal) + nal;
  }
  EXPECT_EQ(Body(packer, many, false, 0), expected);
}

TEST(RtmpAvcPacker, ParameterSetsBehindThreeAndFourByteStartCodes) {
  struct Case {
    const char* what;
    std::string buffer;
    bool found;
  };
  const Case cases[] = {
      {"four-byte start codes", kSc4 + kSps + kSc4 + kPps + kSc4 + kIdr, true},
      {"three-byte start codes", kSc3 + kSps + kSc3 + kPps, true},
      {"delimiter first", kSc4 + kAud + kSc4 + kSps + kSc3 + kPps, true},
      {"no PPS", kSc4 + kSps + kSc4 + kIdr, false},
      {"SPS too short for profile and level", kSc4 + Bytes({0x67, 0x64, 0x00}) + kSc4 + kPps,
       false},
      {"no start code", Bytes({1, 2, 3, 4, 5, 6}), false},
      {"start code at the very end", Bytes({0x11, 0, 0, 1}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CRtmpAvcPacker packer;
    ASSERT_EQ(Take(packer, c.buffer), c.found);
    char out[kRtmpAvcHeaderSize];
    const size_t n = packer.BuildSequenceHeader(out, sizeof out);
    if (!c.found) {
      EXPECT_EQ(n, 0u);
      continue;
    }
    // The 13 bytes before the SPS copy its bytes 1 to 3 (64 00 28) at offsets 6 to 8 and end with
    // its 16-bit length 6; the PPS follows a count of 1 and its length 4.
    EXPECT_EQ(Hex(std::string(out, n)),
              Hex(Bytes({0x17, 0, 0, 0, 0, 1, 0x64, 0x00, 0x28, 0xFF, 0xE1, 0, 6}) + kSps +
                  Bytes({1, 0, 4}) + kPps));
  }
}

TEST(RtmpAvcPacker, FirstParameterSetsAreKeptAndTheLargestFit) {
  CRtmpAvcPacker packer;
  // This SPS is kept despite the false result: the next call, with a PPS alone, completes the
  // pair.
  EXPECT_FALSE(Take(packer, kSc4 + kSps));  // no PPS yet
  EXPECT_TRUE(Take(packer, kSc4 + kPps));
  const std::string other = Bytes({0x67, 0x42, 0xC0, 0x1E, 0x01});
  EXPECT_TRUE(Take(packer, kSc4 + other + kSc4 + Bytes({0x68, 0x01})));
  char out[kRtmpAvcHeaderSize];
  const size_t n = packer.BuildSequenceHeader(out, sizeof out);
  EXPECT_EQ(std::string(out + 13, kSps.size()), kSps);
  // One byte short gives 0, not a cut-off header; the second pair taken above did not replace the
  // first SPS.
  EXPECT_EQ(packer.BuildSequenceHeader(out, n - 1), 0u);

  CRtmpAvcPacker large;
  // A 1024-byte SPS and a 1024-byte PPS need 13 + 1024 + 3 + 1024 = 2064 bytes, exactly
  // kRtmpAvcHeaderSize; one more SPS byte makes TakeConfiguration refuse the pair.
  const std::string sps = Bytes({0x67, 0x64, 0x00, 0x28}) + std::string(1020, '\x11');
  const std::string pps = Bytes({0x68}) + std::string(1023, '\x22');
  EXPECT_TRUE(Take(large, kSc4 + sps + kSc4 + pps));
  EXPECT_EQ(large.BuildSequenceHeader(out, sizeof out), static_cast<size_t>(kRtmpAvcHeaderSize));
  CRtmpAvcPacker tooLarge;
  EXPECT_FALSE(Take(tooLarge, kSc4 + sps + Bytes({0x33}) + kSc4 + pps));
}

}  // namespace
