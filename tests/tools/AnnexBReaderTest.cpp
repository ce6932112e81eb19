// Access-unit splitting of Annex-B streams.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "AnnexBReader.h"
#include "StreamBuilder.h"

using tvkcast::AnnexBStream;
using tvkcast::SplitAccessUnits;
using tvktest::AppendNal;
using tvktest::Slice;

namespace {

const std::vector<uint8_t> kSps = tvktest::BuildSps(tvktest::SpsFields());
const std::vector<uint8_t> kPps = {0x68, 0xCE, 0x3C, 0x80};
const std::vector<uint8_t> kSei = {0x06, 0x05, 0x02, 0xAA, 0xBB, 0x80};
const std::vector<uint8_t> kAud = {0x09, 0xF0};

struct Frame {
  std::vector<std::vector<uint8_t>> nals;
  int startCodeLength;
};

struct Built {
  std::vector<uint8_t> bytes;
  std::vector<size_t> offsets;  // where each frame begins
};

Built Build(const std::vector<Frame>& frames) {
  Built built;
  for (const Frame& frame : frames) {
    built.offsets.push_back(built.bytes.size());
    for (const auto& nal : frame.nals) AppendNal(built.bytes, nal, frame.startCodeLength);
  }
  return built;
}

}  // namespace

struct SplitCase {
  const char* name;
  std::vector<Frame> frames;
  std::vector<bool> keyFrames;
};

class AnnexBSplit : public ::testing::TestWithParam<SplitCase> {};

// Every frame comes back whole, start codes included, at its own offset, and
// the frames cover the stream without gap.
TEST_P(AnnexBSplit, FindsEveryAccessUnit) {
  const SplitCase& c = GetParam();
  Built built = Build(c.frames);
  AnnexBStream stream;
  std::string error;
  ASSERT_TRUE(SplitAccessUnits(built.bytes.data(), built.bytes.size(), stream, error)) << error;
  ASSERT_EQ(stream.units.size(), c.frames.size());
  for (size_t i = 0; i < stream.units.size(); ++i) {
    EXPECT_EQ(stream.units[i].offset, built.offsets[i]) << "frame " << i;
    const size_t end = i + 1 < built.offsets.size() ? built.offsets[i + 1] : built.bytes.size();
    EXPECT_EQ(stream.units[i].length, end - built.offsets[i]) << "frame " << i;
    EXPECT_EQ(stream.units[i].keyFrame, c.keyFrames[i]) << "frame " << i;
    EXPECT_EQ(built.bytes[stream.units[i].offset], 0);
    EXPECT_EQ(built.bytes[stream.units[i].offset + 1], 0);
  }
  EXPECT_EQ(stream.droppedTailBytes, 0u);
  ASSERT_EQ(stream.spsLength, kSps.size());
  EXPECT_EQ(std::vector<uint8_t>(built.bytes.begin() + stream.spsOffset,
                                 built.bytes.begin() + stream.spsOffset + stream.spsLength),
            kSps);
  EXPECT_TRUE(stream.units[0].hasParameterSets);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, AnnexBSplit,
    ::testing::Values(
        SplitCase{"fourByteStartCodes",
                  {{{kSps, kPps, Slice(5, 0)}, 4}, {{Slice(1, 0)}, 4}, {{Slice(1, 0)}, 4}},
                  {true, false, false}},
        SplitCase{"threeByteStartCodes",
                  {{{kSps, kPps, Slice(5, 0)}, 3}, {{Slice(1, 0)}, 3}, {{Slice(1, 0)}, 3}},
                  {true, false, false}},
        SplitCase{"mixedStartCodes",
                  {{{kSps, kPps, Slice(5, 0)}, 4}, {{Slice(1, 0)}, 3}, {{Slice(1, 0)}, 4}},
                  {true, false, false}},
        // SEI and AUD open a new access unit before its slices
        SplitCase{"seiAndDelimiters",
                  {{{kAud, kSps, kPps, kSei, Slice(5, 0)}, 4},
                   {{kAud, kSei, Slice(1, 0)}, 4},
                   {{kSei, Slice(1, 0)}, 3}},
                  {true, false, false}},
        // later slices of a picture (first_mb_in_slice > 0) stay in its unit
        SplitCase{"multiSlicePictures",
                  {{{kSps, kPps, Slice(5, 0), Slice(5, 40), Slice(5, 80)}, 4},
                   {{Slice(1, 0), Slice(1, 40)}, 3},
                   {{kSps, kPps, Slice(5, 0), Slice(5, 120)}, 4}},
                  {true, false, true}},
        // slice bytes that look like start codes are escaped by the encoder, so
        // zeros inside a slice (00 00 03) do not split it
        SplitCase{
            "escapedZerosInSlice",
            {{{kSps, kPps, {0x65, 0x88, 0x00, 0x00, 0x03, 0x01, 0x00, 0x00, 0x03, 0x00, 0x7F}}, 4},
             {{Slice(1, 0)}, 4}},
            {true, false}}),
    [](const ::testing::TestParamInfo<SplitCase>& info) { return std::string(info.param.name); });

TEST(AnnexBReader, NoticesBSlices) {
  // slice_type 6 (B, all slices of the picture) behind first_mb_in_slice 0
  tvktest::BitWriter header;
  header.Ue(0);
  header.Ue(6);
  std::vector<uint8_t> bSlice{0x01};  // nal_ref_idc 0, type 1
  for (uint8_t byte : header.Finish()) bSlice.push_back(byte);
  bSlice.insert(bSlice.end(), 10, 0x55);
  struct Case {
    std::vector<std::vector<uint8_t>> later;
    bool hasB;
  };
  const Case cases[] = {{{Slice(1, 0), Slice(1, 0)}, false}, {{Slice(1, 0), bSlice}, true}};
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes;
    AppendNal(bytes, kSps);
    AppendNal(bytes, kPps);
    AppendNal(bytes, Slice(5, 0));
    for (const auto& nal : c.later) AppendNal(bytes, nal);
    AnnexBStream stream;
    std::string error;
    ASSERT_TRUE(SplitAccessUnits(bytes.data(), bytes.size(), stream, error)) << error;
    EXPECT_EQ(stream.units.size(), 3u);
    EXPECT_EQ(stream.hasBSlices, c.hasB);
  }
}

// Start codes found wherever they sit: next to each other, at the very end,
// behind 01 bytes that are no start code, with 00 00 00 01.
TEST(AnnexBReader, FindsStartCodesAmongOtherBytes) {
  const struct {
    std::vector<uint8_t> bytes;
    std::vector<size_t> payloads;
  } cases[] = {
      {{0, 0, 1, 0x65, 0, 0, 1, 0x41}, {3, 7}},
      {{0, 0, 0, 1, 0x67, 1, 1, 0, 1, 0, 0, 1, 0x68}, {4, 12}},
      {{0, 0, 1, 0x65, 1, 0, 1, 1, 0, 0, 2, 0, 0, 1}, {3}},  // a start code with nothing behind it
      {{0, 0, 1, 0x65, 0, 0, 1}, {3}},
      {{0, 0, 1, 0x41, 0, 0, 1, 0x41, 0, 0, 1, 0x41}, {3, 7, 11}},
  };
  for (const auto& c : cases) {
    std::vector<tvkcast::NalUnit> nals;
    ASSERT_TRUE(tvkcast::FindNalUnits(c.bytes.data(), c.bytes.size(), nals));
    std::vector<size_t> payloads;
    for (const tvkcast::NalUnit& n : nals) payloads.push_back(n.payload);
    EXPECT_EQ(payloads, c.payloads) << c.bytes.size();
  }
}

// Start codes at many offsets (around the steps of a word- or vector-wide
// search), with lone zero bytes and 00 00 pairs that are no start code in
// between: the same NAL units as a byte-by-byte search finds.
TEST(AnnexBReader, StartCodesAcrossSearchBlocks) {
  for (size_t shift = 0; shift < 20; ++shift) {
    std::vector<uint8_t> bytes = {0, 0, 1, 0x65};
    bytes.resize(4 + shift, 0x55);
    const size_t starts[] = {13, 14, 15, 16, 17, 29, 30, 31, 32, 33, 47, 48, 64, 100};
    size_t at = bytes.size();
    std::vector<size_t> expected = {3};
    for (size_t gap : starts) {
      while (bytes.size() < at + gap) bytes.push_back(bytes.size() % 7 == 0 ? 0 : 0x41);
      if (bytes.size() % 3 == 0) bytes.insert(bytes.end(), {0, 0, 2});  // no start code
      bytes.insert(bytes.end(), {0, 0, 1, 0x41});
      expected.push_back(bytes.size() - 1);
      at = bytes.size();
    }
    bytes.insert(bytes.end(), {0x41, 0x42});
    std::vector<tvkcast::NalUnit> nals;
    ASSERT_TRUE(tvkcast::FindNalUnits(bytes.data(), bytes.size(), nals));
    std::vector<size_t> payloads;
    for (const tvkcast::NalUnit& n : nals) payloads.push_back(n.payload);
    EXPECT_EQ(payloads, expected) << "shift " << shift;
  }
}

TEST(AnnexBReader, LeadingZerosBelongToTheFirstUnit) {
  std::vector<uint8_t> bytes = {0, 0, 0, 0, 0};
  AppendNal(bytes, kSps, 3);
  AppendNal(bytes, kPps, 3);
  AppendNal(bytes, Slice(5, 0), 3);
  AnnexBStream stream;
  std::string error;
  ASSERT_TRUE(SplitAccessUnits(bytes.data(), bytes.size(), stream, error)) << error;
  ASSERT_EQ(stream.units.size(), 1u);
  EXPECT_EQ(stream.units[0].offset, 0u);
  EXPECT_EQ(stream.units[0].length, bytes.size());
}

TEST(AnnexBReader, TruncatedLastFrame) {
  Built whole = Build({{{kSps, kPps, Slice(5, 0)}, 4}, {{Slice(1, 0)}, 4}, {{Slice(1, 0, 40)}, 4}});
  const size_t lastStart = whole.offsets[2];
  struct Cut {
    const char* name;
    size_t keep;         // bytes of the stream kept
    size_t frames;       // frames found
    size_t droppedTail;  // bytes left out at the end
  };
  const Cut cuts[] = {
      {"inside the start code", lastStart + 2, 2, 0},
      {"after the start code", lastStart + 4, 2, 0},
      {"after the NAL header", lastStart + 5, 2, 5},
      {"inside the slice", lastStart + 20, 3, 0},
  };
  for (const Cut& cut : cuts) {
    AnnexBStream stream;
    std::string error;
    ASSERT_TRUE(SplitAccessUnits(whole.bytes.data(), cut.keep, stream, error)) << cut.name;
    ASSERT_EQ(stream.units.size(), cut.frames) << cut.name;
    EXPECT_EQ(stream.droppedTailBytes, cut.droppedTail) << cut.name;
    const auto& last = stream.units.back();
    EXPECT_LE(last.offset + last.length, cut.keep) << cut.name;
    if (cut.frames == 3) {
      EXPECT_EQ(last.offset + last.length, cut.keep) << cut.name;
    }
  }
}

TEST(AnnexBReader, RejectsWhatIsNotAnAnnexBStream) {
  struct Bad {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* reason;
  };
  std::vector<uint8_t> onlyParameterSets;
  AppendNal(onlyParameterSets, kSps);
  AppendNal(onlyParameterSets, kPps);
  std::vector<uint8_t> forbiddenType;
  AppendNal(forbiddenType, {0x00, 0x11, 0x22});
  std::vector<uint8_t> lengthPrefixed = {0x00, 0x00, 0x00, 0x05, 0x65, 0x88, 0x84, 0x21, 0xA0};
  const Bad cases[] = {
      {"empty", {}, "start code"},
      {"text", {'h', 'e', 'l', 'l', 'o', '\n'}, "start code"},
      {"lengthPrefixed", lengthPrefixed, "start code"},
      {"oneZero", {0x00, 0x01, 0x65, 0x88}, "start code"},
      {"onlyParameterSets", onlyParameterSets, "no H.264 picture"},
      {"nalType0", forbiddenType, "not an H.264 stream"},
  };
  for (const Bad& bad : cases) {
    AnnexBStream stream;
    std::string error;
    EXPECT_FALSE(SplitAccessUnits(bad.bytes.data(), bad.bytes.size(), stream, error)) << bad.name;
    EXPECT_NE(error.find(bad.reason), std::string::npos) << bad.name << ": " << error;
  }
}

namespace {

// The NAL units of data as a byte-by-byte search for 00 00 01 finds them.
std::vector<tvkcast::NalUnit> NalUnitsByteByByte(const std::vector<uint8_t>& data) {
  std::vector<size_t> codes;
  for (size_t i = 0; i + 2 < data.size(); ++i) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) codes.push_back(i);
  }
  std::vector<tvkcast::NalUnit> nals;
  size_t begin = 0;
  for (size_t k = 0; k < codes.size(); ++k) {
    const size_t payload = codes[k] + 3;
    const size_t next = k + 1 < codes.size() ? codes[k + 1] : data.size();
    size_t end = next;
    while (end > payload && data[end - 1] == 0) --end;
    if (end > payload) {
      nals.push_back({begin, payload, end, data[payload] & 0x1F});
      begin = end;
    }
  }
  return nals;
}

}  // namespace

// The vector search against a byte-by-byte one on random data rich in zeros
// and ones, at every length around the search's step (each buffer exactly
// as long as its data, so a read past the end shows under the sanitizer).
TEST(AnnexBReader, VectorSearchFindsWhatAByteSearchFinds) {
  std::mt19937 rng(1216);
  const uint8_t alphabet[] = {0, 0, 0, 0, 1, 1, 3, 0x41, 0x65, 0x88};
  for (int round = 0; round < 4000; ++round) {
    const size_t length = 3 + static_cast<size_t>(rng() % (round < 2000 ? 80 : 600));
    std::vector<uint8_t> data(length);
    for (auto& b : data) {
      b = (rng() % 4 == 0) ? static_cast<uint8_t>(rng()) : alphabet[rng() % sizeof(alphabet)];
    }
    data[0] = 0;  // a stream begins with a start code
    data[1] = 0;
    data[2] = 1;
    std::vector<tvkcast::NalUnit> nals;
    ASSERT_TRUE(tvkcast::FindNalUnits(data.data(), data.size(), nals));
    const std::vector<tvkcast::NalUnit> expected = NalUnitsByteByByte(data);
    ASSERT_EQ(nals.size(), expected.size()) << "round " << round;
    for (size_t i = 0; i < nals.size(); ++i) {
      EXPECT_EQ(nals[i].startCode, expected[i].startCode) << round << "/" << i;
      EXPECT_EQ(nals[i].payload, expected[i].payload) << round << "/" << i;
      EXPECT_EQ(nals[i].end, expected[i].end) << round << "/" << i;
    }
    if (HasFailure()) return;
  }
}

// Taken one at a time, the access units are those of the whole split, and a
// NAL unit H.264 does not use stops the splitter only where it stands: the
// units before the one it would end have been handed out.
TEST(AnnexBReader, SplitterHandsOutUnitsUntilTheFault) {
  Built built = Build({{{kAud, kSps, kPps, Slice(5, 0)}, 4},
                       {{kAud, Slice(1, 0), Slice(1, 30)}, 3},
                       {{kAud, Slice(1, 0)}, 4}});
  std::vector<uint8_t> bad = built.bytes;
  AppendNal(bad, {0x18, 0x55}, 3);  // type 24
  AppendNal(bad, Slice(1, 0), 3);
  for (const auto* bytes : {&built.bytes, &bad}) {
    tvkcast::CAnnexBSplitter splitter;
    ASSERT_TRUE(splitter.Start(bytes->data(), bytes->size()));
    tvkcast::AccessUnit unit{};
    std::string error;
    const size_t whole = bytes == &built.bytes ? built.offsets.size() : built.offsets.size() - 1;
    for (size_t i = 0; i < whole; ++i) {
      ASSERT_EQ(splitter.NextUnit(unit, error), tvkcast::CAnnexBSplitter::Step::kUnit) << i;
      EXPECT_EQ(unit.offset, built.offsets[i]);
      const size_t end = i + 1 < built.offsets.size() ? built.offsets[i + 1] : bytes->size();
      EXPECT_EQ(unit.length, end - built.offsets[i]);
    }
    if (bytes == &built.bytes) {
      EXPECT_EQ(splitter.NextUnit(unit, error), tvkcast::CAnnexBSplitter::Step::kEnd);
    } else {
      EXPECT_EQ(splitter.NextUnit(unit, error), tvkcast::CAnnexBSplitter::Step::kError);
      EXPECT_NE(error.find("NAL unit type 24"), std::string::npos) << error;
      error.clear();
      EXPECT_EQ(splitter.NextUnit(unit, error), tvkcast::CAnnexBSplitter::Step::kError);
      EXPECT_FALSE(error.empty());
    }
  }
}
