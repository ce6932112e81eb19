/*
 * Tests the HEVC parameter-set code from two sides: ParseHevcSps reading single sequence parameter
 * sets, and CHevcParameterSets collecting VPS, SPS and PPS units per access unit and building a
 * decoder configuration record from them. MakeSps writes SPS bitstreams field by field with
 * BitWriter from an SpsFields description. Each case changes one part of the syntax (sub-layers,
 * chroma format, conformance window, picture-order fields) and checks what the parser derives. The
 * collector tests drive BeginAccessUnit, Add and EndAccessUnit through TakeAccessUnit, then read
 * the record back through Record. They check it byte for byte, or walk its arrays to count the PPS
 * units. Encoder-made VPS, SPS and PPS samples serve as reference input.
 */
#include "video/HevcParameterSets.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/BitWriter.h"
#include "support/VideoSamples.h"

namespace {

using tvktest::BitWriter;
using Bytes = std::vector<uint8_t>;

using tvktest::samples::FromHex;

const Bytes kVps = tvktest::samples::HevcVps();
const Bytes kSps = tvktest::samples::HevcSps();
const Bytes kPps = tvktest::samples::HevcPps();

// Describes one SPS for MakeSps. The defaults give a 1920x1088, 4:2:0, 8-bit stream with
// profile_idc 1 and general level_idc 93, which is level 3.1 because level_idc is 30 times the
// level number. No picture-order fields are written by default.
struct SpsFields {
  int maxSubLayersMinus1 = 0;
  bool subLayerProfile = false;  // for every sub-layer
  bool subLayerLevel = false;
  int profileSpace = 0, tier = 0, profileIdc = 1;
  // Sets general_profile_compatibility_flag 1 and 2; the top bit is flag 0.
  uint32_t compatibility = 0x60000000;
  uint64_t constraints = 0x900000000000ull;  // progressive, frame only
  int level = 93;
  uint32_t chroma = 1;
  bool separatePlanes = false;
  uint32_t width = 1920, height = 1088;
  bool window = false;
  uint32_t crop[4] = {0, 0, 0, 0};
  // Both are stored as bit depth minus 8, so 2 means 10-bit.
  uint32_t depthLuma = 0, depthChroma = 0;
  // Written only when ordering: the fields picture order counts need.
  bool ordering = false;
  // This is log2_max_pic_order_cnt_lsb_minus4; the default 4 gives 8-bit picture order LSBs.
  uint32_t pocLsbMinus4 = 4;
  bool perSubLayer = false;
  uint32_t reorder[7] = {0, 0, 0, 0, 0, 0, 0};  // per sub-layer (only the last without perSubLayer)
};

Bytes MakeSps(const SpsFields& f) {
  BitWriter w;
  // Writes sps_video_parameter_set_id 0, then sps_max_sub_layers_minus1, then a set
  // sps_temporal_id_nesting_flag. The general part of profile_tier_level follows.
  w.Bits(0, 4).Bits(static_cast<uint64_t>(f.maxSubLayersMinus1), 3).Bit(1);
  w.Bits(static_cast<uint64_t>(f.profileSpace), 2).Bit(f.tier).Bits(static_cast<uint64_t>(f.profileIdc), 5);
  w.Bits(f.compatibility, 32).Bits(f.constraints, 48).Bits(static_cast<uint64_t>(f.level), 8);
  // Writes one profile-present flag and one level-present flag per lower sub-layer. When there are
  // any, reserved two-bit slots pad the list to eight entries. For example, maxSubLayersMinus1 2
  // gives two flag pairs and six reserved slots, 16 bits in all.
  for (int i = 0; i < f.maxSubLayersMinus1; ++i) w.Bit(f.subLayerProfile).Bit(f.subLayerLevel);
  if (f.maxSubLayersMinus1 > 0) {
    for (int i = f.maxSubLayersMinus1; i < 8; ++i) w.Bits(0, 2);
  }
  for (int i = 0; i < f.maxSubLayersMinus1; ++i) {
    // The content is arbitrary, because the parser only has to skip the right number of bits for
    // the width and height read later to come out right.
    if (f.subLayerProfile) w.Bits(0x7FFFFF, 24).Bits(0, 32).Bits(0xABCDEF, 32);  // 88 bits
    if (f.subLayerLevel) w.Bits(0x55, 8);
  }
  // Writes sps_seq_parameter_set_id 0, then chroma_format_idc. separate_colour_plane_flag exists
  // only when chroma_format_idc is 3 (4:4:4).
  w.Ue(0).Ue(f.chroma);
  if (f.chroma == 3) w.Bit(f.separatePlanes);
  w.Ue(f.width).Ue(f.height).Bit(f.window);
  // Offsets go in left, right, top, bottom order, in units the parser scales by the chroma
  // subsampling.
  if (f.window) {
    for (uint32_t c : f.crop) w.Ue(c);
  }
  w.Ue(f.depthLuma).Ue(f.depthChroma);
  // Without sps_sub_layer_ordering_info_present_flag, only the highest sub-layer's entry is
  // written, so the loop then starts at maxSubLayersMinus1.
  if (f.ordering) {
    w.Ue(f.pocLsbMinus4).Bit(f.perSubLayer);
    for (int i = f.perSubLayer ? 0 : f.maxSubLayersMinus1; i <= f.maxSubLayersMinus1; ++i) {
      // max_dec_pic_buffering_minus1 is kept one above num_reorder_pics so the entry stays
      // consistent; max_latency_increase is written as 0.
      w.Ue(f.reorder[i] + 1).Ue(f.reorder[i]).Ue(0);
    }
  }
  // This is the two-byte NAL header: 0x42 >> 1 is type 33 (SPS), layer 0, temporal id plus one
  // equal to 1.
  Bytes nal = {0x42, 0x01};
  // Emulation prevention is added after the bits are written, so the parser must strip it before
  // reading fields.
  const Bytes rbsp = tvktest::WithEmulationPrevention(w.Finish());
  nal.insert(nal.end(), rbsp.begin(), rbsp.end());
  return nal;
}

// The reordering limit is the highest sub-layer's; an SPS that ends (or
// holds nonsense) behind the bit depths still gives its size, without order.
TEST(HevcSps, PictureOrderFieldsWhereTheSpsHasThem) {
  struct Case {
    const char* what;
    SpsFields f;
    bool has;
    int log2MaxPocLsb, reorder;
  };
  SpsFields plain;
  plain.ordering = true;
  plain.reorder[0] = 3;
  // Reorder values 0, 1 and 2 are written for each sub-layer, so an expected limit of 2 proves the
  // highest sub-layer's entry is the one used.
  SpsFields layers = plain;
  layers.maxSubLayersMinus1 = 2;
  layers.perSubLayer = true;
  layers.reorder[0] = 0;
  layers.reorder[1] = 1;
  layers.reorder[2] = 2;
  layers.pocLsbMinus4 = 12;
  SpsFields lastOnly = layers;
  lastOnly.perSubLayer = false;
  lastOnly.reorder[2] = 5;
  SpsFields cut;  // nothing behind the bit depths
  // 13 + 4 asks for 17-bit picture order LSBs, above the 16 allowed, so the order fields are
  // dropped while the size still parses.
  SpsFields tooLong = plain;
  tooLong.pocLsbMinus4 = 13;
  // log2MaxPocLsb is pocLsbMinus4 + 4, so 4 gives 8 and 12 gives 16.
  const Case cases[] = {
      {"one layer", plain, true, 8, 3},
      {"three layers, each", layers, true, 16, 2},
      {"three layers, the last", lastOnly, true, 16, 5},
      {"ends at the bit depths", cut, false, 0, 0},
      {"an order count longer than 16 bits", tooLong, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes sps = MakeSps(c.f);
    HevcSpsInfo s;
    ASSERT_TRUE(ParseHevcSps(sps.data(), sps.size(), &s));
    EXPECT_EQ(s.width, 1920u);
    EXPECT_EQ(s.hasPictureOrder, c.has);
    if (c.has) {
      EXPECT_EQ(s.log2MaxPocLsb, c.log2MaxPocLsb);
      EXPECT_EQ(s.maxNumReorderPics, c.reorder);
    }
  }
}

TEST(HevcSps, FieldsOfAnEncodersSps) {
  HevcSpsInfo s;
  ASSERT_TRUE(ParseHevcSps(kSps.data(), kSps.size(), &s));
  EXPECT_EQ(s.ptl.profileSpace, 0);
  EXPECT_EQ(s.ptl.tierFlag, 0);
  EXPECT_EQ(s.ptl.profileIdc, 1);
  EXPECT_EQ(s.ptl.compatibilityFlags, 0x60000000u);
  const uint8_t constraints[6] = {0x90, 0, 0, 0, 0, 0};  // read past the emulation prevention
  EXPECT_EQ(std::memcmp(s.ptl.constraintFlags, constraints, 6), 0);
  // level_idc 60 is 30 times level 2.
  EXPECT_EQ(s.ptl.levelIdc, 60);
  EXPECT_EQ(s.maxSubLayers, 1);
  EXPECT_TRUE(s.temporalIdNesting);
  EXPECT_EQ(s.chromaFormatIdc, 1);
  EXPECT_EQ(s.bitDepthLumaMinus8, 0);
  EXPECT_EQ(s.width, 320u);
  EXPECT_EQ(s.height, 240u);
}

TEST(HevcSps, SubLayersChromaFormatsAndConformanceWindows) {
  struct Case {
    const char* what;
    SpsFields f;
    uint32_t width, height;
  };
  std::vector<Case> cases;
  {
    Case c{"1080p: 1088 coded, 8 rows cropped (4 chroma rows)", SpsFields(), 1920, 1080};
    c.f.window = true;
    // Under 4:2:0 a bottom offset counts double in luma rows: 1088 - 2*4 = 1080.
    c.f.crop[3] = 4;
    cases.push_back(c);
  }
  {
    Case c{"three sub-layers with profiles and levels", SpsFields(), 1920, 1088};
    c.f.maxSubLayersMinus1 = 2;
    c.f.subLayerProfile = c.f.subLayerLevel = true;
    cases.push_back(c);
  }
  {
    // Six flag pairs plus two reserved slots fill all eight entries, and each sub-layer adds an
    // 8-bit level.
    Case c{"seven sub-layers with levels only", SpsFields(), 1920, 1088};
    c.f.maxSubLayersMinus1 = 6;
    c.f.subLayerLevel = true;
    cases.push_back(c);
  }
  {
    // 4:2:2 halves chroma only across, so each offset of 1 counts twice horizontally, 1280 -
    // 2*(1+1) = 1276, and once vertically, 720 - (1+1) = 718.
    Case c{"4:2:2 10-bit: horizontal crop in pairs, vertical in rows", SpsFields(), 1276, 718};
    c.f.chroma = 2;
    c.f.depthLuma = c.f.depthChroma = 2;
    c.f.width = 1280;
    c.f.height = 720;
    c.f.window = true;
    c.f.crop[0] = 1, c.f.crop[1] = 1, c.f.crop[2] = 1, c.f.crop[3] = 1;
    cases.push_back(c);
  }
  {
    // With separate colour planes the chroma array type is 0, so offsets are not scaled and a
    // right offset of 1 gives 1279.
    Case c{"4:4:4 with separate planes: crop in samples", SpsFields(), 1279, 720};
    c.f.chroma = 3;
    c.f.separatePlanes = true;
    c.f.width = 1280;
    c.f.height = 720;
    c.f.window = true;
    c.f.crop[1] = 1;
    cases.push_back(c);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes sps = MakeSps(c.f);
    HevcSpsInfo s;
    ASSERT_TRUE(ParseHevcSps(sps.data(), sps.size(), &s));
    EXPECT_EQ(s.width, c.width);
    EXPECT_EQ(s.height, c.height);
    EXPECT_EQ(s.maxSubLayers, c.f.maxSubLayersMinus1 + 1);
    EXPECT_EQ(s.chromaFormatIdc, c.f.chroma);
    EXPECT_EQ(s.bitDepthLumaMinus8, c.f.depthLuma);
    EXPECT_EQ(s.ptl.levelIdc, 93);  // the general level, behind the sub-layers' fields
  }
}

TEST(HevcSps, RefusesWhatIsNotAnSpsOrIsCutShortOrOutOfRange) {
  HevcSpsInfo s;
  EXPECT_FALSE(ParseHevcSps(kPps.data(), kPps.size(), &s));
  EXPECT_FALSE(ParseHevcSps(nullptr, 10, &s));
  // Cut anywhere before the bit depths: never read past the end, never accepted.
  for (size_t n = 0; n < 20; ++n) {
    EXPECT_FALSE(ParseHevcSps(kSps.data(), n, &s)) << n;
  }
  SpsFields f;
  // chroma_format_idc only ranges from 0 to 3.
  f.chroma = 4;
  Bytes sps = MakeSps(f);
  EXPECT_FALSE(ParseHevcSps(sps.data(), sps.size(), &s)) << "chroma_format_idc 4";
  f = SpsFields();
  f.depthLuma = 9;
  sps = MakeSps(f);
  EXPECT_FALSE(ParseHevcSps(sps.data(), sps.size(), &s)) << "17-bit luma";
  f = SpsFields();
  f.window = true;
  // Under 4:2:0, 960 units times 2 is 1920 luma columns, which leaves no width at all.
  f.crop[0] = 960;  // the whole width, in chroma units
  sps = MakeSps(f);
  EXPECT_FALSE(ParseHevcSps(sps.data(), sps.size(), &s)) << "window wider than the picture";
  f = SpsFields();
  // sps_max_sub_layers_minus1 must lie between 0 and 6.
  f.maxSubLayersMinus1 = 7;
  sps = MakeSps(f);
  EXPECT_FALSE(ParseHevcSps(sps.data(), sps.size(), &s)) << "eight sub-layers";
}

// Builds into a 4096-byte buffer and trims to the returned size, so a zero return leaves an empty
// vector.
size_t Record(const CHevcParameterSets& sets, Bytes* out) {
  out->assign(4096, 0);
  const size_t n = sets.BuildDecoderConfigurationRecord(out->data(), out->size());
  out->resize(n);
  return n;
}

// Follows the collector's call order: BeginAccessUnit, each unit through Add, then EndAccessUnit,
// whose result tells whether the stored sets changed.
void TakeAccessUnit(CHevcParameterSets* sets, const std::vector<Bytes>& units, bool* changed) {
  sets->BeginAccessUnit();
  for (const Bytes& u : units) sets->Add(u.data(), u.size());
  *changed = sets->EndAccessUnit();
}

// Builds one record array: the top bit (array_completeness) together with the NAL type, a 16-bit
// unit count whose high byte is fixed at 0, then each unit behind a big-endian 16-bit length.
Bytes Array(int type, const std::vector<Bytes>& units) {
  Bytes out = {static_cast<uint8_t>(0x80 | type), 0, static_cast<uint8_t>(units.size())};
  for (const Bytes& u : units) {
    out.push_back(static_cast<uint8_t>(u.size() >> 8));
    out.push_back(static_cast<uint8_t>(u.size()));
    out.insert(out.end(), u.begin(), u.end());
  }
  return out;
}

TEST(HevcParameterSets, DecoderConfigurationRecordOfAnEncodersParameterSets) {
  CHevcParameterSets sets;
  bool changed = false;
  Bytes record;
  // With nothing stored, the builder writes no record.
  EXPECT_EQ(Record(sets, &record), 0u);
  TakeAccessUnit(&sets, {kVps, kSps}, &changed);
  EXPECT_TRUE(changed);
  EXPECT_FALSE(sets.IsComplete());  // no PPS yet
  EXPECT_EQ(Record(sets, &record), 0u);
  TakeAccessUnit(&sets, {kPps}, &changed);
  ASSERT_TRUE(sets.IsComplete());
  Bytes expected = FromHex(
      "01"            // configurationVersion
      "01"            // profile space 0, tier 0, Main
      "60000000"      // compatibility flags 1 and 2
      "900000000000"  // progressive, frame only
      "3c"            // level 2
      "f000fc"        // min_spatial_segmentation_idc 0, parallelismType 0
      "fdf8f8"        // 4:2:0, 8-bit luma and chroma
      "0000"          // avgFrameRate
      "0f"            // one temporal layer, nested, 4-byte lengths
      "03");          // VPS, SPS and PPS arrays
  // The arrays follow the header in VPS, SPS, PPS order, and each unit is copied whole with its
  // NAL header.
  for (const Bytes& a : {Array(32, {kVps}), Array(33, {kSps}), Array(34, {kPps})}) {
    expected.insert(expected.end(), a.begin(), a.end());
  }
  ASSERT_EQ(Record(sets, &record), expected.size());
  EXPECT_EQ(record, expected);
  // Too little room: nothing.
  Bytes small(expected.size() - 1);
  EXPECT_EQ(sets.BuildDecoderConfigurationRecord(small.data(), small.size()), 0u);
}

// Each access unit that carries parameter sets replaces the kinds it carries;
// only a difference counts as a change.
TEST(HevcParameterSets, ChangesAreWhatDiffersFromTheStoredUnits) {
  SpsFields f720;
  f720.width = 1280;
  f720.height = 720;
  const Bytes sps720 = MakeSps(f720);
  // A second PPS whose bytes differ from kPps; its type is 34, from 0x44 >> 1.
  const Bytes pps2 = {0x44, 0x01, 0xC1, 0x72, 0xB0};
  // One byte over kMaxUnitSize behind a PPS header, so the collector must drop it without touching
  // the stored PPS.
  Bytes big(CHevcParameterSets::kMaxUnitSize + 1, 0x5A);
  big[0] = 0x44;
  big[1] = 0x01;
  // Cut to 12 bytes, this SPS cannot be parsed, so it must not replace the stored one.
  Bytes badSps = kSps;
  badSps.resize(12);
  struct Step {
    const char* what;
    std::vector<Bytes> units;
    bool changed;
    uint32_t width;
    size_t ppsCount;
  };
  // A unit repeated within one access unit is kept once. The last step carries a single PPS and so
  // replaces both stored ones, bringing the count back to 1.
  const Step steps[] = {
      {"first parameter sets", {kVps, kSps, kPps}, true, 320, 1},
      {"the same again", {kVps, kSps, kPps, kPps}, false, 320, 1},
      {"a slice only", {{0x26, 0x01, 0xAF}}, false, 320, 1},
      {"a new SPS", {kVps, sps720, kPps}, true, 1280, 1},
      {"two PPS", {pps2, kPps}, true, 1280, 2},
      {"the same two, repeated", {pps2, kPps, pps2}, false, 1280, 2},
      {"a PPS too large to keep", {big}, false, 1280, 2},
      {"an SPS that cannot be read", {badSps}, false, 1280, 2},
      {"back to the first", {kVps, kSps, kPps}, true, 320, 1},
  };
  CHevcParameterSets sets;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    bool changed = false;
    TakeAccessUnit(&sets, s.units, &changed);
    EXPECT_EQ(changed, s.changed);
    ASSERT_TRUE(sets.IsComplete());
    EXPECT_EQ(sets.Sps().width, s.width);
    Bytes record;
    ASSERT_GT(Record(sets, &record), CHevcParameterSets::kRecordHeaderSize);
    // The PPS array is the last: its unit count.
    size_t at = CHevcParameterSets::kRecordHeaderSize;
    for (int k = 0; k < 2; ++k) {
      const size_t count = record[at + 1] << 8 | record[at + 2];
      at += 3;
      for (size_t i = 0; i < count; ++i) at += 2 + (record[at] << 8 | record[at + 1]);
    }
    EXPECT_EQ(record[at], 0x80 | 34);
    EXPECT_EQ(static_cast<size_t>(record[at + 1] << 8 | record[at + 2]), s.ppsCount);
  }
}

TEST(HevcNalTypes, TypesAndRandomAccessPoints) {
  EXPECT_EQ(HevcNalTypeOf(kVps[0]), HEVC_NAL_VPS);
  EXPECT_EQ(HevcNalTypeOf(kSps[0]), HEVC_NAL_SPS);
  EXPECT_EQ(HevcNalTypeOf(kPps[0]), HEVC_NAL_PPS);
  // 0x46 >> 1 is 35, the access unit delimiter.
  EXPECT_EQ(HevcNalTypeOf(0x46), HEVC_NAL_AUD);
  // Types 16 to 23 are the IRAP range (BLA, IDR, CRA and the reserved IRAP types); every other
  // 6-bit type must be refused.
  for (int type = 0; type < 64; ++type) {
    EXPECT_EQ(HevcIsIrap(type), type >= 16 && type <= 23) << type;
  }
}

}  // namespace
