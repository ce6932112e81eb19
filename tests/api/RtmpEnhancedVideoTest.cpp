// HEVC and AV1 over Enhanced RTMP against the scripted server, through the
// public header only: the video-format call with its codec, what connect and
// the metadata say, the SequenceStart with the codec's configuration record,
// the coded frames with their times and key flags (the bitstream's), a new
// SequenceStart when the parameters change, and a server that refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "support/RtmpClientFixture.h"
#include "support/VideoSamples.h"
#include "tavik_c.h"

namespace tvktest {
namespace {

namespace s = samples;
using Records = std::vector<RtmpScriptServer::SessionRecord>;

TVK_RTMP_VIDEO_FORMAT VideoFormat(int codec) {
  TVK_RTMP_VIDEO_FORMAT f;
  std::memset(&f, 0, sizeof f);
  f.cbSize = sizeof f;
  f.codec = codec;
  f.width = 320;
  f.height = 240;
  f.frameDuration = 400000;
  f.keyFrameInterval = 25;
  return f;
}

int WriteTimed(void* h, const Bytes& frame, bool key, long long pts, long long dts) {
  TVK_FRAME_INFO info = MakeFrameInfo(key);
  info.pts = pts;
  info.dts = dts;
  return TVK_WriteRTMPData(h, 1, frame.data(), static_cast<int>(frame.size()),
                           reinterpret_cast<const unsigned char*>(&info), sizeof info);
}

TVK_RTMP_STATS Stats(void* h) {
  TVK_RTMP_STATS st;
  std::memset(&st, 0, sizeof st);
  st.cbSize = sizeof st;
  TVK_GetRTMPStats(h, &st);
  return st;
}

std::string Text(const Bytes& b, size_t from, size_t n) {
  return std::string(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(from + n));
}

// Video messages with an extended tag header, in arrival order.
std::vector<RtmpMessage> ExVideo(const RtmpScriptServer::SessionRecord& r) {
  std::vector<RtmpMessage> out;
  for (const RtmpMessage& m : r.messages) {
    if (m.type == kRtmpVideo && !m.body.empty() && (m.body[0] & 0x80) != 0) out.push_back(m);
  }
  return out;
}

const Bytes kHevcKey = s::AnnexB({s::HevcVps(), s::HevcSps(), s::HevcPps(), s::HevcIdrSlice()});

class RtmpEnhancedVideo : public RtmpScriptedTest {
 protected:
  // Waits for publish, then offers the first frame until it is taken.
  bool Start(void* h, const Bytes& first, int session = 0) {
    if (!server_.WaitForCommand(session, "publish", kStepWait)) return false;
    return WaitUntil([&] { return WriteTimed(h, first, false, 0, 0) == 1; }, kStepWait);
  }
  bool WaitForExVideo(int session, size_t count) {
    return server_.WaitFor(
        [=](const Records& r) {
          return static_cast<int>(r.size()) > session && ExVideo(r[session]).size() >= count;
        },
        kStepWait);
  }
};

TEST_F(RtmpEnhancedVideo, VideoFormatTakesTheThreeCodecsAndRefusesTheRest) {
  void* h = CreateClient();
  ASSERT_NE(h, nullptr);
  struct Case {
    const char* what;
    int codec;
    unsigned cbSize;
    int result;
  };
  const Case cases[] = {
      {"H.264", TVK_VIDEO_CODEC_H264, sizeof(TVK_RTMP_VIDEO_FORMAT), 1},
      {"HEVC", TVK_VIDEO_CODEC_HEVC, sizeof(TVK_RTMP_VIDEO_FORMAT), 1},
      {"AV1", TVK_VIDEO_CODEC_AV1, sizeof(TVK_RTMP_VIDEO_FORMAT), 1},
      {"an unknown codec", 3, sizeof(TVK_RTMP_VIDEO_FORMAT), 0},
      {"a negative codec", -1, sizeof(TVK_RTMP_VIDEO_FORMAT), 0},
      {"a record too short for its size", TVK_VIDEO_CODEC_HEVC, 2, 0},
      // A host built against a shorter record: the rest is zero. A record
      // that ends after the codec has no frame duration, which describes no
      // video; one that ends after the frame duration does.
      {"a record that ends after the codec", TVK_VIDEO_CODEC_HEVC, 8, 0},
      {"a record that ends after the frame duration", TVK_VIDEO_CODEC_HEVC, 20, 1},
  };
  for (const Case& c : cases) {
    TVK_RTMP_VIDEO_FORMAT f = VideoFormat(c.codec);
    f.cbSize = c.cbSize;
    EXPECT_EQ(TVK_SetRTMPVideoFormatEx(h, &f), c.result) << c.what;
  }
  TVK_RTMP_VIDEO_FORMAT f = VideoFormat(TVK_VIDEO_CODEC_HEVC);
  EXPECT_EQ(TVK_SetRTMPVideoFormatEx(h, nullptr), 0);
  EXPECT_EQ(TVK_SetRTMPVideoFormatEx(nullptr, &f), 0);
  EXPECT_EQ(tvk_set_rtmp_video_format_ex(h, &f), 1);
  // Once a video frame has gone out, the codec stays; the rest may change.
  ASSERT_TRUE(Start(h, kHevcKey));
  EXPECT_EQ(TVK_SetRTMPVideoFormat(h, 320, 240, 400000, 25), 0) << "the classic call means H.264";
  TVK_RTMP_VIDEO_FORMAT av1 = VideoFormat(TVK_VIDEO_CODEC_AV1);
  EXPECT_EQ(TVK_SetRTMPVideoFormatEx(h, &av1), 0);
  f.width = 640;
  EXPECT_EQ(TVK_SetRTMPVideoFormatEx(h, &f), 1);
}

// connect names the codec and the reconnect capability, the metadata gives
// the FourCC's value, the SequenceStart carries the HEVCDecoderConfigurationRecord;
// frames take the records' times even on a classic client, CodedFrames carry
// PTS - DTS, and the key flag is the bitstream's.
TEST_F(RtmpEnhancedVideo, HevcFromConnectToCodedFrames) {
  void* h = CreateClient();
  ASSERT_NE(h, nullptr);
  TVK_RTMP_VIDEO_FORMAT f = VideoFormat(TVK_VIDEO_CODEC_HEVC);
  ASSERT_EQ(TVK_SetRTMPVideoFormatEx(h, &f), 1);
  TVK_SetRTMPAudioFormat(h, 48000, 2, 1024);
  ASSERT_TRUE(Start(h, kHevcKey));  // the host does not flag it: the bitstream does
  // Decoding times two, three and five frames on (a host that left one out),
  // which frame counters would not give.
  struct Frame {
    Bytes au;
    bool hostKey;
    int pts, dts;  // in frames of 40 ms
  };
  const Frame frames[] = {
      {s::AnnexB({s::HevcTrailSlice()}), false, 4, 2},
      {s::AnnexB({s::HevcRaslSlice()}), false, 3, 3},
      {s::AnnexB({s::HevcAud(), s::HevcTrailSlice()}), true, 6, 5},  // flagged key: it is not
  };
  for (const Frame& fr : frames) {
    EXPECT_EQ(WriteTimed(h, fr.au, fr.hostKey, fr.pts * 3600, fr.dts * 3600), 1);
  }
  ASSERT_TRUE(WaitForExVideo(0, 5));
  const RtmpScriptServer::SessionRecord r = server_.Record(0);
  EXPECT_FALSE(r.protocolError);

  const RtmpMessage* connect = r.FindCommand("connect");
  ASSERT_NE(connect, nullptr);
  const std::vector<AmfValue> args = connect->Values();
  ASSERT_GE(args.size(), 3u);
  const AmfValue* list = args[2].Find("fourCcList");
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->kind, AmfValue::kStrictArray);
  ASSERT_EQ(list->elements.size(), 1u);
  EXPECT_EQ(list->elements[0].string, "hvc1");
  const AmfValue* caps = args[2].Find("capsEx");
  ASSERT_NE(caps, nullptr);
  EXPECT_EQ(caps->number, 1);

  const RtmpMessage* meta = r.Find([](const RtmpMessage& m) { return m.type == kRtmpData; });
  ASSERT_NE(meta, nullptr);
  const std::vector<AmfValue> metaValues = meta->Values();
  ASSERT_GE(metaValues.size(), 3u);
  const AmfValue* codec = metaValues[2].Find("videocodecid");
  ASSERT_NE(codec, nullptr);
  EXPECT_TRUE(codec->IsNumber());
  EXPECT_EQ(codec->number, 1752589105.0);  // 'hvc1'

  const std::vector<RtmpMessage> video = ExVideo(r);
  ASSERT_EQ(video.size(), 5u);
  EXPECT_EQ(video[0].body[0], 0x90);  // key frame, SequenceStart
  EXPECT_EQ(Text(video[0].body, 1, 4), "hvc1");
  EXPECT_EQ(video[0].body[5], 0x01);  // configurationVersion
  EXPECT_EQ(video[0].timestamp, 0u);
  struct Expected {
    uint8_t first;
    uint32_t time;
    int composition;  // -1: CodedFramesX, none written
  };
  const Expected expected[] = {{0x93, 0, -1}, {0xA1, 80, 80}, {0xA3, 120, -1}, {0xA1, 200, 40}};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const RtmpMessage& m = video[i + 1];
    EXPECT_EQ(m.body[0], expected[i].first);
    EXPECT_EQ(m.timestamp, expected[i].time);
    if (expected[i].composition >= 0) {
      EXPECT_EQ(m.body[5] << 16 | m.body[6] << 8 | m.body[7], expected[i].composition);
    }
  }
  const TVK_RTMP_STATS st = Stats(h);
  EXPECT_EQ(st.keyFramesSent, 1u);
  EXPECT_EQ(st.videoFramesSent, 3u);
  EXPECT_EQ(st.keyFlagsCorrected, 2u);  // the unflagged IDR and the flagged trailing picture
  EXPECT_EQ(st.framesRefused, 0u);
}

// AV1: 'av01', the AV1CodecConfigurationRecord, temporal delimiters left out,
// no composition time, key frames from the frame headers.
TEST_F(RtmpEnhancedVideo, Av1TemporalUnitsWithoutDelimiters) {
  void* h = CreateClient();
  ASSERT_NE(h, nullptr);
  TVK_RTMP_VIDEO_FORMAT f = VideoFormat(TVK_VIDEO_CODEC_AV1);
  ASSERT_EQ(TVK_SetRTMPVideoFormatEx(h, &f), 1);
  const Bytes key = s::Cat({s::Av1TemporalDelimiter(), s::Av1SequenceHeader(), s::Av1KeyFrame()});
  const Bytes inter = s::Cat({s::Av1TemporalDelimiter(), s::Av1InterFrame()});
  ASSERT_TRUE(Start(h, key));
  EXPECT_EQ(WriteTimed(h, inter, true, 3600, 3600), 1);
  ASSERT_TRUE(WaitForExVideo(0, 3));
  const RtmpScriptServer::SessionRecord r = server_.Record(0);
  const RtmpMessage* connect = r.FindCommand("connect");
  ASSERT_NE(connect, nullptr);
  const std::vector<AmfValue> args = connect->Values();
  const AmfValue* list = args.at(2).Find("fourCcList");
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->elements.at(0).string, "av01");
  const std::vector<RtmpMessage> video = ExVideo(r);
  ASSERT_EQ(video.size(), 3u);
  EXPECT_EQ(video[0].body, s::Cat({{0x90, 'a', 'v', '0', '1', 0x81, 0x00, 0x0C, 0x00}, s::Av1SequenceHeader()}));
  EXPECT_EQ(video[1].body, s::Cat({{0x91, 'a', 'v', '0', '1'}, s::Av1SequenceHeader(), s::Av1KeyFrame()}));
  EXPECT_EQ(video[2].body, s::Cat({{0xA1, 'a', 'v', '0', '1'}, s::Av1InterFrame()}));
  EXPECT_EQ(video[2].timestamp, 40u);
  EXPECT_EQ(Stats(h).keyFlagsCorrected, 2u);
}

// New parameter sets in the stream bring a new SequenceStart in front of
// their frame, at that moment of the timeline (not back at 0); the same ones
// again do not.
TEST_F(RtmpEnhancedVideo, SequenceStartIsSentAgainWhenTheParametersChange) {
  void* h = CreateClient();
  ASSERT_NE(h, nullptr);
  TVK_RTMP_VIDEO_FORMAT f = VideoFormat(TVK_VIDEO_CODEC_HEVC);
  ASSERT_EQ(TVK_SetRTMPVideoFormatEx(h, &f), 1);
  Bytes otherPps = s::HevcPps();
  otherPps.back() ^= 0x10;
  const Bytes changed = s::AnnexB({s::HevcVps(), s::HevcSps(), otherPps, s::HevcIdrSlice()});
  ASSERT_TRUE(Start(h, kHevcKey));
  EXPECT_EQ(WriteTimed(h, s::AnnexB({s::HevcTrailSlice()}), false, 3600, 3600), 1);
  EXPECT_EQ(WriteTimed(h, changed, true, 7200, 7200), 1);
  EXPECT_EQ(WriteTimed(h, s::AnnexB({s::HevcTrailSlice()}), false, 10800, 10800), 1);
  EXPECT_EQ(WriteTimed(h, changed, true, 14400, 14400), 1);
  ASSERT_TRUE(WaitForExVideo(0, 7));
  const std::vector<RtmpMessage> video = ExVideo(server_.Record(0));
  ASSERT_EQ(video.size(), 7u);
  const uint8_t kinds[] = {0x90, 0x93, 0xA3, 0x90, 0x93, 0xA3, 0x93};
  const uint32_t times[] = {0, 0, 40, 40, 80, 120, 160};
  for (size_t i = 0; i < video.size(); ++i) {
    EXPECT_EQ(video[i].body[0], kinds[i]) << i;
    EXPECT_EQ(video[i].timestamp, times[i]) << i;
  }
  const Bytes& second = video[3].body;
  EXPECT_NE(std::search(second.begin(), second.end(), otherPps.begin(), otherPps.end()),
            second.end());
  EXPECT_NE(video[3].body, video[0].body);
}

// A server that refuses the codec at connect, or at publish, gives the events
// it gives today: no new ones, nothing published.
TEST_F(RtmpEnhancedVideo, ARefusedCodecGivesTodaysEvents) {
  struct Case {
    const char* what;
    bool atConnect;
    std::vector<int> events;
  };
  const Case cases[] = {
      {"connect refused, connection closed", true, {TVK_EVENT_CONNECTED, TVK_EVENT_DISCONNECTED}},
      {"publish refused", false, {TVK_EVENT_CONNECTED, TVK_EVENT_PUBLISH_DENIED}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    events_.Clear();
    const bool atConnect = c.atConnect;
    server_.SetHandler([atConnect](RtmpScriptServer::Session& session, const RtmpMessage& m) {
      if (atConnect && m.IsCommand("connect")) {
        RtmpScriptServer::SendConnectError(session, m.Transaction(), "Codec hvc1 is not supported");
        session.Close();
      } else if (!atConnect && m.IsCommand("publish")) {
        RtmpScriptServer::SendStatus(session, "error", "NetStream.Publish.Rejected",
                                     "Codec hvc1 is not supported");
      } else {
        RtmpScriptServer::AcceptPublish(session, m);
      }
    });
    void* h = CreateClient();
    ASSERT_NE(h, nullptr);
    TVK_RTMP_VIDEO_FORMAT f = VideoFormat(TVK_VIDEO_CODEC_HEVC);
    ASSERT_EQ(TVK_SetRTMPVideoFormatEx(h, &f), 1);
    ASSERT_TRUE(events_.WaitForCount(static_cast<TVK_EVENT>(c.events.back()), 1, kStepWait))
        << EventCodesText(events_.Codes());
    Sleep(kQuietWait);  // nothing else follows
    EXPECT_EQ(events_.Codes(), c.events) << EventCodesText(events_.Codes());
    EXPECT_EQ(WriteTimed(h, kHevcKey, true, 0, 0), 0);
    client_.reset();
  }
}

}  // namespace
}  // namespace tvktest
