/*
 * Tests the free media helpers: the FLV audio tag byte chosen from rate and channels, the
 * onMetaData body built from the connect parameters, and the per-frame timestamp deltas. Each body
 * is compared as hex against one assembled from the AMF0 builders, so any change in property order
 * or encoding shows up as a byte mismatch.
 */
#include "rtmp/RtmpMedia.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "RtmpBytes.h"
#include "rtmp/Amf0.h"
#include "rtmp/RtmpVideoPacker.h"

namespace {

// Zeroing every field leaves each optional property unset, so each test adds only the fields it
// checks.
RtmpConnectParams Blank() {
  RtmpConnectParams p;
  std::memset(&p, 0, sizeof p);
  return p;
}

// The FLV tag byte: AAC, the rate code of the four FLV rates (44 kHz for the
// rest), 16-bit, and the stereo bit for exactly two channels.
TEST(RtmpMedia, AudioTagByte) {
  struct Case {
    int sampleRate;
    int channels;
    int tag;
  };
  // 48000 and 32000 get the same rate code as 44100, and three or six channels clear the stereo
  // bit just as one channel does.
  const Case cases[] = {{48000, 2, 0xAF}, {44100, 2, 0xAF}, {22050, 1, 0xAA}, {11025, 2, 0xA7},
                        {48000, 1, 0xAE}, {5512, 1, 0xA2},  {5513, 2, 0xA3},  {48000, 3, 0xAE},
                        {32000, 2, 0xAF}, {32000, 6, 0xAE}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sampleRate << " Hz, " << c.channels << " ch");
    EXPECT_EQ(RtmpAudioTagHeader(c.sampleRate, c.channels), c.tag);
  }
}

std::string Meta(const RtmpConnectParams& p) {
  char out[kRtmpMetaDataSize];
  // The returned length trims the fixed-size buffer to the bytes actually written; AVC without the
  // enhanced flag is the case that emits avclevel and the "avc1" name.
  return std::string(out, static_cast<size_t>(BuildMetaDataBody(p, kRtmpFourCcAvc, false, out)));
}

TEST(RtmpMedia, MetaDataPropertiesInOrder) {
  RtmpConnectParams p = Blank();
  CopyRtmpText(p.streamName, "cam1");
  CopyRtmpText(p.title, "Title");
  CopyRtmpText(p.author, "Author");
  p.hasVideo = 1;
  p.width = 640;
  p.height = 360;
  p.frameDuration = 400000;
  p.keyFrameInterval = 50;
  p.hasAudio = 1;
  p.sampleRate = 48000;
  p.channels = 2;
  // The property order is fixed, and the body ends with AMF0's object end of 0, 0, 9. The
  // framerate of 25 comes from a frameDuration of 400000 in 100 ns units, 10,000,000 / 400,000.
  const std::string expected =
      AmfStr("@setDataFrame") + AmfStr("onMetaData") + Bytes({0x03}) + AmfName("keywords") +
      AmfStr("trevolin rtmp live stream") + AmfName("copyright") + AmfStr("") + AmfName("author") +
      AmfStr("Author") + AmfName("title") + AmfStr("Title") + AmfName("videokeyframe_frequency") +
      AmfNum(50) + AmfName("avclevel") + AmfNum(31) + AmfName("width") + AmfNum(640) +
      AmfName("videocodecid") + AmfStr("avc1") + AmfName("height") + AmfNum(360) +
      AmfName("framerate") + AmfNum(25) + AmfName("audiosamplerate") + AmfNum(48000) +
      AmfName("audiochannels") + AmfNum(2) + AmfName("audiocodecid") + AmfStr("aac") +
      AmfName("stereo") + Bytes({0x01, 0x01}) + Bytes({0, 0, 9});
  EXPECT_EQ(Hex(Meta(p)), Hex(expected));

  // No stream name: none of keywords, copyright, author, title. Audio only.
  RtmpConnectParams audioOnly = Blank();
  audioOnly.hasAudio = 1;
  audioOnly.sampleRate = 44100;
  // Three channels still write stereo as true here, while the tag byte test above gives three
  // channels the mono bit.
  audioOnly.channels = 3;  // mono tag byte elsewhere, but stereo in the metadata
  EXPECT_EQ(Hex(Meta(audioOnly)),
            Hex(AmfStr("@setDataFrame") + AmfStr("onMetaData") + Bytes({0x03}) +
                AmfName("audiosamplerate") + AmfNum(44100) + AmfName("audiochannels") + AmfNum(3) +
                AmfName("audiocodecid") + AmfStr("aac") + AmfName("stereo") + Bytes({1, 1}) +
                Bytes({0, 0, 9})));
}

// Enhanced RTMP codecs are named by the FourCC's value as a number, and the
// H.264 level is left out; everything else stays in its place.
TEST(RtmpMedia, EnhancedCodecsInTheMetaData) {
  RtmpConnectParams p = Blank();
  p.hasVideo = 1;
  p.width = 1920;
  p.height = 1080;
  p.frameDuration = 166667;
  p.keyFrameInterval = 120;
  struct Case {
    uint32_t fourCc;
    double number;
  };
  for (const Case& c : {Case{kRtmpFourCcHevc, 1752589105.0}, Case{kRtmpFourCcAv1, 1635135537.0}}) {
    char out[kRtmpMetaDataSize];
    const std::string meta(out, static_cast<size_t>(BuildMetaDataBody(p, c.fourCc, true, out)));
    EXPECT_EQ(Hex(meta), Hex(AmfStr("@setDataFrame") + AmfStr("onMetaData") + Bytes({0x03}) +
                             AmfName("videokeyframe_frequency") + AmfNum(120) + AmfName("width") +
                             AmfNum(1920) + AmfName("videocodecid") + AmfNum(c.number) +
                             AmfName("height") + AmfNum(1080) + AmfName("framerate") +
                             AmfNum(59.99) + Bytes({0, 0, 9})));
  }
}

TEST(RtmpMedia, FrameRateFromTheFrameDuration) {
  struct Case {
    int frameDuration;
    double rate;
  };
  // A zero duration yields a framerate of 0 rather than a division by zero.
  for (const Case& c :
       {Case{333333, 30.0}, Case{333667, 29.97}, Case{400000, 25.0}, Case{0, 0.0}}) {
    RtmpConnectParams p = Blank();
    p.hasVideo = 1;
    p.frameDuration = c.frameDuration;
    const std::string meta = Meta(p);
    const size_t at = meta.find(AmfName("framerate"));
    ASSERT_NE(at, std::string::npos);
    // The 11 bytes skip the name's 2-byte length and its 9 characters, and the 1 skips the number
    // marker, leaving the 8-byte double.
    EXPECT_DOUBLE_EQ(GetAmfNumber(meta.data() + at + 11 + 1), c.rate) << c.frameDuration;
  }
}

TEST(RtmpMedia, DeltasSpreadTheRounding) {
  std::vector<uint32_t> video;
  // Each delta is the truncated time of frame n minus that of frame n-1, with frame 0 getting one
  // whole step. Frame 4 gets floor(1,333,332 / 10,000) - floor(999,999 / 10,000), which is 133 -
  // 99 = 34.
  for (int n = 0; n < 6; ++n) video.push_back(RtmpVideoDelta(333333, n));
  EXPECT_EQ(video, (std::vector<uint32_t>{33, 33, 33, 33, 34, 33}));
  std::vector<uint32_t> audio;
  for (int m = 0; m < 6; ++m) audio.push_back(RtmpAudioDelta(1024, 48000, m));
  // The same holds for audio: floor(3 × 1024000 / 48000) - floor(2 × 1024000 / 48000) is 64 - 42 =
  // 22.
  EXPECT_EQ(audio, (std::vector<uint32_t>{21, 21, 21, 22, 21, 21}));
  // Over a long run the sum equals the media time, truncated.
  uint64_t sum = 0;
  for (int n = 0; n < 90000; ++n) sum += RtmpVideoDelta(333667, n);
  // The deltas telescope: the truncated time of frame 89999 plus the first frame's 33 ms.
  EXPECT_EQ(sum, 333667ull * 89999 / 10000 + 33);
  // A zero sample rate gives a delta of 0 rather than dividing by it.
  EXPECT_EQ(RtmpAudioDelta(1024, 0, 5), 0u);
}

}  // namespace
