// tvkcast with HEVC and AV1 files, as a user runs it: the codec found from the
// file, published to nginx-rtmp over Enhanced RTMP while rtmpdump plays the
// stream into an FLV file (nginx's own recorder skips extended video tags),
// read back with the test's Enhanced-FLV reader and decoded by FFmpeg; and
// HEVC sent as a transport stream to a UDP receiver.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/EnhancedFlv.h"
#include "support/Loopback.h"
#include "support/RtmpEventLog.h"
#include "support/UdpReceiver.h"
#include "support/posix/Ffprobe.h"
#include "support/posix/NginxRtmpServer.h"
#include "support/posix/PeerProcess.h"
#include "support/posix/TempDir.h"
#include "support/posix/TestMediaFiles.h"

namespace tvktest {
namespace {

const int kHangGuardMs = 60000;

ClipFormat Format() {
  ClipFormat f;
  f.width = 320;
  f.height = 240;
  f.seconds = 2;
  f.keyInterval = 25;
  return f;
}

struct Input {
  const char* what;
  std::string file;
  uint32_t fourCc;
  const char* codecName;  // ffprobe's
  const char* announced;  // tvkcast's line: "<codec> 320x240"
};

class TvkcastEnhanced : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.Valid()); }

  TempDir dir_;
  NetworkScope network_;
};

// Each file goes out whole: every frame sent, recorded, key frames where the
// clip has them, presented in the encoder's order (the HEVC clip has
// B-frames), and the recording decodes without an error to every frame.
TEST_F(TvkcastEnhanced, HevcAndAv1FilesReachAPlayerThroughNginx) {
  std::string error;
  CodedClip hevc, av1;
  ASSERT_TRUE(LoadHevcClip(Format(), &hevc, &error)) << error;
  ASSERT_TRUE(LoadAv1Clip(Format(), &av1, &error)) << error;
  const std::vector<std::pair<Input, const CodedClip*>> inputs = {
      {{"HEVC Annex-B", hevc.elementary, 0x68766331, "hevc", "HEVC 320x240"}, &hevc},
      {{"AV1 OBU stream", av1.elementary, 0x61763031, "av1", "AV1 320x240"}, &av1},
      {{"AV1 IVF", av1.reference, 0x61763031, "av1", "AV1 320x240"}, &av1},
  };
  for (const auto& entry : inputs) {
    const Input& in = entry.first;
    const CodedClip& clip = *entry.second;
    SCOPED_TRACE(in.what);
    NginxRtmpServer nginx;
    nginx.SetApplicationExtra("      wait_key off;\n");  // extended tags are not FLV type 1
    ASSERT_TRUE(nginx.Start(&error)) << error;
    const std::string recording = dir_.File(std::string("played-") + in.codecName + ".flv");
    PeerProcess player;
    ASSERT_TRUE(player.Start(
        {"rtmpdump", "-q", "--live", "-m", "30", "-r", nginx.Url("cam"), "-o", recording},
        dir_.File("rtmpdump.log")));
    ASSERT_TRUE(WaitUntil(
        [&] { return nginx.ErrorLog().find("play: name='cam'") != std::string::npos; }, 15000))
        << nginx.ErrorLog();
    std::vector<std::string> args = {TVKCAST_PATH, "rtmp", nginx.Url("cam"), "--video", in.file,
                                     "--fps",      "25",   "--fast"};
    std::string out, err;
    const int exitCode = RunProgram(args, kHangGuardMs, &out, &err);
    ASSERT_EQ(exitCode, 0) << out << err;
    EXPECT_NE(err.find(in.announced), std::string::npos) << err;
    const std::string frames = std::to_string(clip.frames.size());
    EXPECT_NE(out.find("video frames: " + frames + " accepted, 0 dropped"), std::string::npos)
        << out;
    player.Wait(5000);
    player.Stop();
    nginx.Stop();

    std::string flv;
    ASSERT_TRUE(ReadWholeFile(recording, &flv)) << recording;
    std::vector<FlvTag> tags;
    ASSERT_TRUE(ReadFlvTags(reinterpret_cast<const uint8_t*>(flv.data()), flv.size(), &tags));
    const ExVideoTrack track = ReadEnhancedFlvVideo(tags);
    ASSERT_EQ(track.error, "");
    EXPECT_EQ(track.fourCc, in.fourCc);
    EXPECT_EQ(track.sequenceStarts, 1);
    ASSERT_EQ(track.frames.size(), clip.frames.size());
    // Key frames where the clip has them; presentation times as the
    // encoder's (the file has none: HEVC's come from its picture order
    // counts), from the first frame's, to the millisecond.
    const long long shown0 = static_cast<long long>(track.frames[0].dts) + track.frames[0].cto;
    for (size_t i = 0; i < clip.frames.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(track.frames[i].key, clip.frames[i].key);
      EXPECT_EQ(static_cast<long long>(track.frames[i].dts) + track.frames[i].cto - shown0,
                (clip.frames[i].pts - clip.frames[0].pts) / 90);
    }
    const std::string elementary = dir_.File(std::string("played.") + in.codecName);
    const Bytes stream = ElementaryStream(track);
    ASSERT_TRUE(WriteTextFile(elementary, std::string(stream.begin(), stream.end())));
    const ProbeResult probe = ProbeStreams(elementary, 60000);
    ASSERT_EQ(probe.exitCode, 0) << probe.errors;
    const ProbedStream* video = probe.First("video");
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->at("codec_name"), in.codecName);
    EXPECT_EQ(video->at("nb_read_frames"), frames);
    EXPECT_EQ(DecodeErrors(elementary, 60000), "");
  }
}

// HEVC found from the file goes out as a transport stream, one PES per frame;
// AV1, which the sender does not carry, is refused with the reason before
// anything is sent.
TEST_F(TvkcastEnhanced, TransportStreamTakesHevcAndRefusesAv1) {
  std::string error;
  CodedClip hevc, av1;
  ASSERT_TRUE(LoadHevcClip(Format(), &hevc, &error)) << error;
  ASSERT_TRUE(LoadAv1Clip(Format(), &av1, &error)) << error;
  UdpReceiver receiver;
  ASSERT_TRUE(receiver.Open());
  std::string out, err;
  ASSERT_EQ(RunProgram({TVKCAST_PATH, "ts", receiver.Endpoint(), "--video", hevc.elementary,
                        "--fps", "25", "--fast"},
                       kHangGuardMs, &out, &err),
            0)
      << out << err;
  EXPECT_NE(err.find("HEVC 320x240 at 25 fps"), std::string::npos) << err;
  const std::vector<std::string> datagrams = receiver.ReceiveMany(SIZE_MAX, 2000);
  size_t videoStarts = 0;
  bool hevcStreamType = false;
  for (const std::string& d : datagrams) {
    ASSERT_EQ(d.size(), 188u);
    const uint8_t* p = reinterpret_cast<const uint8_t*>(d.data());
    const int pid = ((p[1] & 0x1F) << 8) | p[2];
    if ((p[1] & 0x40) != 0 && pid == 0x100) ++videoStarts;
    // The PMT's elementary stream entry for the video PID: stream type 0x24.
    for (size_t i = 5; i + 3 <= d.size(); ++i) {
      if (p[i] == 0x24 && (p[i + 1] & 0x1F) == 0x01 && p[i + 2] == 0x00) hevcStreamType = true;
    }
  }
  EXPECT_EQ(videoStarts, hevc.frames.size());
  EXPECT_TRUE(hevcStreamType);

  out.clear();
  err.clear();
  EXPECT_EQ(RunProgram({TVKCAST_PATH, "ts", receiver.Endpoint(), "--video", av1.reference},
                       kHangGuardMs, &out, &err),
            3)  // the input's exit code
      << out << err;
  EXPECT_NE(err.find("is AV1, which the transport stream sender does not carry"), std::string::npos)
      << err;
}

}  // namespace
}  // namespace tvktest
