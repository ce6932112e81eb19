// HEVC and AV1 over Enhanced RTMP against real peers: clips made by libx265
// (with B-frames) and SVT-AV1 are published to nginx-rtmp with the encoder's
// timestamps, and rtmpdump (librtmp) records what nginx passes on to a
// player. nginx-rtmp 1.2.2's own recorder waits for FLV frame type 1 and so
// never writes an extended video tag (their first byte says 9 or 10), and
// its players wait for the same unless wait_key is off: the recording is the
// one of a player nginx passes every tag to as it comes. FFmpeg 5.1 cannot read
// Enhanced FLV, so the test's reader turns the tags back into the elementary
// stream for ffprobe: every frame decodes, to the same pictures as the
// encoder's own stream, key frames where the clip has them, presentation
// times as the encoder gave them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "support/EnhancedFlv.h"
#include "support/RtmpClientFixture.h"
#include "support/posix/Ffprobe.h"
#include "support/posix/NginxRtmpServer.h"
#include "support/posix/PeerProcess.h"
#include "support/posix/TempDir.h"
#include "support/posix/TestMediaFiles.h"

namespace tvktest {
namespace {

const int kSeconds = 2;

ClipFormat Format() {
  ClipFormat f;
  f.width = 320;
  f.height = 240;
  f.seconds = kSeconds;
  f.keyInterval = 25;
  return f;
}

int WriteCoded(void* h, const CodedFrame& f) {
  TVK_FRAME_INFO info = MakeFrameInfo(f.key);
  info.pts = f.pts;
  info.dts = f.dts;
  return TVK_WriteRTMPData(h, 1, f.data.data(), static_cast<int>(f.data.size()),
                           reinterpret_cast<const unsigned char*>(&info), sizeof info);
}

class RtmpEnhancedPeers : public ::testing::Test {
 protected:
  void SetUp() override { TVK_Initialize(); }
  void TearDown() override { TVK_Uninitialize(); }

  // Publishes the clip to nginx in real time, in decoding order, while
  // rtmpdump plays the stream from nginx into an FLV file; the tags it wrote.
  void PublishAndRecord(int codec, const CodedClip& clip, std::vector<FlvTag>* tags) {
    ASSERT_TRUE(dir_.Valid());
    std::string error;
    NginxRtmpServer nginx;
    // A player that joins waits for a frame of FLV type 1 unless told not
    // to: extended tags say 9 or 10.
    nginx.SetApplicationExtra("      wait_key off;\n");
    ASSERT_TRUE(nginx.Start(&error)) << error;
    const std::string recording = dir_.File("played.flv");
    PeerProcess player;
    ASSERT_TRUE(player.Start({"rtmpdump", "-q", "--live", "-m", "30", "-r", nginx.Url("cam1"),
                              "-o", recording},
                             dir_.File("rtmpdump.log")));
    // The player must be there before the first frame: nginx passes on the
    // SequenceStart only as it comes.
    ASSERT_TRUE(WaitUntil(
        [&] { return nginx.ErrorLog().find("play: name='cam1'") != std::string::npos; }, 15000))
        << nginx.ErrorLog();

    RtmpEventLog events;
    void* h = TVK_CreateRTMPClient(nginx.Url("cam1").c_str(), nullptr, nullptr, 0,
                                   RtmpEventLog::Callback, &events);
    ASSERT_NE(h, nullptr);
    TVK_RTMP_VIDEO_FORMAT format;
    std::memset(&format, 0, sizeof format);
    format.cbSize = sizeof format;
    format.codec = codec;
    format.width = 320;
    format.height = 240;
    format.frameDuration = 400000;
    format.keyFrameInterval = 25;
    ASSERT_EQ(TVK_SetRTMPVideoFormatEx(h, &format), 1);
    ASSERT_TRUE(WaitUntil([&] { return WriteCoded(h, clip.frames[0]) == 1; }, kStepWait))
        << EventCodesText(events.Codes());
    const DWORD start = GetTickCount();
    for (size_t i = 1; i < clip.frames.size(); ++i) {
      const DWORD due = static_cast<DWORD>((clip.frames[i].dts - clip.frames[0].dts) / 90);
      const DWORD now = GetTickCount() - start;
      if (due > now) Sleep(due - now);
      EXPECT_EQ(WriteCoded(h, clip.frames[i]), 1) << i;
    }
    EXPECT_EQ(TVK_FlushRTMPData(h, 10000), 1);
    TVK_RTMP_STATS st;
    std::memset(&st, 0, sizeof st);
    st.cbSize = sizeof st;
    TVK_GetRTMPStats(h, &st);
    EXPECT_EQ(st.keyFramesSent + st.videoFramesSent, clip.frames.size());
    EXPECT_EQ(st.keyFlagsCorrected, 0u);  // the clip's flags are the bitstream's
    TVK_DestroyRTMPClient(h);
    // nginx tells the player the stream has ended; rtmpdump then stops
    // (a stop here only flushes it).
    player.Wait(5000);
    player.Stop();
    nginx.Stop();

    std::string flv;
    ASSERT_TRUE(ReadWholeFile(recording, &flv)) << recording;
    ASSERT_TRUE(ReadFlvTags(reinterpret_cast<const uint8_t*>(flv.data()), flv.size(), tags))
        << flv.size();
  }

  // What the recording holds, frame by frame and decoded, against the clip.
  void ExpectTheClip(const CodedClip& clip, const std::vector<FlvTag>& tags, uint32_t fourCc,
                     const std::string& codecName) {
    const ExVideoTrack track = ReadEnhancedFlvVideo(tags);
    ASSERT_EQ(track.error, "");
    EXPECT_EQ(track.fourCc, fourCc);
    EXPECT_EQ(track.sequenceStarts, 1);
    ASSERT_EQ(track.frames.size(), clip.frames.size());

    // Key frames where the clip has them; presentation times as the
    // encoder's, to the millisecond, from the first frame's decoding time.
    const long long origin = clip.frames[0].dts;
    const uint32_t firstDts = track.frames[0].dts;
    for (size_t i = 0; i < clip.frames.size(); ++i) {
      SCOPED_TRACE(i);
      const ExVideoFrame& f = track.frames[i];
      EXPECT_EQ(f.key, clip.frames[i].key);
      EXPECT_EQ(f.dts - firstDts, static_cast<uint32_t>((clip.frames[i].dts - origin + 45) / 90));
      EXPECT_EQ(static_cast<long long>(f.dts - firstDts) + f.cto,
                (clip.frames[i].pts - origin + 45) / 90);
    }
    // Presented in the order the encoder meant, one frame every 40 ms.
    std::vector<long long> shown;
    for (const ExVideoFrame& f : track.frames) shown.push_back(static_cast<long long>(f.dts) + f.cto);
    std::sort(shown.begin(), shown.end());
    for (size_t i = 1; i < shown.size(); ++i) EXPECT_EQ(shown[i] - shown[i - 1], 40) << i;

    // Every frame decodes, to the pictures the encoder's own stream gives.
    const std::string elementary = dir_.File("played." + codecName);
    const Bytes stream = ElementaryStream(track);
    ASSERT_FALSE(stream.empty());
    ASSERT_TRUE(WriteTextFile(elementary, std::string(stream.begin(), stream.end())));
    const ProbeResult probe = ProbeStreams(elementary, 60000);
    ASSERT_EQ(probe.exitCode, 0) << probe.errors;
    const ProbedStream* video = probe.First("video");
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->at("codec_name"), codecName);
    EXPECT_EQ(video->at("width"), "320");
    EXPECT_EQ(video->at("nb_read_frames"), std::to_string(clip.frames.size()));
    EXPECT_EQ(DecodeErrors(elementary, 60000), "");
    const std::vector<std::string> played = DecodedFrameHashes(elementary, 60000);
    const std::vector<std::string> encoded = DecodedFrameHashes(clip.elementary, 60000);
    EXPECT_EQ(played.size(), clip.frames.size());
    EXPECT_EQ(played, encoded);
  }

  TempDir dir_;
};

TEST_F(RtmpEnhancedPeers, HevcWithBFramesThroughNginxDecodesFrameForFrame) {
  CodedClip clip;
  std::string error;
  ASSERT_TRUE(LoadHevcClip(Format(), &clip, &error)) << error;
  ASSERT_EQ(clip.frames.size(), 25u * kSeconds);
  // The clip reorders: some frame is shown before one decoded earlier.
  bool reordered = false;
  for (size_t i = 1; i < clip.frames.size(); ++i) {
    reordered = reordered || clip.frames[i].pts < clip.frames[i - 1].pts;
  }
  ASSERT_TRUE(reordered);
  std::vector<FlvTag> tags;
  PublishAndRecord(TVK_VIDEO_CODEC_HEVC, clip, &tags);
  if (HasFatalFailure()) return;
  ExpectTheClip(clip, tags, 0x68766331, "hevc");
}

TEST_F(RtmpEnhancedPeers, Av1ThroughNginxDecodesFrameForFrame) {
  CodedClip clip;
  std::string error;
  ASSERT_TRUE(LoadAv1Clip(Format(), &clip, &error)) << error;
  ASSERT_EQ(clip.frames.size(), 25u * kSeconds);
  std::vector<FlvTag> tags;
  PublishAndRecord(TVK_VIDEO_CODEC_AV1, clip, &tags);
  if (HasFatalFailure()) return;
  ExpectTheClip(clip, tags, 0x61763031, "av1");
}

}  // namespace
}  // namespace tvktest
