// How the AAC sequence header describes the host's audio, against the
// scripted server: the classic format call means AAC-LC, the extended one
// takes the object type and the AudioSpecificConfig bytes, the first ADTS
// header decides for ADTS input, and a later ADTS header that disagrees with
// it is refused.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "support/RtmpClientFixture.h"

namespace tvktest {
namespace {

TVK_RTMP_AUDIO_FORMAT Format(int rate, int channels, int objectType, const Bytes& config) {
  TVK_RTMP_AUDIO_FORMAT f;
  std::memset(&f, 0, sizeof f);
  f.cbSize = sizeof f;
  f.sampleRate = rate;
  f.channels = channels;
  f.objectType = objectType;
  f.configLength = static_cast<unsigned>(config.size());
  if (!config.empty()) std::memcpy(f.config, config.data(), config.size());
  return f;
}

class RtmpAudioFormat : public RtmpScriptedTest {
 protected:
  // The audio sequence headers and frames of a session, in order.
  std::vector<RtmpMessage> AudioMessages(int session) {
    std::vector<RtmpMessage> out;
    for (const RtmpMessage& m : server_.Record(session).messages)
      if (m.type == kRtmpAudio) out.push_back(m);
    return out;
  }
  bool WaitForAudioFrames(int session, int count) {
    return server_.WaitFor(
        [=](const std::vector<RtmpScriptServer::SessionRecord>& r) {
          int n = 0;
          for (const RtmpMessage& m : r[session].messages) n += IsAudioFrame(m);
          return n >= count;
        },
        kStepWait);
  }
};

TEST_F(RtmpAudioFormat, ExtendedCallTakesObjectTypeAndConfigurationBytes) {
  struct Case {
    const char* what;
    TVK_RTMP_AUDIO_FORMAT format;
    Bytes header;
    double metaRate;
  };
  const Case cases[] = {
      {"LC by rate and channels", Format(44100, 1, 0, {}), {0xAE, 0x00, 0x12, 0x08}, 44100},
      {"AAC Main by rate and channels", Format(48000, 2, 1, {}), {0xAF, 0x00, 0x09, 0x90}, 48000},
      {"HE-AAC bytes, rate and channels from them", Format(0, 0, 5, {0x2B, 0x92, 0x08, 0x00}),
       {0xAB, 0x00, 0x2B, 0x92, 0x08, 0x00}, 22050},
      {"LC bytes with an explicit rate", Format(0, 2, 2, {0x17, 0x80, 0x49, 0xD4, 0x10}),
       {0xAF, 0x00, 0x17, 0x80, 0x49, 0xD4, 0x10}, 37800},
  };
  int session = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    void* h = CreateClient("live/cam1");
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(TVK_SetRTMPAudioFormatEx(h, &c.format), 1);
    RtmpMessage header, meta;
    ASSERT_TRUE(server_.WaitForMessage(
        session, [](const RtmpMessage& m) { return m.type == kRtmpAudio; }, kStepWait, &header));
    EXPECT_EQ(header.body, c.header);
    ASSERT_TRUE(server_.WaitForMessage(
        session, [](const RtmpMessage& m) { return m.type == kRtmpData; }, kStepWait, &meta));
    EXPECT_EQ(meta.Values().at(2).Find("audiosamplerate")->number, c.metaRate);
    client_.reset();
    ++session;
  }
}

TEST_F(RtmpAudioFormat, ExtendedCallRefusesRecordsItCannotUse) {
  void* h = CreateClient("live/cam1");
  ASSERT_NE(h, nullptr);
  TVK_RTMP_AUDIO_FORMAT tooLong = Format(48000, 2, 2, {0x11, 0x90});
  tooLong.configLength = 65;
  TVK_RTMP_AUDIO_FORMAT noSize = Format(48000, 2, 2, {});
  noSize.cbSize = 2;
  const TVK_RTMP_AUDIO_FORMAT bad[] = {
      Format(0, 0, 2, {0x2B, 0x92}),     // HE-AAC bytes said to be LC
      Format(0, 0, 2, {0x11}),           // cut short
      Format(0, 0, 2, {0x16, 0x90}),     // a reserved rate index
      Format(0, 2, 0, {}),               // neither bytes nor a rate
      Format(-1, 2, 0, {}),
      tooLong,
      noSize,
  };
  for (const TVK_RTMP_AUDIO_FORMAT& f : bad) EXPECT_EQ(TVK_SetRTMPAudioFormatEx(h, &f), 0);
  EXPECT_EQ(TVK_SetRTMPAudioFormatEx(h, nullptr), 0);
  const TVK_RTMP_AUDIO_FORMAT good = Format(48000, 2, 0, {});
  EXPECT_EQ(TVK_SetRTMPAudioFormatEx(nullptr, &good), 0);
  // A record from an older, shorter header: the fields it has are read.
  TVK_RTMP_AUDIO_FORMAT older = Format(32000, 6, 0, {});
  older.cbSize = 20;  // up to objectType
  EXPECT_EQ(TVK_SetRTMPAudioFormatEx(h, &older), 1);
  RtmpMessage header;
  ASSERT_TRUE(server_.WaitForMessage(
      0, [](const RtmpMessage& m) { return m.type == kRtmpAudio; }, kStepWait, &header));
  EXPECT_EQ(header.body, Bytes({0xAE, 0x00, 0x12, 0xB0}));
}

// ADTS input: the first header decides the configuration, and when it is not
// what the format call said, a new sequence header goes out in front of the
// first frame. A later header that disagrees with the first is refused (0,
// counted) and its frame never sent.
TEST_F(RtmpAudioFormat, FirstAdtsHeaderDecidesAndDisagreeingOnesAreRefused) {
  void* h = CreateClient("live/cam1");
  ASSERT_NE(h, nullptr);
  ConfigureAudioVideo(h);  // says 48 kHz stereo
  ASSERT_TRUE(StartPublishing(h));
  const int k22050 = 7, k48000 = 3;
  EXPECT_EQ(WriteAudio(h, SyntheticAdtsFrame(0, 50, k22050, 1)), 1);
  EXPECT_EQ(WriteAudio(h, SyntheticAdtsFrame(1, 50, k48000, 1)), 0);  // another rate
  EXPECT_EQ(WriteAudio(h, SyntheticAdtsFrame(2, 50, k22050, 2)), 0);  // another layout
  EXPECT_EQ(WriteAudio(h, SyntheticAdtsFrame(3, 50, k22050, 1)), 1);
  ASSERT_TRUE(WaitForAudioFrames(0, 2));
  const std::vector<RtmpMessage> audio = AudioMessages(0);
  ASSERT_EQ(audio.size(), 4u);
  EXPECT_EQ(audio[0].body, Bytes({0xAF, 0x00, 0x11, 0x90}));  // from the format call
  EXPECT_EQ(audio[1].body, Bytes({0xAF, 0x00, 0x13, 0x88}));  // from the first ADTS header
  const Bytes first = SyntheticAdtsFrame(0, 50, k22050, 1);
  EXPECT_EQ(audio[2].body[1], 1);
  EXPECT_EQ(Bytes(audio[2].body.begin() + 2, audio[2].body.end()),
            Bytes(first.begin() + 7, first.end()));
  EXPECT_EQ(audio[3].body[2], SyntheticAdtsFrame(3, 50, k22050, 1)[7]);
  TVK_RTMP_STATS s;
  std::memset(&s, 0, sizeof s);
  s.cbSize = sizeof s;
  ASSERT_EQ(TVK_GetRTMPStats(h, &s), 1);
  EXPECT_EQ(s.framesRefused, 2u);
  EXPECT_EQ(s.audioFramesAccepted, 2u);
}

}  // namespace
}  // namespace tvktest
