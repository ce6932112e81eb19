// Picture size from the SPS: exp-Golomb fields, cropping, field coding.
#include <gtest/gtest.h>

#include "BitReader.h"
#include "SpsParser.h"
#include "StreamBuilder.h"

using tvkcast::CBitReader;
using tvkcast::ParseSps;
using tvkcast::SpsInfo;
using tvktest::BuildSps;
using tvktest::SpsFields;

// The values cross the steps where the code grows longer, up to 2^20, so prefixes of many lengths
// are read; signed codes follow in the same bit stream.
TEST(BitReader, ExpGolombRoundTripsAndStopsAtTheEnd) {
  const uint32_t values[] = {0, 1, 2, 3, 7, 8, 254, 255, 65535, 1u << 20};
  tvktest::BitWriter w;
  for (uint32_t v : values) w.Ue(v);
  w.Se(-5);
  w.Se(5);
  w.Se(0);
  std::vector<uint8_t> bytes = w.Finish();
  CBitReader r(bytes.data(), bytes.size());
  for (uint32_t v : values) EXPECT_EQ(r.ReadUe(), v);
  EXPECT_EQ(r.ReadSe(), -5);
  EXPECT_EQ(r.ReadSe(), 5);
  EXPECT_EQ(r.ReadSe(), 0);
  // Every code was read back without running past the data.
  EXPECT_TRUE(r.Ok());
  r.ReadBits(32);  // past the end
  EXPECT_FALSE(r.Ok());
  // Once the reader has failed, further codes read as 0.
  EXPECT_EQ(r.ReadUe(), 0u);
}

// With no 1 bit the leading-zero count never ends, so the reader must stop at the buffer end and
// report failure.
TEST(BitReader, AllZeroBytesAreNotAnEndlessCode) {
  const uint8_t zeros[8] = {};
  CBitReader r(zeros, sizeof(zeros));
  r.ReadUe();
  EXPECT_FALSE(r.Ok());
}

struct SpsCase {
  const char* name;
  SpsFields fields;
  int width;
  int height;
};

// cropL = -1 means no cropping window at all; any value from 0 turns cropping on with all four
// offsets.
SpsFields Fields(int profile, int chroma, int widthMbs, int heightUnits, bool frameMbsOnly,
                 int cropL = -1, int cropR = 0, int cropT = 0, int cropB = 0, int pocType = 0,
                 bool scaling = false) {
  SpsFields f;
  f.profileIdc = profile;
  f.chromaFormatIdc = chroma;
  f.widthMbs = widthMbs;
  f.heightMapUnits = heightUnits;
  f.frameMbsOnly = frameMbsOnly;
  f.cropping = cropL >= 0;
  f.cropLeft = cropL < 0 ? 0 : cropL;
  f.cropRight = cropR;
  f.cropTop = cropT;
  f.cropBottom = cropB;
  f.pocType = pocType;
  f.scalingMatrix = scaling;
  return f;
}

class SpsSize : public ::testing::TestWithParam<SpsCase> {};

TEST_P(SpsSize, GivesTheCroppedFrameSize) {
  const SpsCase& c = GetParam();
  std::vector<uint8_t> nal = BuildSps(c.fields);
  SpsInfo info;
  ASSERT_TRUE(ParseSps(nal.data(), nal.size(), info));
  EXPECT_EQ(info.width, c.width);
  EXPECT_EQ(info.height, c.height);
  EXPECT_EQ(info.profileIdc, c.fields.profileIdc);
  EXPECT_EQ(info.frameMbsOnly, c.fields.frameMbsOnly);
}

// Width is 16 × widthMbs minus the horizontal crop unit times left + right. Height is 16 × map
// units, doubled when frameMbsOnly is false, minus the vertical unit times top + bottom. For
// highOddSize that is 656 − 2 × 3 = 650 and 368 − 2 × 1 = 366; for chroma444, 320 − 3 = 317 and
// 240 − 7 = 233.
INSTANTIATE_TEST_SUITE_P(
    Cases, SpsSize,
    ::testing::Values(
        SpsCase{"baseline720p", Fields(66, 1, 80, 45, true), 1280, 720},
        // 1088 coded lines, 8 cropped in units of 2 (4:2:0)
        SpsCase{"main1080pCropped", Fields(77, 1, 120, 68, true, 0, 0, 0, 4), 1920, 1080},
        SpsCase{"highOddSize", Fields(100, 1, 41, 23, true, 0, 3, 0, 1), 650, 366},
        // interlaced: map units are field macroblock pairs, crop unit 4 lines
        SpsCase{"interlaced1080", Fields(100, 1, 120, 34, false, 0, 0, 0, 2), 1920, 1080},
        // 4:4:4: crop unit 1 sample
        SpsCase{"chroma444", Fields(244, 3, 20, 15, true, 1, 2, 3, 4), 317, 233},
        // 4:2:2: crop unit 2 wide, 1 high
        SpsCase{"chroma422", Fields(122, 2, 20, 15, true, 1, 0, 0, 3), 318, 237},
        SpsCase{"monochrome", Fields(100, 0, 10, 10, true, 1, 0, 1, 0), 159, 159},
        SpsCase{"pocType1", Fields(66, 1, 22, 18, true, -1, 0, 0, 0, 1), 352, 288},
        SpsCase{"pocType2", Fields(66, 1, 22, 18, true, -1, 0, 0, 0, 2), 352, 288},
        SpsCase{"scalingMatrix", Fields(100, 1, 40, 30, true, -1, 0, 0, 0, 0, true), 640, 480}),
    [](const ::testing::TestParamInfo<SpsCase>& info) { return std::string(info.param.name); });

TEST(SpsParser, ReadsFieldsBehindEmulationPreventionBytes) {
  // Profile 0 is not one of the high profiles, so no chroma fields are written and profile, flags
  // and level form 00 00 01.
  SpsFields fields = Fields(0, 1, 22, 18, true);
  fields.levelIdc = 1;  // profile 0, flags 0, level 1: 00 00 01 must be escaped
  std::vector<uint8_t> nal = BuildSps(fields);
  // nal[0] is the header, so the escape byte sits at index 3, right after profile and flags.
  ASSERT_EQ(nal[3], 0x03);
  SpsInfo info;
  ASSERT_TRUE(ParseSps(nal.data(), nal.size(), info));
  EXPECT_EQ(info.levelIdc, 1);
  EXPECT_EQ(info.width, 352);
  EXPECT_EQ(info.height, 288);
}

TEST(SpsParser, FrameRateFromTheVuiTiming) {
  struct Case {
    bool vui;
    uint32_t unitsInTick;
    uint32_t timeScale;
    double frameRate;
  };
  // The rate is timeScale / (2 × unitsInTick): 50 / 2 = 25 and 60000 / 2002 ≈ 29.97. 1000 / 2 =
  // 500 drops to 0 while the parse still succeeds.
  const Case cases[] = {
      {false, 0, 0, 0},     // no VUI
      {true, 0, 0, 0},      // VUI without timing
      {true, 1, 50, 25.0},  // as x264 writes 25 fps
      {true, 1001, 60000, 29.97002997},
      {true, 1, 1000, 0},  // 500 fps: not believable, ignored
  };
  for (const Case& c : cases) {
    SpsFields fields = Fields(100, 1, 40, 23, true, 0, 0, 0, 1);
    fields.vui = c.vui;
    fields.unitsInTick = c.unitsInTick;
    fields.timeScale = c.timeScale;
    std::vector<uint8_t> nal = BuildSps(fields);
    SpsInfo info;
    ASSERT_TRUE(ParseSps(nal.data(), nal.size(), info)) << c.timeScale;
    EXPECT_NEAR(info.frameRate, c.frameRate, 1e-6) << c.timeScale;
    // The VUI comes after cropping, so the size stays 640 × 366 (23 × 16 − 2) whatever the timing.
    EXPECT_EQ(info.width, 640);
    EXPECT_EQ(info.height, 366);
  }
}

TEST(SpsParser, RejectsTruncatedAndForeignUnits) {
  std::vector<uint8_t> nal = BuildSps(Fields(100, 1, 120, 68, true, 0, 0, 0, 4));
  SpsInfo info;
  // Every prefix up to two bytes short of the whole unit is refused.
  for (size_t cut = 0; cut + 1 < nal.size(); ++cut) {
    EXPECT_FALSE(ParseSps(nal.data(), cut, info)) << "cut at " << cut;
  }
  std::vector<uint8_t> pps = nal;
  // 0x68 is a PPS header; the same payload must be refused on the NAL type alone.
  pps[0] = 0x68;
  EXPECT_FALSE(ParseSps(pps.data(), pps.size(), info));
  EXPECT_FALSE(ParseSps(nullptr, 10, info));
}

TEST(SpsParser, RejectsCroppingThatLeavesNoPicture) {
  // 2 macroblocks give 32 samples, and crops of 8 + 8 in units of 2 remove all 32, leaving width
  // 0.
  std::vector<uint8_t> nal = BuildSps(Fields(66, 1, 2, 2, true, 8, 8, 0, 0));
  SpsInfo info;
  EXPECT_FALSE(ParseSps(nal.data(), nal.size(), info));
}

TEST(SpsParser, RemovesEmulationPreventionBytes) {
  // After each removed 03 the zero count starts again, so the last 03 follows a single zero and
  // stays.
  const uint8_t nal[] = {0x00, 0x00, 0x03, 0x01, 0x00, 0x00, 0x03, 0x00, 0x03};
  std::vector<uint8_t> rbsp = tvkcast::NalToRbsp(nal, sizeof(nal));
  EXPECT_EQ(rbsp, (std::vector<uint8_t>{0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x03}));
}
