// What a sender puts on the wire, read back by a real demuxer: ffmpeg makes a
// few seconds of H.264 + AAC, the sender sends them to a loopback receiver,
// and ffprobe reads the capture.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/RtmpTestMedia.h"
#include "support/UdpReceiver.h"
#include "support/posix/Ffprobe.h"
#include "support/posix/PeerProcess.h"
#include "support/posix/TempDir.h"
#include "support/posix/TestMediaFiles.h"
#include "tavik.h"
#include "ts/TSSender.h"

namespace {

const long long kStart = 126000;    // first timestamp, 90 kHz
const long long kVideoStep = 3600;  // 25 frames per second
const long long kAudioStep = 1920;  // 1024 samples at 48 kHz

struct Timed {
  long long time;
  int video;
  const uint8_t* data;
  size_t length;
};

std::vector<std::vector<std::string>> CsvLines(const std::string& text) {
  std::vector<std::vector<std::string>> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::istringstream f(line);
    std::string field;
    while (std::getline(f, field, ',')) {
      fields.push_back(field);
    }
    if (!fields.empty()) {
      lines.push_back(fields);
    }
  }
  return lines;
}

class TSFfprobe : public ::testing::Test {
 protected:
  void SetUp() override {
    tvktest::ClipFormat clipFormat;
    clipFormat.width = 320;
    clipFormat.height = 240;
    clipFormat.seconds = 4;
    clipFormat.keyInterval = 25;
    std::string error;
    ASSERT_TRUE(tvktest::EnsureTestClip(clipFormat, &clip_, &error)) << error;
    ASSERT_TRUE(tvktest::ReadWholeFile(clip_.h264, &h264_));
    ASSERT_TRUE(tvktest::ReadWholeFile(clip_.aac, &aac_));
  }

  tvktest::ClipFiles clip_;
  std::string h264_;
  std::string aac_;
  tvktest::TempDir dir_;
};

TEST_F(TSFfprobe, DemuxerFindsEveryFrameWithOurPidsTypesAndTimestamps) {
  const uint8_t* v = reinterpret_cast<const uint8_t*>(h264_.data());
  const uint8_t* a = reinterpret_cast<const uint8_t*>(aac_.data());
  std::vector<tvktest::MediaUnit> videoUnits = tvktest::SplitAnnexB(v, h264_.size());
  std::vector<tvktest::MediaUnit> audioUnits = tvktest::SplitAdts(a, aac_.size());
  ASSERT_EQ(100u, videoUnits.size());
  ASSERT_GT(audioUnits.size(), 180u);

  // Frames in decoding order, video first on equal times (the tables come
  // with the first video frame).
  std::vector<Timed> frames;
  for (size_t i = 0; i < videoUnits.size(); ++i) {
    frames.push_back({kStart + kVideoStep * static_cast<long long>(i), 1, v + videoUnits[i].offset,
                      videoUnits[i].length});
  }
  for (size_t i = 0; i < audioUnits.size(); ++i) {
    frames.push_back({kStart + kAudioStep * static_cast<long long>(i), 0, a + audioUnits[i].offset,
                      audioUnits[i].length});
  }
  std::stable_sort(frames.begin(), frames.end(), [](const Timed& x, const Timed& y) {
    return x.time != y.time ? x.time < y.time : x.video > y.video;
  });

  tvktest::UdpReceiver receiver;
  ASSERT_TRUE(receiver.Open());
  CTSSender sender;
  sender.Init(receiver.Endpoint().c_str(), 1);
  ASSERT_TRUE(dir_.Valid());
  std::string capture = dir_.File("capture.ts");
  std::ofstream out(capture, std::ios::binary);
  size_t datagrams = 0;
  for (const Timed& f : frames) {
    TVK_FRAME_INFO info = {};
    info.pts = f.time;
    info.dts = f.time;
    sender.WriteData(f.video, f.data, static_cast<int>(f.length),
                     reinterpret_cast<const unsigned char*>(&info));
    // Collect this frame's datagrams before the next, so none is dropped.
    std::vector<std::string> got = receiver.ReceiveMany(sender.LastPacketCount(), 5000);
    ASSERT_EQ(sender.LastPacketCount(), got.size());
    for (const std::string& d : got) {
      ASSERT_EQ(188u, d.size());
      out.write(d.data(), static_cast<std::streamsize>(d.size()));
    }
    datagrams += got.size();
  }
  out.close();
  sender.Uninit();
  ASSERT_GT(datagrams, 0u);

  // Every frame decodes.
  tvktest::ProbeResult probe = tvktest::ProbeStreams(capture, 60000);
  ASSERT_EQ(0, probe.exitCode) << probe.errors;
  const tvktest::ProbedStream* video = probe.First("video");
  const tvktest::ProbedStream* audio = probe.First("audio");
  ASSERT_NE(nullptr, video);
  ASSERT_NE(nullptr, audio);
  EXPECT_EQ("h264", video->at("codec_name"));
  EXPECT_EQ("320", video->at("width"));
  EXPECT_EQ(std::to_string(videoUnits.size()), video->at("nb_read_frames"));
  EXPECT_EQ("aac", audio->at("codec_name"));
  EXPECT_EQ(std::to_string(audioUnits.size()), audio->at("nb_read_frames"));
  EXPECT_EQ("", tvktest::DecodeErrors(capture, 60000));

  // PIDs and stream types as announced in the PMT.
  std::string text;
  std::string err;
  ASSERT_EQ(0, tvktest::RunProgram({"ffprobe", "-v", "error", "-show_entries",
                                    "stream=index,id,codec_tag", "-of", "csv=p=0", capture},
                                   60000, &text, &err))
      << err;
  // Each stream is listed once under the program and once on its own.
  std::vector<std::vector<std::string>> streams = CsvLines(text);
  std::sort(streams.begin(), streams.end());
  streams.erase(std::unique(streams.begin(), streams.end()), streams.end());
  ASSERT_EQ(2u, streams.size()) << text;
  EXPECT_EQ((std::vector<std::string>{"0", "0x001b", "0x100"}), streams[0]);
  EXPECT_EQ((std::vector<std::string>{"1", "0x000f", "0x101"}), streams[1]);

  // The timestamps come back as written.
  ASSERT_EQ(0, tvktest::RunProgram({"ffprobe", "-v", "error", "-show_entries",
                                    "packet=stream_index,pts,dts", "-of", "csv=p=0", capture},
                                   60000, &text, &err))
      << err;
  std::vector<long long> videoPts;
  std::vector<long long> audioPts;
  for (const std::vector<std::string>& p : CsvLines(text)) {
    ASSERT_GE(p.size(), 2u);
    (p[0] == "0" ? videoPts : audioPts).push_back(std::stoll(p[1]));
  }
  ASSERT_EQ(videoUnits.size(), videoPts.size());
  ASSERT_EQ(audioUnits.size(), audioPts.size());
  for (size_t i = 0; i < videoPts.size(); ++i) {
    ASSERT_EQ(kStart + kVideoStep * static_cast<long long>(i), videoPts[i]) << "video " << i;
  }
  for (size_t i = 0; i < audioPts.size(); ++i) {
    ASSERT_EQ(kStart + kAudioStep * static_cast<long long>(i), audioPts[i]) << "audio " << i;
  }
}

}  // namespace
