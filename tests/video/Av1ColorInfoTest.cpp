/*
 * Checks how ReadAv1TemporalUnitColor fills a VideoColorInfo from a run of AV1 OBUs: bit depth,
 * colour description and range from the sequence header, and content light and mastering display
 * from metadata OBUs, returning whether it found anything. A real encoder's HDR10 unit checks
 * every field, small units check that short or foreign metadata sets nothing, and a last test
 * checks how MergeVideoColorInfo lays one source over another.
 */
#include "video/Av1ColorInfo.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/VideoSamples.h"

namespace {

namespace s = tvktest::samples;
using ByteVec = std::vector<uint8_t>;

// SVT-AV1's output for a 10-bit HDR10 clip (BT.2020, PQ, limited range,
// mastering-display G(0.265,0.69)B(0.15,0.06)R(0.68,0.32)WP(0.3127,0.329)
// L(1000,0.0001), content-light 1000,400): the sequence header and the two
// metadata OBUs of its first temporal unit.
const ByteVec kSvtSequence = s::FromHex("0a0e000000043cffbcfbf95091009040");
const ByteVec kSvtLight = s::FromHex("2a060103e8019080");
const ByteVec kSvtDisplay = s::FromHex("2a1a02ae1451ec43d7b0a426660f5c500d54390003e8000000000280");

TEST(Av1ColorInfo, RealHdr10TemporalUnit) {
  const ByteVec unit = s::Cat({s::Av1TemporalDelimiter(), kSvtSequence, kSvtLight, kSvtDisplay, s::Av1KeyFrame()});
  VideoColorInfo info;
  ASSERT_TRUE(ReadAv1TemporalUnitColor(unit.data(), unit.size(), &info));
  EXPECT_EQ(info.bitDepth, 10);
  ASSERT_TRUE(info.hasColorDescription);
  EXPECT_EQ(info.colorPrimaries, 9);
  EXPECT_EQ(info.transferCharacteristics, 16);
  EXPECT_EQ(info.matrixCoefficients, 9);
  EXPECT_TRUE(info.hasRange);
  EXPECT_FALSE(info.fullRange);
  ASSERT_TRUE(info.hasContentLight);
  EXPECT_EQ(info.contentLight.maxCll, 1000u);
  EXPECT_EQ(info.contentLight.maxFall, 400u);
  ASSERT_TRUE(info.hasMasteringDisplay);
  const VideoMasteringDisplay& d = info.masteringDisplay;
  // Primaries come out by colour, red first, even though the clip description lists green first.
  EXPECT_DOUBLE_EQ(d.redX, 0.68);
  EXPECT_DOUBLE_EQ(d.redY, 0.32);
  EXPECT_DOUBLE_EQ(d.greenX, 0.265);
  EXPECT_DOUBLE_EQ(d.greenY, 0.69);
  EXPECT_DOUBLE_EQ(d.blueX, 0.15);
  EXPECT_DOUBLE_EQ(d.blueY, 0.06);
  EXPECT_DOUBLE_EQ(d.whitePointX, 0.3127);
  EXPECT_DOUBLE_EQ(d.whitePointY, 0.329);
  // The maximum is exact, while 0.0001 in steps of 1/16384 is 1.6384 steps, which rounds to 2,
  // hence the expected 2/16384.
  EXPECT_DOUBLE_EQ(d.maxLuminance, 1000.0);
  EXPECT_DOUBLE_EQ(d.minLuminance, 2.0 / 16384);  // 18.14 fixed point: the nearest step
}

TEST(Av1ColorInfo, SdrSequenceHeaderAndOtherMetadata) {
  struct Case {
    const char* what;
    ByteVec unit;
    bool found;
    uint8_t bitDepth;
    bool description;
    bool light;
    bool display;
  };
  // Rows that find nothing also expect the fresh VideoColorInfo to keep its defaults, so a refused
  // or cut-short metadata OBU must leave bit depth and every has-flag untouched.
  const Case cases[] = {
      {"8-bit SDR sequence header", s::Cat({s::Av1TemporalDelimiter(), s::Av1SequenceHeader()}), true, 8,
       false, false, false},
      {"ITU-T T.35 metadata (type 4)", s::FromHex("2a0404b500"), false, 0, false, false, false},
      {"content light level cut short", s::FromHex("2a030103e8"), false, 0, false, false, false},
      {"mastering display cut short", s::FromHex("2a0502ae1451ec"), false, 0, false, false, false},
      {"a metadata type that is no leb128", s::FromHex("2a0180"), false, 0, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VideoColorInfo info;
    EXPECT_EQ(ReadAv1TemporalUnitColor(c.unit.data(), c.unit.size(), &info), c.found);
    EXPECT_EQ(info.bitDepth, c.bitDepth);
    EXPECT_EQ(info.hasColorDescription, c.description);
    EXPECT_EQ(info.hasContentLight, c.light);
    EXPECT_EQ(info.hasMasteringDisplay, c.display);
  }
}

// The host's fields win over the bitstream's where it gives them; the
// bitstream fills in the rest.
TEST(VideoColorInfo, MergeTakesWhatEachSourceHas) {
  VideoColorInfo fromStream;
  // No temporal delimiter here: the reader takes a unit that starts straight at the sequence
  // header.
  const ByteVec unit = s::Cat({kSvtSequence, kSvtLight, kSvtDisplay});
  ASSERT_TRUE(ReadAv1TemporalUnitColor(unit.data(), unit.size(), &fromStream));
  VideoColorInfo host;
  host.hasContentLight = true;
  host.contentLight.maxCll = 4000;
  VideoColorInfo merged;
  // merged starts empty, and the stream goes in before the host, so the host's values win wherever
  // its has-flags are set.
  MergeVideoColorInfo(fromStream, &merged);
  MergeVideoColorInfo(host, &merged);
  EXPECT_EQ(merged.contentLight.maxCll, 4000u);
  // The host gave only maxCll, yet maxFall is 0 rather than the stream's 400: once hasContentLight
  // is set, the whole content-light block comes from that source.
  EXPECT_EQ(merged.contentLight.maxFall, 0u);
  // Transfer and mastering display, which the host left unset, keep the stream's values.
  EXPECT_EQ(merged.transferCharacteristics, 16);
  EXPECT_DOUBLE_EQ(merged.masteringDisplay.maxLuminance, 1000.0);
  EXPECT_TRUE(HasVideoColorInfo(merged));
  EXPECT_FALSE(HasVideoColorInfo(VideoColorInfo()));
}

}  // namespace
