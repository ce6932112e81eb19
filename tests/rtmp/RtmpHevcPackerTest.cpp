/*
 * Tests CRtmpHevcPacker, which turns Annex B HEVC access units into Enhanced RTMP video bodies.
 * TakeConfiguration gathers VPS, SPS and PPS, possibly over several calls, and only then can
 * BuildSequenceHeader write the SequenceStart body with the decoder configuration record.
 * PackFrame splits each frame into length-prefixed units behind an extended header and reports
 * through RtmpFrameFacts whether it is a key frame and whether its parameter sets replaced the
 * configuration. The helpers rebuild the expected bytes and join the body parts PackFrame returns.
 */
#include "rtmp/RtmpHevcPacker.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RtmpBytes.h"
#include "support/VideoSamples.h"

namespace {

namespace s = tvktest::samples;
using ByteVec = std::vector<uint8_t>;

std::string Str(const ByteVec& v) { return std::string(v.begin(), v.end()); }

// Four-byte big-endian length of one NAL unit, e.g. 300 bytes gives 00 00 01 2C.
std::string Len(const ByteVec& nal) {
  const size_t n = nal.size();
  return Bytes({static_cast<int>(n >> 24), static_cast<int>((n >> 16) & 0xFF),
                static_cast<int>((n >> 8) & 0xFF), static_cast<int>(n & 0xFF)});
}

std::string Unit(const ByteVec& nal) { return Len(nal) + Str(nal); }

struct Packed {
  bool ok = false;
  std::string body;
  RtmpFrameFacts facts;
};

// PackFrame returns the body as parts that point into data, and this helper joins them in order
// into one string.
Packed Pack(CRtmpHevcPacker& packer, const ByteVec& frame, bool hostKey, int32_t cts) {
  Packed p;
  RtmpBodyParts parts;
  p.ok = packer.PackFrame(frame.data(), frame.size(), hostKey, cts, &parts, &p.facts);
  for (const RtmpBodyPart& part : parts) p.body.append(part.pData, part.nLength);
  return p;
}

const std::string kHvc1 = "hvc1";

TEST(RtmpHevcPacker, SequenceStartCarriesTheDecoderConfigurationRecord) {
  CRtmpHevcPacker packer;
  char out[kRtmpVideoSequenceHeaderMaxSize];
  EXPECT_FALSE(packer.HasConfiguration());
  EXPECT_EQ(packer.BuildSequenceHeader(out, sizeof out), 0u);
  const ByteVec key = s::AnnexB({s::HevcVps(), s::HevcSps(), s::HevcPps(), s::HevcIdrSlice()});
  ASSERT_TRUE(packer.TakeConfiguration(key.data(), key.size()));
  const size_t n = packer.BuildSequenceHeader(out, sizeof out);
  ASSERT_GT(n, 5u);
  const std::string header(out, n);
  // Extended header: key frame, SequenceStart, 'hvc1'; then the record.
  EXPECT_EQ(Hex(header.substr(0, 5)), Hex(Bytes({0x90}) + kHvc1));
  // Expected size: 5 header bytes, 23 fixed bytes of the record, and per parameter set 5 bytes of
  // array header plus the unit itself.
  EXPECT_EQ(Hex(header.substr(5, 3)), Hex(Bytes({0x01, 0x01, 0x60})));  // version, Main, flags
  EXPECT_EQ(header.size(), 5 + 23 + 3 * 5 + s::HevcVps().size() + s::HevcSps().size() +
                               s::HevcPps().size());
  EXPECT_NE(header.find(Str(s::HevcSps())), std::string::npos);
  // One byte short yields 0, so callers cannot mistake a partial record for a header.
  EXPECT_EQ(packer.BuildSequenceHeader(out, n - 1), 0u);  // no room, nothing written
}

// Key frames are the access units with an IRAP picture, whatever the host
// says; CodedFramesX where the composition time is 0, CodedFrames with it
// otherwise; every unit behind its length, delimiters left out.
TEST(RtmpHevcPacker, FramesAndTheirHeaders) {
  const ByteVec ps = s::AnnexB({s::HevcVps(), s::HevcSps(), s::HevcPps()});
  struct Case {
    const char* what;
    ByteVec frame;
    bool hostKey;
    int32_t cts;
    std::string body;
    bool key;
  };
  // The first byte depends on the packer's own key decision and the composition time: 0x93 for
  // key, 0xA3 for non-key with time 0, and 0xA1 followed by a 3-byte time otherwise. For instance
  // -40 is written as the 24-bit two's complement FF FF D8.
  const Case cases[] = {
      {"IDR with parameter sets, host says key",
       s::Cat({ps, s::AnnexB({s::HevcIdrSlice()})}), true, 0,
       Bytes({0x93}) + kHvc1 + Unit(s::HevcVps()) + Unit(s::HevcSps()) + Unit(s::HevcPps()) +
           Unit(s::HevcIdrSlice()),
       true},
      {"CRA the host did not flag", s::AnnexB({s::HevcAud(), s::HevcCraSlice()}), false, 0,
       Bytes({0x93}) + kHvc1 + Unit(s::HevcCraSlice()), true},
      {"trailing picture flagged key by the host", s::AnnexB({s::HevcTrailSlice()}), true, 0,
       Bytes({0xA3}) + kHvc1 + Unit(s::HevcTrailSlice()), false},
      {"B-frame shown 80 ms later", s::AnnexB({s::HevcRaslSlice()}), false, 80,
       Bytes({0xA1}) + kHvc1 + Bytes({0, 0, 80}) + Unit(s::HevcRaslSlice()), false},
      {"negative composition time", s::AnnexB({s::HevcTrailSlice()}), false, -40,
       Bytes({0xA1}) + kHvc1 + Bytes({0xFF, 0xFF, 0xD8}) + Unit(s::HevcTrailSlice()), false},
  };
  CRtmpHevcPacker packer;
  ASSERT_TRUE(packer.TakeConfiguration(ps.data(), ps.size()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Packed p = Pack(packer, c.frame, c.hostKey, c.cts);
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(Hex(p.body), Hex(c.body));
    EXPECT_EQ(p.facts.keyFrame, c.key);
    // IsKeyFrame must agree with the decision PackFrame reports, so callers can ask about a frame
    // before packing it.
    EXPECT_EQ(packer.IsKeyFrame(c.frame.data(), c.frame.size(), c.hostKey), c.key);
    EXPECT_FALSE(p.facts.newConfiguration);
  }
  // Nothing but a delimiter, or no start code at all: nothing to send.
  for (const ByteVec& empty : {s::AnnexB({s::HevcAud()}), ByteVec{1, 2, 3}, ByteVec()}) {
    EXPECT_FALSE(Pack(packer, empty, true, 0).ok);
  }
}

// Parameter sets in the stream that differ from the configuration replace
// it and ask for a new SequenceStart, once; the same ones again do not.
TEST(RtmpHevcPacker, ChangedParameterSetsCallForANewSequenceStart) {
  const ByteVec first = s::AnnexB({s::HevcVps(), s::HevcSps(), s::HevcPps(), s::HevcIdrSlice()});
  ByteVec otherPps = s::HevcPps();
  // Flipping one bit of the PPS's last byte gives a parameter set that compares unequal to the
  // configured one.
  otherPps.back() ^= 0x10;
  const ByteVec changed = s::AnnexB({s::HevcVps(), s::HevcSps(), otherPps, s::HevcIdrSlice()});
  CRtmpHevcPacker packer;
  char before[kRtmpVideoSequenceHeaderMaxSize], after[kRtmpVideoSequenceHeaderMaxSize];
  ASSERT_TRUE(packer.TakeConfiguration(first.data(), first.size()));
  const std::string headerBefore(before, packer.BuildSequenceHeader(before, sizeof before));
  // The configuration changes only when sets differ from the stored ones. Frames without sets or
  // with the same sets report nothing, the changed sets report once, and returning to the first
  // sets reports again.
  EXPECT_FALSE(Pack(packer, first, true, 0).facts.newConfiguration);
  EXPECT_FALSE(Pack(packer, s::AnnexB({s::HevcTrailSlice()}), false, 0).facts.newConfiguration);
  EXPECT_TRUE(Pack(packer, changed, true, 0).facts.newConfiguration);
  const std::string headerAfter(after, packer.BuildSequenceHeader(after, sizeof after));
  EXPECT_NE(headerAfter, headerBefore);
  EXPECT_NE(headerAfter.find(Str(otherPps)), std::string::npos);
  EXPECT_FALSE(Pack(packer, changed, true, 0).facts.newConfiguration);
  EXPECT_TRUE(Pack(packer, first, true, 0).facts.newConfiguration);
}

TEST(RtmpHevcPacker, ConfigurationNeedsVpsSpsAndPps) {
  struct Case {
    const char* what;
    ByteVec frame;
    bool complete;
  };
  // An SPS cut to 10 bytes makes the configuration incomplete even with VPS and PPS present.
  ByteVec brokenSps = s::HevcSps();
  brokenSps.resize(10);
  const Case cases[] = {
      {"all three", s::AnnexB({s::HevcVps(), s::HevcSps(), s::HevcPps()}), true},
      {"no VPS", s::AnnexB({s::HevcSps(), s::HevcPps()}), false},
      {"no PPS", s::AnnexB({s::HevcVps(), s::HevcSps()}), false},
      {"an SPS cut short", s::AnnexB({s::HevcVps(), brokenSps, s::HevcPps()}), false},
      {"slices only", s::AnnexB({s::HevcIdrSlice()}), false},
  };
  for (const Case& c : cases) {
    CRtmpHevcPacker packer;
    EXPECT_EQ(packer.TakeConfiguration(c.frame.data(), c.frame.size()), c.complete) << c.what;
  }
  // Spread over two frames, it is complete once both have been seen.
  CRtmpHevcPacker packer;
  const ByteVec a = s::AnnexB({s::HevcVps(), s::HevcSps()});
  const ByteVec b = s::AnnexB({s::HevcPps()});
  // Sets from earlier calls are kept, so VPS and SPS from one frame and a PPS from the next
  // complete the configuration.
  EXPECT_FALSE(packer.TakeConfiguration(a.data(), a.size()));
  EXPECT_TRUE(packer.TakeConfiguration(b.data(), b.size()));
  EXPECT_EQ(packer.FourCc(), kRtmpFourCcHevc);
  EXPECT_TRUE(packer.IsEnhanced());
}

}  // namespace
