// HEVC in the transport stream, read back by real demuxers: a libx265 clip
// with B-frames goes through a sender made for HEVC to a loopback receiver;
// ffprobe and GStreamer's tsdemux ! h265parse read the capture.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/UdpReceiver.h"
#include "support/posix/Ffprobe.h"
#include "support/posix/GstH264Units.h"
#include "support/posix/PeerProcess.h"
#include "support/posix/TempDir.h"
#include "support/posix/TestMediaFiles.h"
#include "tavik.h"
#include "ts/TSSender.h"

namespace {

// Two seconds with a key interval of 25 gives 50 frames, of which 2 are key frames (frames 0 and
// 25).
TEST(TSHevcPeers, FfprobeAndGstreamerReadEveryFrame) {
  tvktest::ClipFormat format;
  format.width = 320;
  format.height = 240;
  format.seconds = 2;
  format.keyInterval = 25;
  tvktest::CodedClip clip;
  std::string error;
  ASSERT_TRUE(tvktest::LoadHevcClip(format, &clip, &error)) << error;
  ASSERT_EQ(clip.frames.size(), 50u);
  size_t keys = 0;
  for (const tvktest::CodedFrame& f : clip.frames) keys += f.key;
  ASSERT_EQ(keys, 2u);

  tvktest::TempDir dir;
  ASSERT_TRUE(dir.Valid());
  tvktest::UdpReceiver receiver;
  ASSERT_TRUE(receiver.Open());
  CTSSender sender;
  CTSSender::tagOPTIONS options;
  options.nVideoCodec = CTSSender::kVideoHevc;
  // The sender is set to HEVC through nVideoCodec, which the stream type 0x24 checked below
  // depends on.
  ASSERT_EQ(1, sender.Init(receiver.Endpoint().c_str(), 0, options));
  const std::string capture = dir.File("hevc.ts");
  std::ofstream out(capture, std::ios::binary);
  for (const tvktest::CodedFrame& f : clip.frames) {
    TVK_FRAME_INFO info = {};
    // With B-frames the encoder's pts and dts differ, so both are passed on unchanged.
    info.keyFrame = f.key;
    info.pts = f.pts;
    info.dts = f.dts;
    sender.WriteData(1, f.data.data(), static_cast<int>(f.data.size()),
                     reinterpret_cast<const unsigned char*>(&info));
    // Each frame's datagrams are drained before the next write, so the receiver never has to hold
    // more than one frame's worth.
    const std::vector<std::string> got = receiver.ReceiveMany(sender.LastPacketCount(), 5000);
    ASSERT_EQ(sender.LastPacketCount(), got.size());
    for (const std::string& d : got) out.write(d.data(), static_cast<std::streamsize>(d.size()));
  }
  out.close();
  sender.Uninit();

  // ffprobe: stream type 0x24, every frame decoded, to the encoder's pictures.
  const tvktest::ProbeResult probe = tvktest::ProbeStreams(capture, 60000);
  ASSERT_EQ(0, probe.exitCode) << probe.errors;
  const tvktest::ProbedStream* video = probe.First("video");
  ASSERT_NE(nullptr, video);
  EXPECT_EQ("hevc", video->at("codec_name"));
  EXPECT_EQ("320", video->at("width"));
  EXPECT_EQ("50", video->at("nb_read_frames"));
  EXPECT_EQ("", tvktest::DecodeErrors(capture, 60000));
  // Matching decoded-frame hashes against the raw elementary stream shows that the transport
  // delivers the encoder's pictures unchanged.
  EXPECT_EQ(tvktest::DecodedFrameHashes(capture, 60000),
            tvktest::DecodedFrameHashes(clip.elementary, 60000));
  std::string text, err;
  // One query returns the stream's codec_tag and one "pts,dts" line per video packet, in CSV.
  ASSERT_EQ(0, tvktest::RunProgram({"ffprobe", "-v", "error", "-select_streams", "v:0",
                                    "-show_entries", "stream=codec_tag:packet=pts,dts", "-of",
                                    "csv=p=0", capture},
                                   60000, &text, &err))
      << err;
  std::istringstream lines(text);
  std::string line;
  std::vector<std::string> packets;
  bool tag = false;
  while (std::getline(lines, line)) {
    while (!line.empty() && line.back() == ',') line.pop_back();
    if (line == "0x0024") {
      tag = true;
    } else if (!line.empty()) {
      packets.push_back(line);
    }
  }
  EXPECT_TRUE(tag) << text;
  // Exactly one demuxed packet per written frame, in order; a frame with pts 7200 and dts 3600
  // must read back as "7200,3600".
  ASSERT_EQ(packets.size(), clip.frames.size());
  for (size_t i = 0; i < packets.size(); ++i) {
    EXPECT_EQ(packets[i], std::to_string(clip.frames[i].pts) + "," + std::to_string(clip.frames[i].dts))
        << i;
  }

  // GStreamer: every access unit, the clip's key frames as key frames.
  const tvktest::GstH264Units units =
      tvktest::ReadParsedUnitsWithGstreamer(capture, "tsdemux", "h265parse", 60000);
  ASSERT_TRUE(units.ok) << units.error;
  EXPECT_EQ(units.units, 50);
  EXPECT_EQ(units.keyUnits, static_cast<int>(keys));
}

}  // namespace
