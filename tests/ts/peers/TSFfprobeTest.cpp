// What a sender puts on the wire, read back by a real demuxer: ffmpeg makes a
// few seconds of H.264 + AAC, the sender sends them to a loopback receiver,
// and ffprobe reads the capture.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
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
    Frames();
    ASSERT_EQ(100u, videoUnits_.size());
    ASSERT_GT(audioUnits_.size(), 180u);
  }

  // Frames in decoding order, video first on equal times (the tables come
  // with the first video frame).
  std::vector<Timed> Frames() {
    const uint8_t* v = reinterpret_cast<const uint8_t*>(h264_.data());
    const uint8_t* a = reinterpret_cast<const uint8_t*>(aac_.data());
    videoUnits_ = tvktest::SplitAnnexB(v, h264_.size());
    audioUnits_ = tvktest::SplitAdts(a, aac_.size());

    std::vector<Timed> frames;
    for (size_t i = 0; i < videoUnits_.size(); ++i) {
      frames.push_back({kStart + kVideoStep * static_cast<long long>(i), 1,
                        v + videoUnits_[i].offset, videoUnits_[i].length});
    }
    for (size_t i = 0; i < audioUnits_.size(); ++i) {
      frames.push_back({kStart + kAudioStep * static_cast<long long>(i), 0,
                        a + audioUnits_[i].offset, audioUnits_[i].length});
    }
    std::stable_sort(frames.begin(), frames.end(), [](const Timed& x, const Timed& y) {
      return x.time != y.time ? x.time < y.time : x.video > y.video;
    });
    return frames;
  }

  // Every frame decodes, video and audio.
  void ExpectEveryFrameDecodes(const std::string& capture) {
    tvktest::ProbeResult probe = tvktest::ProbeStreams(capture, 60000);
    ASSERT_EQ(0, probe.exitCode) << probe.errors;
    const tvktest::ProbedStream* video = probe.First("video");
    const tvktest::ProbedStream* audio = probe.First("audio");
    ASSERT_NE(nullptr, video);
    ASSERT_NE(nullptr, audio);
    EXPECT_EQ("h264", video->at("codec_name"));
    EXPECT_EQ("320", video->at("width"));
    EXPECT_EQ(std::to_string(videoUnits_.size()), video->at("nb_read_frames"));
    EXPECT_EQ("aac", audio->at("codec_name"));
    EXPECT_EQ(std::to_string(audioUnits_.size()), audio->at("nb_read_frames"));
    EXPECT_EQ("", tvktest::DecodeErrors(capture, 60000));
  }

  tvktest::ClipFiles clip_;
  std::string h264_;
  std::string aac_;
  std::vector<tvktest::MediaUnit> videoUnits_;
  std::vector<tvktest::MediaUnit> audioUnits_;
  tvktest::TempDir dir_;
};

TEST_F(TSFfprobe, DemuxerFindsEveryFrameWithOurPidsTypesAndTimestamps) {
  std::vector<Timed> frames = Frames();
  const std::vector<tvktest::MediaUnit>& videoUnits = videoUnits_;
  const std::vector<tvktest::MediaUnit>& audioUnits = audioUnits_;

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

  ExpectEveryFrameDecodes(capture);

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

// Seven packets a datagram: every datagram is 1,316 bytes, null packets only
// complete a frame's last datagram, and the capture decodes as before.
TEST_F(TSFfprobe, SevenPacketDatagramsDecodeAndPadOnlyAtFrameEnds) {
  tvktest::UdpReceiver receiver;
  ASSERT_TRUE(receiver.Open());
  CTSSender::tagOPTIONS options;
  options.nPacketsPerDatagram = 7;
  CTSSender sender;
  ASSERT_EQ(1, sender.Init(receiver.Endpoint().c_str(), 1, options));
  ASSERT_TRUE(dir_.Valid());
  std::string capture = dir_.File("capture7.ts");
  std::ofstream out(capture, std::ios::binary);
  size_t nullPackets = 0;
  for (const Timed& f : Frames()) {
    TVK_FRAME_INFO info = {};
    info.pts = f.time;
    info.dts = f.time;
    sender.WriteData(f.video, f.data, static_cast<int>(f.length),
                     reinterpret_cast<const unsigned char*>(&info));
    ASSERT_EQ(0u, sender.LastPacketCount() % 7);
    std::vector<std::string> got = receiver.ReceiveMany(sender.LastPacketCount() / 7, 5000);
    ASSERT_EQ(sender.LastPacketCount() / 7, got.size());
    bool padding = false;
    for (size_t d = 0; d < got.size(); ++d) {
      ASSERT_EQ(1316u, got[d].size());
      for (size_t p = 0; p < 7; ++p) {
        const unsigned char* pkt = reinterpret_cast<const unsigned char*>(got[d].data()) + 188 * p;
        const bool isNull = ((pkt[1] & 0x1F) << 8 | pkt[2]) == 0x1FFF;
        // Once padding starts, the frame is over: only its last datagram has any.
        ASSERT_TRUE(!padding || isNull) << "media after padding in datagram " << d;
        ASSERT_TRUE(!isNull || d + 1 == got.size()) << "padding inside the frame";
        padding = padding || isNull;
        nullPackets += isNull ? 1 : 0;
      }
      out.write(got[d].data(), static_cast<std::streamsize>(got[d].size()));
    }
  }
  out.close();
  sender.Uninit();
  EXPECT_GT(nullPackets, 0u);
  ExpectEveryFrameDecodes(capture);
}

// RTP: ffmpeg reads rtp:// from the port (MPEG-TS as static payload type 33)
// and remuxes what it got; every frame must be there and decode. Sent paced,
// as a receiver of RTP in the field would get it.
TEST_F(TSFfprobe, FfmpegReadsTheRtpStreamAndDecodesEveryFrame) {
  ASSERT_TRUE(dir_.Valid());
  const int port = tvktest::FreeTcpPort();  // free for UDP too, in practice; checked below
  ASSERT_GT(port, 0);
  const std::string capture = dir_.File("rtp.ts");
  // An SDP file names the payload (ffmpeg's rtp:// reader would probe the
  // port first and lose what arrives while it reopens it). ffmpeg's read
  // ends some seconds after the last datagram.
  const std::string sdp = dir_.File("stream.sdp");
  {
    std::ofstream sdpOut(sdp);
    sdpOut << "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=tavik\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
           << "m=video " << port << " RTP/AVP 33\r\na=rtpmap:33 MP2T/90000\r\n";
  }
  tvktest::PeerProcess ffmpeg;
  ASSERT_TRUE(ffmpeg.Start(
      {"ffmpeg", "-nostdin", "-loglevel", "error", "-protocol_whitelist", "file,udp,rtp",
       "-buffer_size", "8388608", "-i", sdp, "-map", "0", "-c", "copy", "-f", "mpegts", capture},
      dir_.File("ffmpeg.log")));
  ASSERT_TRUE(tvktest::WaitForUdpPort(port, 10000)) << "ffmpeg did not bind the port";

  CTSSender::tagOPTIONS options;
  options.nPacketsPerDatagram = 7;
  options.bRtp = true;
  options.bPacing = true;
  CTSSender sender;
  ASSERT_EQ(1, sender.Init(("127.0.0.1:" + std::to_string(port)).c_str(), 1, options));
  std::vector<Timed> frames = Frames();
  // A video PES has no length, so a demuxer hands out the last one only when
  // the next video PES starts or the input ends; over RTP it never ends. An
  // empty video frame behind the clip (just the delimiter) releases it.
  frames.push_back({frames.back().time + kVideoStep, 1, nullptr, 0});
  // Written as a live source writes, frame by frame at their times: ffmpeg's
  // socket buffer would not hold the whole clip at once.
  const uint64_t startMs = GetTickCount64();
  for (const Timed& f : frames) {
    const uint64_t dueMs = startMs + static_cast<uint64_t>((f.time - kStart) / 90);
    const uint64_t nowMs = GetTickCount64();
    if (dueMs > nowMs) {
      Sleep(static_cast<DWORD>(dueMs - nowMs));
    }
    TVK_FRAME_INFO info = {};
    info.pts = f.time;
    info.dts = f.time;
    sender.WriteData(f.video, f.data, static_cast<int>(f.length),
                     reinterpret_cast<const unsigned char*>(&info));
  }
  for (int wait = 0; wait < 1000 && !sender.IsPacerIdle(); ++wait) {
    Sleep(10);
  }
  ASSERT_TRUE(sender.IsPacerIdle());
  EXPECT_EQ(sender.Stats().nPackets / 7, sender.Destinations()[0]->nSent.load());
  sender.Uninit();

  int exitCode = -1;
  ASSERT_TRUE(ffmpeg.Wait(60000, &exitCode)) << "ffmpeg did not end";
  std::ifstream log(dir_.File("ffmpeg.log"));
  std::string logText((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  // ffmpeg reports the time-out that ended its read as an error; anything
  // else it says is a fault of the stream.
  ExpectEveryFrameDecodes(capture);
  EXPECT_EQ(0, exitCode) << logText;
}

}  // namespace
