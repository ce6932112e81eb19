/*
 * Tests CRtmpAv1Packer, which turns AV1 temporal units into RTMP video bodies. TakeConfiguration
 * must see a sequence header before BuildSequenceHeader writes anything. PackFrame then drops
 * temporal delimiters and judges key frames from the OBUs themselves. It points its parts into the
 * host's buffer where it can, and flags a changed sequence header so that a new sequence start
 * goes out. The sample OBUs come from the shared video samples, joined with Cat.
 */
#include "rtmp/RtmpAv1Packer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RtmpBytes.h"
#include "support/VideoSamples.h"

namespace {

namespace s = tvktest::samples;
using ByteVec = std::vector<uint8_t>;

std::string Str(const ByteVec& v) { return std::string(v.begin(), v.end()); }

// The outcome of one PackFrame call: whether it succeeded, the joined body, the number of parts
// used, and the facts reported.
struct Packed {
  bool ok = false;
  std::string body;
  size_t pieces = 0;
  RtmpFrameFacts facts;
};

Packed Pack(CRtmpAv1Packer& packer, const ByteVec& unit, bool hostKey) {
  Packed p;
  RtmpBodyParts parts;
  p.ok = packer.PackFrame(unit.data(), unit.size(), hostKey, 40, &parts, &p.facts);
  for (const RtmpBodyPart& part : parts) p.body.append(part.pData, part.nLength);
  p.pieces = parts.size();
  return p;
}

const std::string kAv01 = "av01";

TEST(RtmpAv1Packer, SequenceStartCarriesTheCodecConfigurationRecord) {
  const ByteVec unit = s::Cat({s::Av1TemporalDelimiter(), s::Av1SequenceHeader(), s::Av1KeyFrame()});
  CRtmpAv1Packer packer;
  char out[kRtmpVideoSequenceHeaderMaxSize];
  // Before any configuration is taken, nothing is written and the count is 0.
  EXPECT_EQ(packer.BuildSequenceHeader(out, sizeof out), 0u);
  ASSERT_TRUE(packer.TakeConfiguration(unit.data(), unit.size()));
  const size_t n = packer.BuildSequenceHeader(out, sizeof out);
  // Key frame, SequenceStart, 'av01'; marker and version, profile 0 and
  // level 0, 4:2:0; then the sequence header OBU as configOBUs.
  EXPECT_EQ(Hex(std::string(out, n)), Hex(Bytes({0x90}) + kAv01 + Bytes({0x81, 0x00, 0x0C, 0x00}) +
                                          Str(s::Av1SequenceHeader())));
  // One byte less than the header needs gives 0 rather than a cut header.
  EXPECT_EQ(packer.BuildSequenceHeader(out, n - 1), 0u);
}

// Temporal delimiters stay out, neighbouring OBUs go out as one piece of the
// host's buffer, an OBU without a size field gets one; key frames are shown
// key frames, whatever the host says; no composition time.
TEST(RtmpAv1Packer, TemporalUnitsAsCodedFrames) {
  ByteVec unsizedKey = s::Av1KeyFrame();
  unsizedKey[0] = 0x30;                    // no size field:
  unsizedKey.erase(unsizedKey.begin() + 1);  // the payload runs to the end
  struct Case {
    const char* what;
    ByteVec unit;
    bool hostKey;
    std::string body;
    bool key;
    size_t pieces;
  };
  // pieces counts the parts: the body prefix, then each run of adjacent OBUs. The delimiter in the
  // middle splits the two inter frames into separate runs. The unsized OBU splits its run too,
  // because its header and new size field are written apart from its payload.
  const Case cases[] = {
      {"key frame with sequence header", s::Cat({s::Av1TemporalDelimiter(), s::Av1SequenceHeader(), s::Av1KeyFrame()}),
       false, Bytes({0x91}) + kAv01 + Str(s::Av1SequenceHeader()) + Str(s::Av1KeyFrame()), true, 2},
      {"inter frame the host called key", s::Cat({s::Av1TemporalDelimiter(), s::Av1InterFrame()}), true,
       Bytes({0xA1}) + kAv01 + Str(s::Av1InterFrame()), false, 2},
      {"hidden key frame, then a shown inter frame",
       s::Cat({s::Av1TemporalDelimiter(), s::Av1HiddenKeyFrame(), s::Av1InterFrame()}), false,
       Bytes({0xA1}) + kAv01 + Str(s::Av1HiddenKeyFrame()) + Str(s::Av1InterFrame()), false, 2},
      {"last OBU without its size field", s::Cat({s::Av1SequenceHeader(), unsizedKey}), false,
       Bytes({0x91}) + kAv01 + Str(s::Av1SequenceHeader()) + Str(s::Av1KeyFrame()), true, 4},
      {"delimiter in the middle", s::Cat({s::Av1InterFrame(), s::Av1TemporalDelimiter(), s::Av1InterFrame()}),
       false, Bytes({0xA1}) + kAv01 + Str(s::Av1InterFrame()) + Str(s::Av1InterFrame()), false, 3},
  };
  // One configuration is taken before all cases. Each sequence header in them matches it, so none
  // reports a new configuration.
  CRtmpAv1Packer packer;
  const ByteVec seq = s::Av1SequenceHeader();
  ASSERT_TRUE(packer.TakeConfiguration(seq.data(), seq.size()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Packed p = Pack(packer, c.unit, c.hostKey);
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(Hex(p.body), Hex(c.body));
    EXPECT_EQ(p.facts.keyFrame, c.key);
    // IsKeyFrame must agree with the facts PackFrame reports for the same unit.
    EXPECT_EQ(packer.IsKeyFrame(c.unit.data(), c.unit.size(), c.hostKey), c.key);
    EXPECT_EQ(p.pieces, c.pieces);
    EXPECT_FALSE(p.facts.newConfiguration);
  }
  // Only delimiters, or bytes that are no OBUs: nothing to send.
  for (const ByteVec& bad : {s::Av1TemporalDelimiter(), ByteVec{0x80, 0x00}, ByteVec{0x32, 0x09, 0x00}, ByteVec()}) {
    EXPECT_FALSE(Pack(packer, bad, true).ok) << bad.size();
  }
}

TEST(RtmpAv1Packer, AChangedSequenceHeaderCallsForANewSequenceStart) {
  ByteVec other = s::Av1SequenceHeader();
  other[5] = 0x2C;  // seq_level_idx 5 instead of 0: still a valid header
  const ByteVec first = s::Cat({s::Av1TemporalDelimiter(), s::Av1SequenceHeader(), s::Av1KeyFrame()});
  const ByteVec changed = s::Cat({s::Av1TemporalDelimiter(), other, s::Av1KeyFrame()});
  CRtmpAv1Packer packer;
  ASSERT_TRUE(packer.TakeConfiguration(first.data(), first.size()));
  // The unit whose sequence header matches the one taken raises no flag, and the changed one does.
  // The stored header then holds the changed one, so sending it again raises no flag.
  EXPECT_FALSE(Pack(packer, first, true).facts.newConfiguration);
  const Packed p = Pack(packer, changed, true);
  ASSERT_TRUE(p.ok);
  EXPECT_TRUE(p.facts.newConfiguration);
  char out[kRtmpVideoSequenceHeaderMaxSize];
  const std::string header(out, packer.BuildSequenceHeader(out, sizeof out));
  // The first 9 bytes are the body prefix and the fixed record fields, so the rest is the stored
  // sequence header OBU.
  EXPECT_EQ(header.substr(9), Str(other));
  EXPECT_FALSE(Pack(packer, changed, true).facts.newConfiguration);
  // An unreadable sequence header keeps the configuration.
  const ByteVec broken = {0x0A, 0x01, 0xE0};  // profile 7
  EXPECT_FALSE(Pack(packer, s::Cat({broken, s::Av1InterFrame()}), false).facts.newConfiguration);
  // The header built after the unreadable one is byte for byte the one built before it.
  EXPECT_EQ(std::string(out, packer.BuildSequenceHeader(out, sizeof out)), header);
}

}  // namespace
