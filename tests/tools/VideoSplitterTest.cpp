// The video input's codecs: the codec found from a file's first bytes, HEVC
// access units and AV1 temporal units (IVF and OBU streams) split through a
// small window in small reads as the whole file split at once, their key
// frames and parameter sets, and the files that are not what they claim.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ByteWindow.h"
#include "support/ChunkReader.h"
#include "StreamBuilder.h"
#include "VideoSplitter.h"
#include "support/VideoSamples.h"

using tvkcast::AccessUnit;
using tvkcast::CByteWindow;
using tvkcast::CVideoSplitter;
using tvkcast::SplitStep;
using tvkcast::VideoCodec;
using tvktest::ChunkReader;
namespace s = tvktest::samples;
using Bytes = std::vector<uint8_t>;

namespace {

// Bytes matching neither HEVC nor AV1, including no bytes at all, fall back to kH264 rather than
// kAuto. For names, "h265" is a synonym of "hevc" and the match is case-sensitive, so "AV1" fails.
TEST(VideoCodec, FoundFromTheFirstBytesOrNamed) {
  struct Case {
    const char* what;
    Bytes bytes;
    VideoCodec codec;
  };
  const Case cases[] = {
      {"IVF", {'D', 'K', 'I', 'F', 0, 0, 32, 0, 'A', 'V', '0', '1'}, VideoCodec::kAv1},
      {"OBU stream", s::Cat({s::Av1TemporalDelimiter(), s::Av1SequenceHeader()}), VideoCodec::kAv1},
      {"HEVC, VPS first", s::AnnexB({s::HevcVps(), s::HevcSps()}), VideoCodec::kHevc},
      {"HEVC, delimiter first", s::AnnexB({s::HevcAud(), s::HevcVps()}), VideoCodec::kHevc},
      {"HEVC, SEI before the VPS", s::AnnexB({{0x4E, 0x01, 0x05, 0x80}, s::HevcVps()}),
       VideoCodec::kHevc},
      {"H.264, SPS first", s::AnnexB({{0x67, 0x64, 0x00, 0x28}, {0x68, 0xEE}}), VideoCodec::kH264},
      {"H.264, delimiter first", s::AnnexB({{0x09, 0xF0}, {0x67, 0x42}}), VideoCodec::kH264},
      {"neither", {0x47, 0x40, 0x00, 0x10}, VideoCodec::kH264},
      {"nothing", {}, VideoCodec::kH264},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tvkcast::DetectVideoCodec(c.bytes.data(), c.bytes.size()), c.codec) << c.what;
  }
  struct Name {
    const char* text;
    bool ok;
    VideoCodec codec;
  };
  for (const Name& n : {Name{"h264", true, VideoCodec::kH264}, Name{"hevc", true, VideoCodec::kHevc},
                        Name{"h265", true, VideoCodec::kHevc}, Name{"av1", true, VideoCodec::kAv1},
                        Name{"AV1", false, VideoCodec::kAuto}, Name{"vp9", false, VideoCodec::kAuto}}) {
    // Starts at kAuto so that a success has to overwrite it; on failure the value is not checked.
    VideoCodec codec = VideoCodec::kAuto;
    EXPECT_EQ(tvkcast::ParseCodecName(n.text, codec), n.ok) << n.text;
    if (n.ok) {
      EXPECT_EQ(codec, n.codec) << n.text;
    }
  }
}

// Only the parts of an AccessUnit the tests compare; operator== lets EXPECT_EQ compare whole
// vectors of them.
struct Unit {
  size_t offset, length;
  bool key, parameterSets;
  bool operator==(const Unit& o) const {
    return offset == o.offset && length == o.length && key == o.key &&
           parameterSets == o.parameterSets;
  }
};

// Splits the bytes through a window fed `step` bytes per read, each unit
// released once found, as the sender does; checks each unit's bytes.
std::vector<Unit> SplitThrough(const Bytes& bytes, size_t step, size_t capacity, VideoCodec asked,
                               CVideoSplitter& splitter, std::string* error) {
  // The reader hands out at most step bytes per read, and the window holds at most capacity bytes,
  // so units arrive in pieces.
  ChunkReader reader(bytes, step);
  CByteWindow window;
  window.Attach(&reader, capacity);
  // The codec is set before Start, which works with it: kAuto leaves the choice to the splitter,
  // any other value forces it.
  splitter.SetCodec(asked);
  std::vector<Unit> units;
  // A failed Start returns no units and leaves its message in error.
  if (!splitter.Start(window, *error)) return units;
  AccessUnit unit{};
  SplitStep result;
  while ((result = splitter.NextUnit(unit, *error)) == SplitStep::kUnit) {
    // Offsets are positions in the whole file, not in the window, so they index the original bytes
    // directly and the window must give back the same bytes there.
    EXPECT_TRUE(std::equal(bytes.begin() + static_cast<long>(unit.offset),
                           bytes.begin() + static_cast<long>(unit.offset + unit.length),
                           window.Pointer(unit.offset)));
    units.push_back({unit.offset, unit.length, unit.keyFrame, unit.hasParameterSets});
    // Releasing up to the unit's end frees window space; with a 16-byte capacity the later units
    // could not be read otherwise.
    window.Release(unit.offset + unit.length);
  }
  // A normal end clears the error, so callers can expect ""; any other step leaves the splitter's
  // message.
  if (result == SplitStep::kEnd) error->clear();
  return units;
}

// Pairs of bytes per read and window capacity, from one byte at a time through a 16-byte window to
// the whole file in one read.
const std::pair<size_t, size_t> kReads[] = {{1, 16}, {5, 24}, {64, 64}, {1 << 20, 1 << 16}};

// HEVC: a picture of two slice segments, leading pictures, a CRA, and the
// prefix SEI and delimiters that open an access unit.
TEST(VideoSplitter, HevcAccessUnitsThroughAWindow) {
  // Because its flag is 0 this slice continues the picture before it, so it must stay inside that
  // frame's unit.
  const Bytes secondSegment = {0x02, 0x01, 0x40, 0x11};  // first_slice_segment_in_pic_flag 0
  const Bytes sei = {0x4E, 0x01, 0x05, 0x02, 0xAA, 0x80};
  struct Frame {
    std::vector<Bytes> nals;
    bool key, parameterSets;
  };
  const Frame frames[] = {
      {{s::HevcAud(), s::HevcVps(), s::HevcSps(), s::HevcPps(), sei, s::HevcIdrSlice()}, true, true},
      {{s::HevcTrailSlice(), secondSegment}, false, false},
      {{sei, s::HevcTrailSlice()}, false, false},
      {{s::HevcAud(), s::HevcCraSlice()}, true, false},
      {{s::HevcRaslSlice()}, false, false},
      {{s::HevcVps(), s::HevcSps(), s::HevcPps(), s::HevcIdrSlice(), secondSegment}, true, true},
  };
  Bytes bytes;
  std::vector<Unit> expected;
  // Each frame's expected unit runs from where its first NAL starts to the end of its last;
  // AppendNal's third argument alternates between 4 and 3 from frame to frame.
  for (size_t i = 0; i < sizeof frames / sizeof frames[0]; ++i) {
    const size_t at = bytes.size();
    for (const Bytes& nal : frames[i].nals) tvktest::AppendNal(bytes, nal, i % 2 == 0 ? 4 : 3);
    expected.push_back({at, bytes.size() - at, frames[i].key, frames[i].parameterSets});
  }
  for (const auto& r : kReads) {
    SCOPED_TRACE(r.first);
    // Detecting the codec and naming it must give exactly the same units.
    for (VideoCodec asked : {VideoCodec::kAuto, VideoCodec::kHevc}) {
      CVideoSplitter splitter;
      std::string error;
      EXPECT_EQ(SplitThrough(bytes, r.first, r.second, asked, splitter, &error), expected);
      EXPECT_EQ(error, "");
      EXPECT_EQ(splitter.Codec(), VideoCodec::kHevc);
      // The SPS kept by the splitter is the sample NAL as written.
      EXPECT_EQ(splitter.Sps(), s::HevcSps());
    }
  }
  // Read as H.264 (forced), the same bytes are no H.264 stream.
  CVideoSplitter splitter;
  std::string error;
  // Forced to H.264, the splitter yields no unit and says why.
  EXPECT_TRUE(SplitThrough(bytes, 64, 64, VideoCodec::kH264, splitter, &error).empty());
  EXPECT_NE(error.find("not an H.264 stream"), std::string::npos) << error;
}

// AV1 as IVF (units are the frames behind their headers) and as an OBU
// stream (units run from one temporal delimiter to the next).
TEST(VideoSplitter, Av1TemporalUnitsOfIvfAndObuStreams) {
  // The second unit holds only a hidden key frame and an inter frame, so it does not count as a
  // key; only units with a sequence header count as having parameter sets.
  const std::vector<Bytes> units = {
      s::Cat({s::Av1TemporalDelimiter(), s::Av1SequenceHeader(), s::Av1KeyFrame()}),
      s::Cat({s::Av1TemporalDelimiter(), s::Av1HiddenKeyFrame(), s::Av1InterFrame()}),
      s::Cat({s::Av1TemporalDelimiter(), s::Av1InterFrame()}),
      s::Cat({s::Av1TemporalDelimiter(), s::Av1SequenceHeader(), s::Av1KeyFrame(), s::Av1InterFrame()}),
  };
  const bool keys[] = {true, false, false, true};
  const bool sequenceHeaders[] = {true, false, false, true};
  Bytes ivf = {'D', 'K', 'I', 'F', 0, 0, 32, 0, 'A', 'V', '0', '1', 0x40, 1, 0xF0, 0,
               50, 0, 0, 0, 2, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0};  // 50/2: 25 fps
  Bytes obu;
  std::vector<Unit> ivfUnits, obuUnits;
  for (size_t i = 0; i < units.size(); ++i) {
    // Each IVF frame gets a 12-byte header: the size in its first four bytes, low byte first (only
    // two are filled, enough for these small units), then i.
    const uint32_t n = static_cast<uint32_t>(units[i].size());
    const Bytes header = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), 0, 0,
                          static_cast<uint8_t>(i), 0, 0, 0, 0, 0, 0, 0};
    ivf.insert(ivf.end(), header.begin(), header.end());
    // The unit starts after its 12-byte frame header, so the header is never part of it.
    ivfUnits.push_back({ivf.size(), units[i].size(), keys[i], sequenceHeaders[i]});
    ivf.insert(ivf.end(), units[i].begin(), units[i].end());
    // In the OBU stream the units lie back to back from offset 0.
    obuUnits.push_back({obu.size(), units[i].size(), keys[i], sequenceHeaders[i]});
    obu.insert(obu.end(), units[i].begin(), units[i].end());
  }
  for (const auto& r : kReads) {
    SCOPED_TRACE(r.first);
    CVideoSplitter fromIvf, fromObu;
    std::string error;
    EXPECT_EQ(SplitThrough(ivf, r.first, r.second, VideoCodec::kAuto, fromIvf, &error), ivfUnits);
    EXPECT_EQ(error, "");
    EXPECT_EQ(fromIvf.Codec(), VideoCodec::kAv1);
    EXPECT_DOUBLE_EQ(fromIvf.FrameRate(), 25.0);
    const Bytes sequenceObu = s::Av1SequenceHeader();
    // The kept sequence header is the sample OBU without its first two bytes.
    EXPECT_EQ(fromIvf.SequenceHeader(), Bytes(sequenceObu.begin() + 2, sequenceObu.end()));
    EXPECT_EQ(SplitThrough(obu, r.first, r.second, VideoCodec::kAv1, fromObu, &error), obuUnits);
    EXPECT_EQ(error, "");
    // A bare OBU stream has no frame rate, so it reads as 0.
    EXPECT_EQ(fromObu.FrameRate(), 0.0);
  }
  // A file cut inside its last unit: the units before it, the rest left out.
  for (const Bytes* whole : {&ivf, &obu}) {
    Bytes cut(whole->begin(), whole->end() - 3);
    CVideoSplitter splitter;
    std::string error;
    const std::vector<Unit> got = SplitThrough(cut, 7, 16, VideoCodec::kAv1, splitter, &error);
    EXPECT_EQ(got.size(), units.size() - 1);
    EXPECT_EQ(error, "");
    // For the OBU stream, the dropped tail is the last unit less the 3 bytes cut; IVF also drops
    // that frame's 12-byte header, e.g. a 40-byte last unit gives 37 or 49.
    EXPECT_EQ(splitter.DroppedTailBytes(), units.back().size() - 3 + (whole == &ivf ? 12 : 0));
  }
}

TEST(VideoSplitter, Av1FilesThatAreNot) {
  const Bytes vp9Ivf = {'D', 'K', 'I', 'F', 0, 0, 32, 0, 'V', 'P', '9', '0', 0, 0, 0, 0,
                        25, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  Bytes notObus = {'D', 'K', 'I', 'F', 0, 0, 32, 0, 'A', 'V', '0', '1', 0, 0, 0, 0,
                   25, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // Shaped like an IVF frame header giving 3 bytes, then 3 bytes whose first has the top bit set.
  const Bytes garbage = {3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x01, 0x02};  // forbidden bit
  notObus.insert(notObus.end(), garbage.begin(), garbage.end());
  Bytes unsized = s::Av1TemporalDelimiter();
  unsized.insert(unsized.end(), {0x30, 0x10, 0x20});  // a frame OBU without its size field
  struct Case {
    const char* what;
    Bytes bytes;
    const char* error;
  };
  const Case cases[] = {
      {"an IVF file of VP9", vp9Ivf, "another codec than AV1"},
      {"an IVF frame that is no OBUs", notObus, "not AV1 OBUs"},
      {"an OBU without its size", unsized, "no AV1 OBU"},
      {"no temporal delimiter first", s::Av1SequenceHeader(), "neither an IVF file nor"},
      {"an empty OBU stream", {0x12, 0x00}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CVideoSplitter splitter;
    std::string error;
    const std::vector<Unit> got = SplitThrough(c.bytes, 4, 16, VideoCodec::kAv1, splitter, &error);
    // An empty phrase marks the one case expected to split rather than fail.
    if (c.error[0] == '\0') {
      EXPECT_EQ(got.size(), 1u);  // a delimiter alone is a temporal unit the library will refuse
    } else {
      EXPECT_TRUE(got.empty());
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
  }
}

}  // namespace
