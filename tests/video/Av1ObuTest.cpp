/*
 * Tests the AV1 OBU helpers: the leb128 reader and writer, CAv1ObuReader walking the OBUs of a
 * temporal unit, ParseAv1SequenceHeader, ReadAv1FrameKind and BuildAv1CodecConfigurationRecord.
 * MakeSequence writes sequence header payloads bit by bit with BitWriter from a SeqFields, so each
 * optional part of the header (timing, decoder model, operating points, frame ids, tool flags,
 * colour configuration) can be switched on. The parser tests then check that the fields behind
 * those parts still come out right, and that profiles above 2 and every cut-short header are
 * refused. The record test feeds a parsed header into the builder and checks the packed bits.
 */
#include "video/Av1Obu.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/BitWriter.h"
#include "support/VideoSamples.h"

namespace {

using tvktest::BitWriter;
using Bytes = std::vector<uint8_t>;

const Bytes kTemporalDelimiter = tvktest::samples::Av1TemporalDelimiter();
const Bytes kSequenceObu = tvktest::samples::Av1SequenceHeader();

// One operating point. MakeSequence writes the tier bit only when the level exceeds 7, and the
// decoder-model and display-delay parts only when the sequence-level flags enable them.
struct OperatingPoint {
  int level = 8;
  int tier = 0;
  bool decoderModel = false;
  bool displayDelay = false;
};

// Switches that change the shape of a sequence header. The defaults give a profile-0, 8-bit,
// 4:2:0, 1920x1080 header with order hints and one level-8 operating point.
struct SeqFields {
  int profile = 0;
  bool reduced = false;
  int reducedLevel = 0;
  bool timing = false;
  bool equalPictureInterval = false;
  bool decoderModelInfo = false;
  int bufferDelayLengthMinus1 = 9;
  bool initialDisplayDelay = false;
  std::vector<OperatingPoint> points = {OperatingPoint()};
  uint32_t width = 1920, height = 1080;
  bool frameIds = false;
  bool orderHint = true;
  bool chooseScreenContentTools = true;
  bool highBitdepth = false, twelveBit = false, mono = false;
  bool colorDescription = false;
  int primaries = 2, transfer = 2, matrix = 2;
  int subsamplingX = 1, subsamplingY = 1, samplePosition = 0;
};

// Writes only the sequence header payload, with no OBU header or size, in AV1 field order. Fixed
// values fill the fields the tests never vary.
Bytes MakeSequence(const SeqFields& f) {
  BitWriter w;
  // seq_profile (3 bits), still_picture 0, then reduced_still_picture_header, which drops timing,
  // operating points, frame ids and most tool flags.
  w.Bits(static_cast<uint64_t>(f.profile), 3).Bit(0).Bit(f.reduced);
  if (f.reduced) {
    w.Bits(static_cast<uint64_t>(f.reducedLevel), 5);
  } else {
    w.Bit(f.timing);
    if (f.timing) {
      // num_units_in_display_tick 1001 and time_scale 60000, then equal_picture_interval; the uvlc
      // 0 after it is num_ticks_per_picture_minus_1.
      w.Bits(1001, 32).Bits(60000, 32).Bit(f.equalPictureInterval);
      if (f.equalPictureInterval) w.Uvlc(0);
      w.Bit(f.decoderModelInfo);
      if (f.decoderModelInfo) {
        // buffer_delay_length_minus_1 sets the width n of the two buffer delays in each operating
        // point below: 9 gives 10-bit fields.
        w.Bits(static_cast<uint64_t>(f.bufferDelayLengthMinus1), 5).Bits(90000, 32).Bits(31, 5).Bits(31, 5);
      }
    }
    // operating_points_cnt_minus_1 has 5 bits, so points must hold 1 to 32 entries.
    w.Bit(f.initialDisplayDelay).Bits(f.points.size() - 1, 5);
    for (const OperatingPoint& p : f.points) {
      w.Bits(0x103, 12).Bits(static_cast<uint64_t>(p.level), 5);
      if (p.level > 7) w.Bit(p.tier);
      if (f.decoderModelInfo) {
        w.Bit(p.decoderModel);
        if (p.decoderModel) {
          const int n = f.bufferDelayLengthMinus1 + 1;
          w.Bits(1, n).Bits(2, n).Bit(1);
        }
      }
      if (f.initialDisplayDelay) {
        w.Bit(p.displayDelay);
        if (p.displayDelay) w.Bits(9, 4);
      }
    }
  }
  // Width and height bit counts of 15+1 make the maximum sizes 16-bit fields holding size minus
  // one, e.g. 1919 and 1079.
  w.Bits(15, 4).Bits(15, 4).Bits(f.width - 1, 16).Bits(f.height - 1, 16);
  if (!f.reduced) {
    w.Bit(f.frameIds);
    if (f.frameIds) w.Bits(5, 4).Bits(2, 3);
  }
  // use_128x128_superblock 0, then filter intra and intra edge filter on.
  w.Bit(0).Bit(1).Bit(1);
  if (!f.reduced) {
    // Four compound, warp and dual-filter flags, then enable_order_hint; jnt_comp and
    // ref_frame_mvs follow only with order hints.
    w.Bit(1).Bit(1).Bit(1).Bit(1).Bit(f.orderHint);
    if (f.orderHint) w.Bit(1).Bit(1);
    // When not chosen, seq_force_screen_content_tools is written as 1. Either way it is nonzero,
    // so seq_choose_integer_mv follows.
    w.Bit(f.chooseScreenContentTools);
    if (!f.chooseScreenContentTools) w.Bit(1);  // forced on
    w.Bit(0).Bit(1);                            // integer mv: not chosen, forced on
    // order_hint_bits_minus_1, present only with order hints.
    if (f.orderHint) w.Bits(6, 3);
  }
  // Superres off, then cdef and loop restoration on.
  w.Bit(0).Bit(1).Bit(1);
  w.Bit(f.highBitdepth);
  // twelve_bit exists only for profile 2 with high bit depth, and profile 1 carries no mono_chrome
  // bit.
  if (f.profile == 2 && f.highBitdepth) w.Bit(f.twelveBit);
  if (f.profile != 1) w.Bit(f.mono);
  w.Bit(f.colorDescription);
  if (f.colorDescription) {
    w.Bits(static_cast<uint64_t>(f.primaries), 8).Bits(static_cast<uint64_t>(f.transfer), 8).Bits(static_cast<uint64_t>(f.matrix), 8);
  }
  // The sRGB triple (1, 13, 0) skips colour range and subsampling, so the parser must imply 4:4:4
  // itself.
  const bool srgb = f.primaries == 1 && f.transfer == 13 && f.matrix == 0;
  // Monochrome writes only color_range: no subsampling, no sample position and no
  // separate_uv_delta_q.
  if (f.mono) {
    w.Bit(0);
  } else if (!srgb) {
    w.Bit(0);  // color_range
    // Subsampling bits are written only for 12-bit profile 2; in every other case the parser must
    // supply the subsampling from the profile.
    if (f.profile == 2 && f.highBitdepth && f.twelveBit) {
      w.Bit(f.subsamplingX);
      if (f.subsamplingX) w.Bit(f.subsamplingY);
    }
    // chroma_sample_position follows only for 4:2:0.
    if (f.subsamplingX && f.subsamplingY) w.Bits(static_cast<uint64_t>(f.samplePosition), 2);
  }
  if (!f.mono) w.Bit(0);  // separate_uv_delta_q
  w.Bit(0);               // film grain
  return w.Finish();
}

TEST(Av1Leb128, ReadsAndWritesTheSpecificationsForm) {
  struct Case {
    Bytes bytes;
    bool ok;
    uint32_t value;
    size_t size;
  };
  // Reading stops at the first byte without the 0x80 continuation bit, so 0x7F, 0xAA gives 127
  // from one byte. Four 0xFF then 0x0F fill exactly 32 bits, 0x1F would set bit 32, and nine bytes
  // pass the eight-byte limit.
  const Case cases[] = {
      {{0x00}, true, 0, 1},
      {{0x7F, 0xAA}, true, 127, 1},
      {{0x80, 0x01}, true, 128, 2},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, true, 0xFFFFFFFFu, 5},
      {{0x80, 0x80, 0x00}, true, 0, 3},  // padded, still valid
      {{0xFF, 0xFF, 0xFF, 0xFF, 0x1F}, false, 0, 0},  // above 2^32 - 1
      {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}, false, 0, 0},  // nine bytes
      {{0x80}, false, 0, 0},  // cut short
      {{}, false, 0, 0},
  };
  for (const Case& c : cases) {
    uint32_t value = 0;
    size_t size = 0;
    EXPECT_EQ(ReadLeb128(c.bytes.data(), c.bytes.size(), &value, &size), c.ok) << c.bytes.size();
    if (!c.ok) continue;
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(size, c.size);
  }
  // Round trips across the 7-bit boundaries (127 takes one byte, 128 takes two): the reader must
  // consume exactly the n bytes written, and the last one has its continuation bit clear.
  for (uint32_t v : {0u, 1u, 127u, 128u, 16383u, 16384u, 0x10000000u, 0xFFFFFFFFu}) {
    uint8_t out[8];
    const size_t n = WriteLeb128(v, out);
    uint32_t back = 0;
    size_t size = 0;
    ASSERT_TRUE(ReadLeb128(out, n, &back, &size)) << v;
    EXPECT_EQ(back, v);
    EXPECT_EQ(size, n);
    EXPECT_EQ(out[n - 1] & 0x80, 0);
  }
}

// One OBU as the reader reports it, so a whole walk can be compared row by row.
struct ReadObu {
  int type;
  size_t headerSize;
  bool sized;
  size_t payloadSize;
};

// Calls Next until it returns something other than OBU_OK, leaving that final result in last. Each
// payload must lie inside bytes, since Av1Obu points into the buffer.
std::vector<ReadObu> ReadAll(const Bytes& bytes, CAv1ObuReader::Result* last) {
  CAv1ObuReader reader(bytes.data(), bytes.size());
  std::vector<ReadObu> out;
  Av1Obu obu;
  while ((*last = reader.Next(&obu)) == CAv1ObuReader::OBU_OK) {
    EXPECT_GE(obu.payload, bytes.data());
    EXPECT_LE(obu.payload + obu.payloadSize, bytes.data() + bytes.size());
    out.push_back({obu.type, obu.headerSize, obu.hasSizeField, obu.payloadSize});
  }
  return out;
}

TEST(Av1ObuReader, WalksATemporalUnitAndStopsAtBrokenOnes) {
  Bytes unit = kTemporalDelimiter;
  unit.insert(unit.end(), kSequenceObu.begin(), kSequenceObu.end());
  const Bytes withExtension = {0x36, 0x28, 0x02, 0xAA, 0xBB};  // frame, temporal id 1, spatial 1
  unit.insert(unit.end(), withExtension.begin(), withExtension.end());
  const Bytes lastWithoutSize = {0x30, 0x10, 0x20, 0x30};  // frame OBU running to the end
  Bytes unsized = unit;
  unsized.insert(unsized.end(), lastWithoutSize.begin(), lastWithoutSize.end());
  struct Case {
    const char* what;
    Bytes bytes;
    std::vector<ReadObu> obus;
    CAv1ObuReader::Result last;
  };
  // Rows are type, header size, size-field flag and payload size. The extension byte makes the
  // frame's header 2 bytes, and the unsized frame's payload is everything after its one header
  // byte. On an error the walk stops, but OBUs read before it are still returned; an empty buffer
  // is a plain OBU_END.
  const Case cases[] = {
      {"delimiter, sequence header, frame with extension",
       unit,
       {{2, 1, true, 0}, {1, 1, true, 11}, {6, 2, true, 2}},
       CAv1ObuReader::OBU_END},
      {"last OBU without a size field",
       unsized,
       {{2, 1, true, 0}, {1, 1, true, 11}, {6, 2, true, 2}, {6, 1, false, 3}},
       CAv1ObuReader::OBU_END},
      {"forbidden bit", {0x92, 0x00}, {}, CAv1ObuReader::OBU_ERROR},
      {"size past the end", {0x32, 0x05, 0x01}, {}, CAv1ObuReader::OBU_ERROR},
      {"size field cut short", {0x32, 0x80}, {}, CAv1ObuReader::OBU_ERROR},
      {"extension byte missing", {0x16}, {}, CAv1ObuReader::OBU_ERROR},
      {"good, then garbage", {0x12, 0x00, 0x80}, {{2, 1, true, 0}}, CAv1ObuReader::OBU_ERROR},
      {"empty", {}, {}, CAv1ObuReader::OBU_END},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CAv1ObuReader::Result last;
    const std::vector<ReadObu> obus = ReadAll(c.bytes, &last);
    EXPECT_EQ(last, c.last);
    // ASSERT, not EXPECT, so the index loop below stays within both vectors.
    ASSERT_EQ(obus.size(), c.obus.size());
    for (size_t i = 0; i < obus.size(); ++i) {
      EXPECT_EQ(obus[i].type, c.obus[i].type) << i;
      EXPECT_EQ(obus[i].headerSize, c.obus[i].headerSize) << i;
      EXPECT_EQ(obus[i].sized, c.obus[i].sized) << i;
      EXPECT_EQ(obus[i].payloadSize, c.obus[i].payloadSize) << i;
    }
  }
}

// The sample OBU has a one-byte header and a one-byte size field (payload 11, as the walk test
// shows), so its payload starts at offset 2.
TEST(Av1SequenceHeader, FieldsOfAnEncodersSequenceHeader) {
  Av1SequenceInfo s;
  ASSERT_TRUE(ParseAv1SequenceHeader(kSequenceObu.data() + 2, kSequenceObu.size() - 2, &s));
  EXPECT_EQ(s.profile, 0);
  EXPECT_EQ(s.maxWidth, 320u);
  EXPECT_EQ(s.maxHeight, 240u);
  EXPECT_EQ(s.highBitdepth, 0);
  EXPECT_EQ(s.monochrome, 0);
  EXPECT_EQ(s.subsamplingX, 1);
  EXPECT_EQ(s.subsamplingY, 1);
  EXPECT_FALSE(s.reducedStillPictureHeader);
}

TEST(Av1SequenceHeader, ProfilesOperatingPointsAndColourConfigurations) {
  struct Case {
    const char* what;
    SeqFields f;
    int level, tier, subsamplingX, subsamplingY, twelveBit, mono;
  };
  std::vector<Case> cases;
  {
    // A reduced header carries only seq_level_idx, and no tier, so tier 0 is expected.
    Case c{"reduced still picture header", SeqFields(), 9, 0, 1, 1, 0, 0};
    c.f.reduced = true;
    c.f.reducedLevel = 9;
    cases.push_back(c);
  }
  {
    // Only the first point is reported, as level0 and tier0, but all three must be walked bit by
    // bit, decoder-model delays and display delays included, for the parse to land on the frame
    // size.
    Case c{"timing, decoder model and three operating points", SeqFields(), 13, 1, 1, 1, 0, 0};
    c.f.timing = c.f.equalPictureInterval = c.f.decoderModelInfo = c.f.initialDisplayDelay = true;
    c.f.points = {{13, 1, true, true}, {5, 0, false, true}, {12, 0, true, false}};
    c.f.frameIds = true;
    cases.push_back(c);
  }
  {
    Case c{"profile 2, 12-bit 4:2:2", SeqFields(), 8, 0, 1, 0, 1, 0};
    c.f.profile = 2;
    c.f.highBitdepth = c.f.twelveBit = true;
    c.f.subsamplingX = 1;
    c.f.subsamplingY = 0;
    cases.push_back(c);
  }
  {
    // 10-bit profile 2 has no subsampling bits: the parser must imply x 1 and y 0.
    Case c{"profile 2, 10-bit: 4:2:2 without a choice", SeqFields(), 8, 0, 1, 0, 0, 0};
    c.f.profile = 2;
    c.f.highBitdepth = true;
    cases.push_back(c);
  }
  {
    Case c{"profile 1, sRGB: 4:4:4", SeqFields(), 8, 0, 0, 0, 0, 0};
    c.f.profile = 1;
    c.f.colorDescription = true;
    c.f.primaries = 1, c.f.transfer = 13, c.f.matrix = 0;
    cases.push_back(c);
  }
  {
    // Monochrome reports subsampling 1, 1 although none is read. Dropping order hints removes
    // three fields, and forcing screen content adds one bit.
    Case c{"monochrome, screen content forced, no order hint", SeqFields(), 8, 0, 1, 1, 0, 1};
    c.f.mono = true;
    c.f.orderHint = false;
    c.f.chooseScreenContentTools = false;
    cases.push_back(c);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes seq = MakeSequence(c.f);
    Av1SequenceInfo s;
    ASSERT_TRUE(ParseAv1SequenceHeader(seq.data(), seq.size(), &s));
    EXPECT_EQ(s.profile, c.f.profile);
    EXPECT_EQ(s.level0, c.level);
    EXPECT_EQ(s.tier0, c.tier);
    EXPECT_EQ(s.subsamplingX, c.subsamplingX);
    EXPECT_EQ(s.subsamplingY, c.subsamplingY);
    EXPECT_EQ(s.twelveBit, c.twelveBit);
    EXPECT_EQ(s.monochrome, c.mono);
    // Every case keeps the default 1920x1080, so a misstep in any earlier part shows up here as a
    // wrong size.
    EXPECT_EQ(s.maxWidth, 1920u);
    EXPECT_EQ(s.maxHeight, 1080u);
    EXPECT_EQ(s.reducedStillPictureHeader, c.f.reduced);
  }
}

TEST(Av1SequenceHeader, RefusesProfilesAboveTwoAndHeadersCutShort) {
  Av1SequenceInfo s;
  SeqFields f;
  f.profile = 3;
  const Bytes three = MakeSequence(f);
  EXPECT_FALSE(ParseAv1SequenceHeader(three.data(), three.size(), &s));
  const Bytes good = MakeSequence(SeqFields());
  // Cut anywhere before the colour configuration ends.
  for (size_t n = 0; n + 1 < good.size(); ++n) {
    // n runs up to one byte short: the last byte holds the tail of the header, so every shorter
    // prefix must fail.
    EXPECT_FALSE(ParseAv1SequenceHeader(good.data(), n, &s)) << n;
  }
  EXPECT_TRUE(ParseAv1SequenceHeader(good.data(), good.size(), &s));
}

TEST(Av1FrameHeader, KeyFramesAreShownKeyFrames) {
  struct Case {
    const char* what;
    Bytes payload;
    bool reduced;
    Av1FrameKind kind;
  };
  // Only key frame plus show_frame counts as KEY_SHOWN, and show_existing_frame never does. A
  // reduced still picture header gives KEY_SHOWN even for a byte that would read as a hidden key
  // frame. An empty payload is UNREADABLE, not OTHER.
  const Case cases[] = {
      {"key frame, shown", {0x10}, false, AV1_FRAME_KEY_SHOWN},      // 0 00 1
      {"key frame, hidden", {0x00}, false, AV1_FRAME_OTHER},         // 0 00 0
      {"inter frame", {0x30}, false, AV1_FRAME_OTHER},               // 0 01 1
      {"intra-only frame", {0x50}, false, AV1_FRAME_OTHER},          // 0 10 1
      {"shown again", {0x80}, false, AV1_FRAME_OTHER},               // show_existing_frame
      {"reduced still picture header", {0x00}, true, AV1_FRAME_KEY_SHOWN},
      {"nothing to read", {}, false, AV1_FRAME_UNREADABLE},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadAv1FrameKind(c.payload.data(), c.payload.size(), c.reduced), c.kind) << c.what;
  }
}

// The record is four packed bytes taken from the parsed header, followed by the sequence OBU
// copied whole.
TEST(Av1CodecConfigurationRecord, FourBytesFromTheSequenceHeaderThenTheObu) {
  Av1SequenceInfo s;
  ASSERT_TRUE(ParseAv1SequenceHeader(kSequenceObu.data() + 2, kSequenceObu.size() - 2, &s));
  Bytes out(64);
  const size_t n =
      BuildAv1CodecConfigurationRecord(s, kSequenceObu.data(), kSequenceObu.size(), out.data(), out.size());
  ASSERT_EQ(n, kAv1ConfigHeaderSize + kSequenceObu.size());
  // marker and version 1; profile 0, level; tier 0, 8-bit, 4:2:0 (x and y), position 0.
  EXPECT_EQ(out[0], 0x81);
  EXPECT_EQ(out[1], s.level0);
  EXPECT_EQ(out[2], 0x0C);
  EXPECT_EQ(out[3], 0x00);
  EXPECT_EQ(Bytes(out.begin() + 4, out.begin() + static_cast<long>(n)), kSequenceObu);

  // Profile 2, 12-bit 4:2:0 with sample position 2, and one level-19 tier-1 point, so that every
  // bit of bytes 1 and 2 is exercised.
  SeqFields f;
  f.profile = 2;
  f.highBitdepth = f.twelveBit = true;
  f.subsamplingX = f.subsamplingY = 1;
  f.samplePosition = 2;
  f.points = {{19, 1, false, false}};
  const Bytes seq = MakeSequence(f);
  ASSERT_TRUE(ParseAv1SequenceHeader(seq.data(), seq.size(), &s));
  // Without an OBU the record is just its four header bytes.
  ASSERT_EQ(BuildAv1CodecConfigurationRecord(s, nullptr, 0, out.data(), out.size()), 4u);
  // Profile in the top 3 bits and level in the low 5: 2 << 5 | 19 = 83.
  EXPECT_EQ(out[1], 2 << 5 | 19);
  // Tier, high bitdepth, twelve bit, monochrome (clear), subsampling x, subsampling y, then sample
  // position 2 in the low two bits.
  EXPECT_EQ(out[2], 0x80 | 0x40 | 0x20 | 0x08 | 0x04 | 0x02);
  // Room one byte short of 4 plus the OBU gives 0, not a partial record.
  EXPECT_EQ(BuildAv1CodecConfigurationRecord(s, kSequenceObu.data(), kSequenceObu.size(),
                                             out.data(), 4 + kSequenceObu.size() - 1),
            0u);
}

}  // namespace
