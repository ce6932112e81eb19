// The media writer with no socket: frames in, the messages it asks to send
// out (type, chunk stream, timestamp field, first body bytes), against a
// hand-moved clock and a sink that can refuse to queue.
#include "rtmp/RtmpMediaWriter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "rtmp/RtmpPacket.h"
#include "support/RtmpTestMedia.h"

namespace tvktest {
namespace {

uint64_t g_nowMs = 1000;
uint64_t FakeClock() { return g_nowMs; }

struct Sent {
  int type;
  int csid;
  uint32_t timestamp;  // as the header carries it: a delta for media frames
  uint32_t mediaTime;
  uint8_t first;  // the body's first byte (FLV tag header)
  uint8_t second;
};

class Recorder : public CRtmpMediaWriter::ISink {
 public:
  bool SendMedia(uint8_t messageType, const RtmpBodyPart* parts, int partCount,
                 uint32_t timestamp, int32_t chunkStreamId, uint8_t, RtmpFrameKind,
                 uint32_t mediaTime) override {
    if (refuse) return false;
    std::string body;
    for (int i = 0; i < partCount; ++i) body.append(parts[i].pData, parts[i].nLength);
    sent.push_back(Sent{messageType, chunkStreamId, timestamp, mediaTime,
                        static_cast<uint8_t>(body.size() > 0 ? body[0] : 0),
                        static_cast<uint8_t>(body.size() > 1 ? body[1] : 0)});
    return true;
  }
  RtmpState State() override { return state; }
  void SetState(RtmpState s) override { state = s; }

  std::vector<std::string> Kinds() const {
    std::vector<std::string> kinds;
    for (const Sent& s : sent) {
      const bool header = s.second == 0 && (s.type == 8 || s.type == 9);
      kinds.push_back(s.type == 18 ? "meta" : std::string(s.type == 9 ? "video" : "audio") +
                                                  (header ? " header" : ""));
    }
    return kinds;
  }

  RtmpState state = RTMP_STATE_PUBLISH_SENT;
  bool refuse = false;
  std::vector<Sent> sent;
};

// AAC-LC frames at the format's 44.1 kHz, stereo.
Bytes Adts(int index) { return SyntheticAdtsFrame(index, 100, 4, 2); }

class RtmpMediaWriterTest : public ::testing::Test {
 protected:
  RtmpMediaWriterTest() : writer_(&stats_, FakeClock) {
    std::memset(&params_, 0, sizeof params_);
    writer_.Configure(&params_, false, 0, 64u << 20);
  }

  void Formats() {
    uint32_t fourCc = 1;
    ASSERT_TRUE(writer_.SetVideoFormat(TVK_VIDEO_CODEC_H264, 640, 360, 400000, 25, &fourCc));
    EXPECT_EQ(fourCc, 0u);
    ASSERT_TRUE(writer_.SetAudioFormat(44100, 2, 1024, 0, nullptr, 0));
  }

  int Video(const Bytes& frame, bool key) {
    TVK_FRAME_INFO info;
    std::memset(&info, 0, sizeof info);
    info.keyFrame = key ? 1 : 0;
    return writer_.WriteVideo(frame.data(), static_cast<int>(frame.size()), info, &out_);
  }
  int Audio(const Bytes& frame) {
    TVK_FRAME_INFO info;
    std::memset(&info, 0, sizeof info);
    return writer_.WriteAudio(frame.data(), static_cast<int>(frame.size()), info, &out_);
  }
  TVK_RTMP_STATS Stats() {
    TVK_RTMP_STATS s;
    std::memset(&s, 0, sizeof s);
    s.cbSize = sizeof s;
    stats_.Fill(&s, g_nowMs);
    return s;
  }

  RtmpConnectParams params_;
  CRtmpStats stats_;
  CRtmpMediaWriter writer_;
  Recorder out_;
};

// Frames that can never be sent are refused (0, counted); before the stream
// can carry them they are taken and dropped (1, counted).
TEST_F(RtmpMediaWriterTest, RefusedOrTakenBeforeTheStreamCarriesThem) {
  EXPECT_EQ(Video(SyntheticKeyFrame(0), true), 0);  // no video format yet
  Formats();
  struct Case {
    const char* name;
    Bytes frame;
    bool video;
    int result;
  } cases[] = {
      {"Empty", {}, true, 0},
      {"NoStartCode", {0x65, 0x88, 0x84}, true, 0},
      {"StartCodeOnly", {0, 0, 0, 1}, true, 0},
      {"KeyBeforePublishing", SyntheticKeyFrame(0), true, 1},
      {"AudioBeforePublishing", Adts(0), false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.video ? Video(c.frame, true) : Audio(c.frame), c.result);
  }
  EXPECT_TRUE(out_.sent.empty());
  const TVK_RTMP_STATS s = Stats();
  EXPECT_EQ(s.framesRefused, 4u);
  EXPECT_EQ(s.keyFramesDropped, 1u);
  EXPECT_EQ(s.audioFramesDropped, 1u);
}

// Publish start sends metadata and both headers once the parameter sets are
// known; without them the video header waits for the first key frame, which
// then moves the stream to publishing. Audio waits for the first video frame.
TEST_F(RtmpMediaWriterTest, HeadersAtPublishStartOrWithTheFirstParameterSets) {
  Formats();
  out_.state = RTMP_STATE_PUBLISH_STARTED;
  EXPECT_FALSE(writer_.SendStreamStart(&out_));
  EXPECT_EQ(out_.Kinds(), (std::vector<std::string>{"meta", "audio header"}));
  EXPECT_EQ(Audio(Adts(0)), 1);  // dropped: no video frame yet
  EXPECT_EQ(Video(SyntheticKeyFrame(0), true), 1);
  EXPECT_EQ(out_.state, RTMP_STATE_PUBLISHING);
  EXPECT_EQ(Audio(Adts(1)), 1);
  EXPECT_EQ(out_.Kinds(), (std::vector<std::string>{"meta", "audio header", "video header",
                                                    "video", "audio"}));
  EXPECT_EQ(out_.sent[3].first, 0x17);  // key frame, AVC

  // A new connection knows the parameter sets: everything at publish start.
  writer_.ResetConnection();
  out_.sent.clear();
  EXPECT_TRUE(writer_.SendStreamStart(&out_));
  EXPECT_EQ(out_.Kinds(), (std::vector<std::string>{"meta", "video header", "audio header"}));
}

// Frame-counter timestamps: 25 fps video in 40 ms steps, AAC frames of 1024
// samples at 44.1 kHz in 23/24 ms steps. A frame the sink cannot queue is
// lost: its time goes to the next frame sent (the header deltas still add
// up), and video resumes at the next key frame.
TEST_F(RtmpMediaWriterTest, CounterTimestampsAndLostFrames) {
  Formats();
  out_.state = RTMP_STATE_PUBLISH_STARTED;
  writer_.SendStreamStart(&out_);
  ASSERT_EQ(Video(SyntheticKeyFrame(0), true), 1);
  EXPECT_EQ(Video(SyntheticDeltaFrame(1), false), 1);
  out_.refuse = true;
  EXPECT_EQ(Video(SyntheticDeltaFrame(2), false), 1);
  out_.refuse = false;
  EXPECT_EQ(Video(SyntheticDeltaFrame(3), false), 1);  // dropped: it needs the lost one
  EXPECT_EQ(Video(SyntheticKeyFrame(4), true), 1);
  std::vector<uint32_t> deltas, times;
  for (const Sent& s : out_.sent) {
    if (s.type == 9 && s.second == 1) {
      deltas.push_back(s.timestamp);
      times.push_back(s.mediaTime);
    }
  }
  EXPECT_EQ(times, (std::vector<uint32_t>{40, 80, 200}));
  EXPECT_EQ(deltas, (std::vector<uint32_t>{40, 40, 120}));
  EXPECT_EQ(Stats().videoFramesDropped, 2u);

  out_.sent.clear();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Audio(Adts(i)), 1);
  std::vector<uint32_t> audio;
  for (const Sent& s : out_.sent) {
    if (s.type == 8 && s.second == 1) audio.push_back(s.mediaTime);
  }
  EXPECT_EQ(audio, (std::vector<uint32_t>{23, 46, 69}));
}

// The codec can change until a video frame has gone out; HEVC announces its
// Enhanced RTMP code and always takes the host's timestamps.
TEST_F(RtmpMediaWriterTest, CodecFixedOnceVideoWasSent) {
  uint32_t fourCc = 0;
  ASSERT_TRUE(writer_.SetVideoFormat(TVK_VIDEO_CODEC_HEVC, 640, 360, 400000, 25, &fourCc));
  EXPECT_EQ(fourCc, 0x68766331u);  // 'hvc1'
  EXPECT_TRUE(writer_.UsesHostTimestamps());
  EXPECT_FALSE(writer_.SetVideoFormat(99, 640, 360, 400000, 25, &fourCc));
  ASSERT_TRUE(writer_.SetVideoFormat(TVK_VIDEO_CODEC_H264, 640, 360, 400000, 25, &fourCc));
  EXPECT_FALSE(writer_.UsesHostTimestamps());
  out_.state = RTMP_STATE_PUBLISH_STARTED;
  writer_.SendStreamStart(&out_);
  ASSERT_EQ(Video(SyntheticKeyFrame(0), true), 1);
  EXPECT_FALSE(writer_.SetVideoFormat(TVK_VIDEO_CODEC_HEVC, 640, 360, 400000, 25, &fourCc));
  EXPECT_TRUE(writer_.SetVideoFormat(TVK_VIDEO_CODEC_H264, 1280, 720, 400000, 25, &fourCc));
  EXPECT_EQ(params_.width, 1280);
}

}  // namespace
}  // namespace tvktest
