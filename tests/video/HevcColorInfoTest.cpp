#include "video/HevcColorInfo.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/BitWriter.h"
#include "support/VideoSamples.h"

namespace {

namespace s = tvktest::samples;
using ByteVec = std::vector<uint8_t>;

// libx265's output for a 10-bit HDR10 clip (BT.2020, PQ, limited range,
// master-display G(13250,34500)B(7500,3000)R(34000,16000)WP(15635,16450)
// L(10000000,1), max-cll 1000,400): its SPS and its two prefix SEI units;
// the mastering display's minimum luminance sits behind an emulation
// prevention byte.
const ByteVec kX265Sps = s::FromHex(
    "42010102200000030090000003000003003ca00a080f1365959a4932bc05a84880482000000300200000030321");
const ByteVec kX265SeiLight = s::FromHex("4e01900403e8019080");
const ByteVec kX265SeiDisplay =
    s::FromHex("4e01891833c286c41d4c0bb884d03e803d13404200989680000003000180");

TEST(HevcColorInfo, RealHdr10Stream) {
  VideoColorInfo info;
  const ByteVec au = s::AnnexB({s::HevcVps(), kX265Sps, s::HevcPps(), kX265SeiLight, kX265SeiDisplay,
                                s::HevcIdrSlice()});
  ASSERT_TRUE(ReadHevcAccessUnitColor(au.data(), au.size(), &info));
  EXPECT_EQ(info.bitDepth, 10);
  ASSERT_TRUE(info.hasColorDescription);
  EXPECT_EQ(info.colorPrimaries, 9);            // BT.2020
  EXPECT_EQ(info.transferCharacteristics, 16);  // PQ
  EXPECT_EQ(info.matrixCoefficients, 9);        // BT.2020 non-constant
  EXPECT_TRUE(info.hasRange);
  EXPECT_FALSE(info.fullRange);
  ASSERT_TRUE(info.hasContentLight);
  EXPECT_EQ(info.contentLight.maxCll, 1000u);
  EXPECT_EQ(info.contentLight.maxFall, 400u);
  ASSERT_TRUE(info.hasMasteringDisplay);
  const VideoMasteringDisplay& d = info.masteringDisplay;
  EXPECT_DOUBLE_EQ(d.greenX, 0.265);
  EXPECT_DOUBLE_EQ(d.greenY, 0.69);
  EXPECT_DOUBLE_EQ(d.blueX, 0.15);
  EXPECT_DOUBLE_EQ(d.blueY, 0.06);
  EXPECT_DOUBLE_EQ(d.redX, 0.68);
  EXPECT_DOUBLE_EQ(d.redY, 0.32);
  EXPECT_DOUBLE_EQ(d.whitePointX, 0.3127);
  EXPECT_DOUBLE_EQ(d.whitePointY, 0.329);
  EXPECT_DOUBLE_EQ(d.maxLuminance, 1000.0);
  EXPECT_DOUBLE_EQ(d.minLuminance, 0.0001);
}

// libx265's SPS of an SDR clip: the bit depth and its VUI's video signal
// type (limited range), without a colour description.
TEST(HevcColorInfo, SdrSps) {
  VideoColorInfo info;
  ASSERT_TRUE(ReadHevcSpsColor(s::HevcSps().data(), s::HevcSps().size(), &info));
  EXPECT_EQ(info.bitDepth, 8);
  EXPECT_FALSE(info.hasColorDescription);
  EXPECT_TRUE(info.hasRange);
  EXPECT_FALSE(info.fullRange);
  EXPECT_FALSE(info.hasMasteringDisplay);
  EXPECT_FALSE(info.hasContentLight);
}

// The parts of an SPS in front of its VUI that change its length.
struct SpsShape {
  const char* what;
  int subLayers;
  bool scalingLists;
  bool pcm;
  bool predictedRps;  // reference picture sets predicted from earlier ones
  bool longTerm;
  bool vui;
  bool colourDescription;
};

ByteVec BuildSps(const SpsShape& c) {
  tvktest::BitWriter w;
  w.Bits(0, 4).Bits(c.subLayers - 1, 3).Bit(1);
  w.Bits(0x02, 8).Bits(0x20000000, 32).Bits(0x900000000000ull, 48).Bits(93, 8);  // Main 10, 3.1
  for (int i = 0; i < c.subLayers - 1; ++i) w.Bit(1).Bit(1);
  if (c.subLayers > 1) w.Bits(0, 2 * (8 - (c.subLayers - 1)));
  for (int i = 0; i < c.subLayers - 1; ++i) w.Bits(0x0220000000ull, 40).Bits(0x900000000000ull, 48).Bits(90, 8);
  w.Ue(0).Ue(1).Ue(320).Ue(240).Bit(0).Ue(2).Ue(2).Ue(4);  // 4:2:0, 10 bits, 8-bit POC LSBs
  w.Bit(1);
  for (int i = 0; i < c.subLayers; ++i) w.Ue(4).Ue(2).Ue(0);
  w.Ue(0).Ue(3).Ue(0).Ue(3).Ue(1).Ue(1);
  w.Bit(c.scalingLists ? 1 : 0);
  if (c.scalingLists) {
    w.Bit(1);  // data present
    for (int sizeId = 0; sizeId < 4; ++sizeId) {
      for (int matrixId = 0; matrixId < 6; matrixId += sizeId == 3 ? 3 : 1) {
        const bool explicitList = matrixId == 0;
        w.Bit(explicitList ? 1 : 0);
        if (!explicitList) {
          w.Ue(0);
          continue;
        }
        if (sizeId > 1) w.Se(8);
        for (int i = 0; i < (sizeId == 0 ? 16 : 64); ++i) w.Se(i % 3 - 1);
      }
    }
  }
  w.Bit(1).Bit(1);  // amp, SAO
  w.Bit(c.pcm ? 1 : 0);
  if (c.pcm) w.Bits(7, 4).Bits(7, 4).Ue(0).Ue(1).Bit(0);
  if (c.predictedRps) {
    // Set 0: S0 {-1, -3}, S1 {2}. Set 1 from it with deltaRps +1: S0 {-2},
    // S1 {3} (two pictures). Set 2 from set 1 with deltaRps -2: reads three
    // flag groups, as many as set 1's pictures plus one.
    w.Ue(3);
    w.Ue(2).Ue(1).Ue(0).Bit(1).Ue(1).Bit(1).Ue(1).Bit(0);
    w.Bit(1).Bit(0).Ue(0).Bit(1).Bit(0).Bit(1).Bit(1).Bit(0).Bit(0);
    w.Bit(1).Bit(1).Ue(1).Bit(1).Bit(1).Bit(0).Bit(1);
  } else {
    w.Ue(1).Ue(1).Ue(0).Ue(0).Bit(1);
  }
  w.Bit(c.longTerm ? 1 : 0);
  if (c.longTerm) w.Ue(2).Bits(0x55, 8).Bit(1).Bits(0xAA, 8).Bit(0);
  w.Bit(1).Bit(1);  // temporal MVP, strong intra smoothing
  w.Bit(c.vui ? 1 : 0);
  if (c.vui) {
    w.Bit(1).Bits(255, 8).Bits(4, 16).Bits(3, 16);  // extended SAR
    w.Bit(1).Bit(0);                                 // overscan
    w.Bit(1).Bits(5, 3).Bit(1);                      // video format, full range
    w.Bit(c.colourDescription ? 1 : 0);
    if (c.colourDescription) w.Bits(9, 8).Bits(18, 8).Bits(9, 8);  // BT.2020, HLG
    w.Bit(0).Bit(0).Bit(0).Bit(0).Bit(0).Bit(0).Bit(0);              // the rest of the VUI absent
  }
  w.Bit(0).Bit(0);  // no extensions
  return s::Cat({{0x42, 0x01}, tvktest::WithEmulationPrevention(w.Finish())});
}

// A misstep over any of the variable parts shifts the VUI: the colour
// description and the range would come out wrong.
TEST(HevcColorInfo, SpsWalksEveryPartInFrontOfTheVui) {
  const SpsShape cases[] = {
      {"plain, with a colour description", 1, false, false, false, false, true, true},
      {"three sub-layers", 3, false, false, false, false, true, true},
      {"scaling lists", 1, true, false, false, false, true, true},
      {"PCM", 1, false, true, false, false, true, true},
      {"predicted reference picture sets", 1, false, false, true, false, true, true},
      {"long-term references", 1, false, false, false, true, true, true},
      {"everything", 3, true, true, true, true, true, true},
      {"VUI without a colour description", 1, true, false, true, false, true, false},
      {"no VUI", 1, true, true, true, true, false, false},
  };
  for (const SpsShape& c : cases) {
    SCOPED_TRACE(c.what);
    const ByteVec sps = BuildSps(c);
    VideoColorInfo info;
    ASSERT_TRUE(ReadHevcSpsColor(sps.data(), sps.size(), &info));
    EXPECT_EQ(info.bitDepth, 10);
    EXPECT_EQ(info.hasRange, c.vui);
    EXPECT_EQ(info.fullRange, c.vui);
    EXPECT_EQ(info.hasColorDescription, c.colourDescription);
    if (c.colourDescription) {
      EXPECT_EQ(info.colorPrimaries, 9);
      EXPECT_EQ(info.transferCharacteristics, 18);
      EXPECT_EQ(info.matrixCoefficients, 9);
    }
    // Cut anywhere in front of the VUI's end: refused, nothing changed.
    for (size_t n = 3; n + 2 < sps.size(); n += 5) {
      VideoColorInfo cut;
      if (!ReadHevcSpsColor(sps.data(), n, &cut)) {
        EXPECT_EQ(cut.bitDepth, 0) << n;
      }
    }
  }
}

TEST(HevcColorInfo, SeiMessagesAndTheirLimits) {
  struct Case {
    const char* what;
    ByteVec nal;
    bool found;
    bool light;
    bool display;
  };
  const Case cases[] = {
      {"content light level", kX265SeiLight, true, true, false},
      {"mastering display", kX265SeiDisplay, true, false, true},
      {"both in one unit", s::FromHex("4e01900403e80190891833c286c41d4c0bb884d03e803d134042009896800000030001" "80"),
       true, true, true},
      {"another message first (user data, type 5)", s::FromHex("4e0105020102900403e8019080"), true, true, false},
      {"content light level cut short", s::FromHex("4e01900403e801"), false, false, false},
      {"a size past the end", s::FromHex("4e019010ffff"), false, false, false},
      {"a suffix SEI (type 40)", s::FromHex("5001900403e8019080"), false, false, false},
      {"a size of 0xFF runs", s::FromHex("4e01ffffffffffff"), false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VideoColorInfo info;
    EXPECT_EQ(ReadHevcSeiColor(c.nal.data(), c.nal.size(), &info), c.found);
    EXPECT_EQ(info.hasContentLight, c.light);
    EXPECT_EQ(info.hasMasteringDisplay, c.display);
    EXPECT_EQ(info.contentLight.maxCll, c.light ? 1000u : 0u);
    EXPECT_DOUBLE_EQ(info.masteringDisplay.maxLuminance, c.display ? 1000.0 : 0.0);
  }
}

}  // namespace
