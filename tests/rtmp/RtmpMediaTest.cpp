#include "rtmp/RtmpMedia.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "RtmpBytes.h"
#include "rtmp/Amf0.h"

namespace {

RtmpConnectParams Blank() {
  RtmpConnectParams p;
  std::memset(&p, 0, sizeof p);
  return p;
}

TEST(RtmpMedia, AudioTagByteAndAacConfiguration) {
  struct Case {
    int sampleRate;
    int channels;
    int tag;
    int config3;
    int config4;
  };
  const Case cases[] = {
      {48000, 2, 0xAF, 0x09, 0x90}, {44100, 2, 0xAF, 0x0A, 0x10}, {22050, 1, 0xAA, 0x0B, 0x88},
      {11025, 2, 0xA7, 0x0D, 0x10}, {48000, 1, 0xAE, 0x09, 0x88}, {44100, 1, 0xAE, 0x0A, 0x08},
      {5512, 1, 0xA2, 0x0F, 0x88},  {5513, 2, 0xA3, 0x0F, 0x90},  {48000, 3, 0xAE, 0x09, 0x88},
      {32000, 2, 0xAF, 0x0F, 0x90},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sampleRate << " Hz, " << c.channels << " ch");
    RtmpConnectParams p = Blank();
    p.sampleRate = c.sampleRate;
    p.channels = c.channels;
    p.audioTagHeader = RtmpAudioTagHeader(c.sampleRate, c.channels);
    EXPECT_EQ(p.audioTagHeader, c.tag);
    char header[kRtmpAacHeaderSize];
    BuildAacSequenceHeader(p, header);
    EXPECT_EQ(Hex(std::string(header, 4)), Hex(Bytes({c.tag, 0x00, c.config3, c.config4})));
  }
}

TEST(RtmpMedia, AvcSequenceHeader) {
  RtmpConnectParams p = Blank();
  char out[kRtmpAvcHeaderSize];
  EXPECT_EQ(BuildAvcSequenceHeader(p, out), 0);
  const std::string sps = Bytes({0x67, 0x64, 0x00, 0x28, 0xAC, 0xD9});
  const std::string pps = Bytes({0x68, 0xEE, 0x3C, 0x80});
  std::memcpy(p.sps, sps.data(), sps.size());
  p.spsLength = static_cast<int32_t>(sps.size());
  EXPECT_EQ(BuildAvcSequenceHeader(p, out), 0);  // no PPS yet
  std::memcpy(p.pps, pps.data(), pps.size());
  p.ppsLength = static_cast<int32_t>(pps.size());
  const int n = BuildAvcSequenceHeader(p, out);
  ASSERT_EQ(n, 16 + 6 + 4);
  EXPECT_EQ(Hex(std::string(out, static_cast<size_t>(n))),
            Hex(Bytes({0x17, 0, 0, 0, 0, 1, 0x64, 0x00, 0x28, 0xFF, 0xE1, 0, 6}) + sps +
                Bytes({1, 0, 4}) + pps));
  // The largest parameter sets the record holds still fit.
  p.spsLength = p.ppsLength = kRtmpParameterSetSize;
  EXPECT_EQ(BuildAvcSequenceHeader(p, out), kRtmpAvcHeaderSize);
}

std::string Meta(const RtmpConnectParams& p) {
  char out[kRtmpMetaDataSize];
  return std::string(out, static_cast<size_t>(BuildMetaDataBody(p, out)));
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
  audioOnly.channels = 3;  // mono tag byte elsewhere, but stereo in the metadata
  EXPECT_EQ(Hex(Meta(audioOnly)),
            Hex(AmfStr("@setDataFrame") + AmfStr("onMetaData") + Bytes({0x03}) +
                AmfName("audiosamplerate") + AmfNum(44100) + AmfName("audiochannels") + AmfNum(3) +
                AmfName("audiocodecid") + AmfStr("aac") + AmfName("stereo") + Bytes({1, 1}) +
                Bytes({0, 0, 9})));
}

TEST(RtmpMedia, FrameRateFromTheFrameDuration) {
  struct Case {
    int frameDuration;
    double rate;
  };
  for (const Case& c :
       {Case{333333, 30.0}, Case{333667, 29.97}, Case{400000, 25.0}, Case{0, 0.0}}) {
    RtmpConnectParams p = Blank();
    p.hasVideo = 1;
    p.frameDuration = c.frameDuration;
    const std::string meta = Meta(p);
    const size_t at = meta.find(AmfName("framerate"));
    ASSERT_NE(at, std::string::npos);
    EXPECT_DOUBLE_EQ(GetAmfNumber(meta.data() + at + 11 + 1), c.rate) << c.frameDuration;
  }
}

TEST(RtmpMedia, ParameterSetsAreFoundBehindThreeAndFourByteStartCodes) {
  const std::string sps = Bytes({0x67, 0x64, 0x00, 0x28, 0xAC});
  const std::string pps = Bytes({0x68, 0xEE, 0x3C, 0x80});
  const std::string idr = Bytes({0x65, 0x88, 0x84, 0x00, 0x21});
  struct Case {
    const char* what;
    std::string buffer;
    int found;
  };
  const Case cases[] = {
      {"four-byte start codes",
       Bytes({0, 0, 0, 1}) + sps + Bytes({0, 0, 0, 1}) + pps + Bytes({0, 0, 0, 1}) + idr, 1},
      {"three-byte start codes", Bytes({0, 0, 1}) + sps + Bytes({0, 0, 1}) + pps, 1},
      {"AUD first", Bytes({0, 0, 0, 1, 0x09, 0xF0, 0, 0, 0, 1}) + sps + Bytes({0, 0, 1}) + pps, 1},
      {"no PPS", Bytes({0, 0, 0, 1}) + sps + Bytes({0, 0, 0, 1}) + idr, 0},
      {"no start code", Bytes({1, 2, 3, 4, 5, 6}), 0},
      {"start code at the very end", Bytes({0x11, 0, 0, 1}), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RtmpConnectParams p = Blank();
    const std::vector<unsigned char> buf(c.buffer.begin(), c.buffer.end());
    ASSERT_EQ(FindParameterSets(buf.data(), static_cast<int>(buf.size()), &p), c.found);
    if (!c.found) continue;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(p.sps), static_cast<size_t>(p.spsLength)), sps);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(p.pps), static_cast<size_t>(p.ppsLength)), pps);
  }
}

TEST(RtmpMedia, DeltasSpreadTheRounding) {
  std::vector<uint32_t> video;
  for (int n = 0; n < 6; ++n) video.push_back(RtmpVideoDelta(333333, n));
  EXPECT_EQ(video, (std::vector<uint32_t>{33, 33, 33, 33, 34, 33}));
  std::vector<uint32_t> audio;
  for (int m = 0; m < 6; ++m) audio.push_back(RtmpAudioDelta(1024, 48000, m));
  EXPECT_EQ(audio, (std::vector<uint32_t>{21, 21, 21, 22, 21, 21}));
  // Over a long run the sum equals the media time, truncated.
  uint64_t sum = 0;
  for (int n = 0; n < 90000; ++n) sum += RtmpVideoDelta(333667, n);
  EXPECT_EQ(sum, 333667ull * 89999 / 10000 + 33);
  EXPECT_EQ(RtmpAudioDelta(1024, 0, 5), 0u);
}

TEST(RtmpMedia, VideoPrefixAndAdtsDetection) {
  char prefix[kRtmpVideoPrefixSize];
  BuildVideoPrefix(1, 0x012345, prefix);
  EXPECT_EQ(Hex(std::string(prefix, 9)), Hex(Bytes({0x17, 1, 0, 0, 0, 0x00, 0x01, 0x23, 0x45})));
  BuildVideoPrefix(0, 10, prefix);
  EXPECT_EQ(static_cast<unsigned char>(prefix[0]), 0x27);

  struct Case {
    std::string frame;
    int skip;
  };
  const Case cases[] = {
      {Bytes({0xFF, 0xF1, 0x50, 0x80, 0x2E, 0x7F, 0xFC, 0x21}), 7},
      {Bytes({0xFF, 0xF9, 0, 0, 0, 0, 0}), 7},
      {Bytes({0xFF, 0xE1, 0, 0, 0, 0, 0, 0}), 0},
      {Bytes({0x21, 0x10, 0x04}), 0},
      {Bytes({0xFF}), 0},
      {Bytes({0xFF, 0xF1, 0x50}), -1},
      {"", 0},
  };
  for (const Case& c : cases) {
    const std::vector<unsigned char> buf(c.frame.begin(), c.frame.end());
    EXPECT_EQ(AdtsHeaderLength(buf.data(), static_cast<int>(buf.size())), c.skip) << Hex(c.frame);
  }
}

}  // namespace
