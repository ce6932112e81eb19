// srt:// destinations against real SRT peers on loopback: FFmpeg and
// srt-live-transmit as listener and as caller, with and without encryption;
// a lossy, delayed link (a relay of our own: these kernels have no netem)
// against plain UDP over the same link; a refused stream id; and a peer
// restarted mid-stream. What arrived is read back by ffprobe and ffmpeg.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/RtmpTestMedia.h"
#include "support/SrtTestSupport.h"
#include "support/UdpReceiver.h"
#include "support/posix/Ffprobe.h"
#include "support/posix/PeerProcess.h"
#include "support/posix/TempDir.h"
#include "support/posix/TestMediaFiles.h"
#include "support/posix/UdpRelay.h"
#include "tavik.h"

namespace tvktest {
namespace {

const long long kVideoStep = 3600;  // 25 frames a second, 90 kHz
const long long kAudioStep = 1920;  // 1024 samples at 48 kHz
const char kPassphrase[] = "tavik-srt-test-passphrase";

using Events = SrtEvents;

bool WaitFor(const std::function<bool()>& done, int timeoutMs) {
  return WaitUntil(done, timeoutMs);
}

TVK_SRT_STATS SrtStats(void* sender) {
  return SrtStatsOf(sender);
}

void* MakeSender(const std::string& destinations, Events* events,
                 const TVK_SRT_OPTIONS* srt = nullptr) {
  TVK_TS_CREATE_ERROR error;
  std::memset(&error, 0, sizeof(error));
  error.cbSize = sizeof(error);
  TVK_TS_OPTIONS options;
  std::memset(&options, 0, sizeof(options));
  options.cbSize = sizeof(options);
  options.callback = events != nullptr ? &Events::OnEvent : nullptr;
  options.userData = events;
  options.srt = srt;
  options.error = &error;
  void* sender = TVK_CreateTSSenderEx(destinations.c_str(), 1, &options);
  EXPECT_NE(nullptr, sender) << error.text;
  return sender;
}

// The clip's frames in decoding order, video first on equal times.
struct Timed {
  long long time;
  bool video;
  bool key;
  const uint8_t* data;
  size_t length;
};

// A program run through the shell, for peers that write the stream to
// standard output (srt-live-transmit's file://con).
std::vector<std::string> Shell(const std::string& command) {
  return {"sh", "-c", "exec " + command};
}

std::string SltListener(unsigned short port, const std::string& query, const std::string& out,
                        const std::string& log) {
  return "srt-live-transmit -q -a:no 'srt://:" + std::to_string(port) +
         "?mode=listener&latency=300" + query + "' file://con > " + out + " 2> " + log;
}

class SrtPeers : public ::testing::Test {
 protected:
  void SetUp() override {
    ClipFormat clipFormat;
    clipFormat.width = 320;
    clipFormat.height = 240;
    clipFormat.seconds = 4;
    clipFormat.keyInterval = 25;
    ClipFiles files;
    std::string error;
    ASSERT_TRUE(EnsureTestClip(clipFormat, &files, &error)) << error;
    ASSERT_TRUE(ReadWholeFile(files.h264, &h264_));
    ASSERT_TRUE(ReadWholeFile(files.aac, &aac_));
    const uint8_t* v = reinterpret_cast<const uint8_t*>(h264_.data());
    const uint8_t* a = reinterpret_cast<const uint8_t*>(aac_.data());
    const std::vector<MediaUnit> video = SplitAnnexB(v, h264_.size());
    const std::vector<MediaUnit> audio = SplitAdts(a, aac_.size());
    ASSERT_EQ(100u, video.size());
    for (size_t i = 0; i < video.size(); ++i) {
      frames_.push_back({kVideoStep * static_cast<long long>(i), true, video[i].key,
                         v + video[i].offset, video[i].length});
    }
    for (size_t i = 0; i < audio.size(); ++i) {
      frames_.push_back({kAudioStep * static_cast<long long>(i), false, false, a + audio[i].offset,
                         audio[i].length});
    }
    std::stable_sort(frames_.begin(), frames_.end(), [](const Timed& x, const Timed& y) {
      return x.time != y.time ? x.time < y.time : x.video > y.video;
    });
    videoFrames_ = video.size();
    audioFrames_ = audio.size();
    ASSERT_TRUE(dir_.Valid());
    ASSERT_EQ(1, TVK_Initialize());
  }
  void TearDown() override { TVK_Uninitialize(); }

  // Writes the clip `rounds` times with running timestamps, a video frame
  // every stepMs of wall-clock time (40: real time); `between` runs after
  // every video frame.
  void Feed(void* sender, int stepMs, int rounds = 1,
            const std::function<void(size_t)>& between = nullptr) {
    // The next round starts after the longer of the two streams.
    const long long roundTime = std::max(kVideoStep * static_cast<long long>(videoFrames_),
                                         kAudioStep * static_cast<long long>(audioFrames_)) +
                                kVideoStep;
    size_t videoWritten = 0;
    for (int round = 0; round < rounds; ++round) {
      for (const Timed& f : frames_) {
        const long long t = f.time + roundTime * round + 90000;
        TVK_FRAME_INFO info = {f.key ? 1 : 0, 0, t, t};
        ASSERT_EQ(1, TVK_WriteTSData(sender, f.video ? 1 : 0, f.data, static_cast<int>(f.length),
                                     reinterpret_cast<const unsigned char*>(&info), sizeof(info)));
        if (f.video) {
          ++videoWritten;
          if (between) between(videoWritten);
          std::this_thread::sleep_for(std::chrono::milliseconds(stepMs));
        }
      }
    }
  }

  void ExpectEveryFrameDecodes(const std::string& capture) {
    ProbeResult probe = ProbeStreams(capture, 60000);
    ASSERT_EQ(0, probe.exitCode) << probe.errors;
    const ProbedStream* video = probe.First("video");
    const ProbedStream* audio = probe.First("audio");
    ASSERT_NE(nullptr, video);
    ASSERT_NE(nullptr, audio);
    EXPECT_EQ(std::to_string(videoFrames_), video->at("nb_read_frames"));
    EXPECT_EQ(std::to_string(audioFrames_), audio->at("nb_read_frames"));
    EXPECT_EQ("", DecodeErrors(capture, 60000));
  }

  std::string h264_;
  std::string aac_;
  std::vector<Timed> frames_;
  size_t videoFrames_ = 0;
  size_t audioFrames_ = 0;
  TempDir dir_;
};

enum class Peer { kFfmpeg, kLiveTransmit };

struct PeerCase {
  const char* name;
  Peer peer;
  bool peerListens;
  bool encrypted;
};

class SrtToPeer : public SrtPeers, public ::testing::WithParamInterface<PeerCase> {};

// The peer's command line: it receives on `port` and writes what arrives to `out`.
std::vector<std::string> PeerCommand(const PeerCase& c, unsigned short port, const std::string& out,
                                     const std::string& log) {
  const std::string p = std::to_string(port);
  if (c.peer == Peer::kLiveTransmit) {
    const std::string query =
        c.encrypted ? std::string("&passphrase=") + kPassphrase + "&pbkeylen=32" : "";
    if (c.peerListens) return Shell(SltListener(port, query, out, log));
    return Shell("srt-live-transmit -q -a:no 'srt://127.0.0.1:" + p + "?mode=caller&latency=300" +
                 query + "' file://con > " + out + " 2> " + log);
  }
  // FFmpeg takes its latency in microseconds.
  std::string url =
      "srt://127.0.0.1:" + p + "?latency=300000&mode=" + (c.peerListens ? "listener" : "caller");
  if (c.encrypted) url += std::string("&passphrase=") + kPassphrase + "&pbkeylen=32";
  return {"ffmpeg", "-nostdin", "-loglevel", "error", "-y",     "-i",
          url,      "-c",       "copy",      "-f",    "mpegts", out};
}

// Every frame of the clip decodes at the peer, whoever listens.
TEST_P(SrtToPeer, EveryFrameArrives) {
  const PeerCase& c = GetParam();
  const unsigned short port = FreeUdpPort();
  const std::string capture = dir_.File("capture.ts");
  const std::string query =
      std::string("?latency=300") +
      (c.encrypted ? std::string("&passphrase=") + kPassphrase + "&pbkeylen=32" : "");
  PeerProcess peer;
  void* sender = nullptr;
  Events events;
  if (c.peerListens) {
    ASSERT_TRUE(peer.Start(PeerCommand(c, port, capture, dir_.File("peer.log")),
                           c.peer == Peer::kFfmpeg ? dir_.File("peer.log") : ""));
    ASSERT_TRUE(WaitForUdpPort(port, 10000));
    sender = MakeSender("srt://127.0.0.1:" + std::to_string(port) + query, &events);
  } else {
    sender =
        MakeSender("srt://127.0.0.1:" + std::to_string(port) + query + "&mode=listener", &events);
    ASSERT_NE(nullptr, sender);
    ASSERT_TRUE(peer.Start(PeerCommand(c, port, capture, dir_.File("peer.log")),
                           c.peer == Peer::kFfmpeg ? dir_.File("peer.log") : ""));
  }
  ASSERT_NE(nullptr, sender);
  ASSERT_TRUE(WaitFor([&] { return SrtStats(sender).state == TVK_SRT_STATE_CONNECTED; }, 15000))
      << SrtStats(sender).lastErrorText;
  Feed(sender, 10);
  const TVK_SRT_STATS s = SrtStats(sender);
  EXPECT_EQ(1u, s.connections);
  EXPECT_EQ(0u, s.framesDropped);
  EXPECT_EQ(1u, events.Count(TVK_EVENT_SRT_CONNECTED));
  TVK_DestroyTSSender(sender);  // waits for the last frames to be played out
  EXPECT_TRUE(peer.Wait(15000)) << "the peer did not end with the connection";
  peer.Stop();
  ExpectEveryFrameDecodes(capture);
}

const PeerCase kPeerCases[] = {
    {"LiveTransmitListens", Peer::kLiveTransmit, true, false},
    {"LiveTransmitListensEncrypted", Peer::kLiveTransmit, true, true},
    {"LiveTransmitCalls", Peer::kLiveTransmit, false, false},
    {"LiveTransmitCallsEncrypted", Peer::kLiveTransmit, false, true},
    {"FfmpegListens", Peer::kFfmpeg, true, false},
    {"FfmpegListensEncrypted", Peer::kFfmpeg, true, true},
    {"FfmpegCalls", Peer::kFfmpeg, false, false},
    {"FfmpegCallsEncrypted", Peer::kFfmpeg, false, true},
};

INSTANTIATE_TEST_SUITE_P(Peers, SrtToPeer, ::testing::ValuesIn(kPeerCases),
                         [](const ::testing::TestParamInfo<PeerCase>& info) {
                           return std::string(info.param.name);
                         });

// A passphrase the listener does not share (or none where it wants one) is
// refused, and the statistics say so.
TEST_F(SrtPeers, AWrongPassphraseIsRefused) {
  for (const char* ours : {"&passphrase=not-the-right-one", ""}) {
    SCOPED_TRACE(ours);
    const unsigned short port = FreeUdpPort();
    PeerProcess peer;
    ASSERT_TRUE(peer.Start(Shell(
        SltListener(port, std::string("&passphrase=") + kPassphrase, "/dev/null", "/dev/null"))));
    ASSERT_TRUE(WaitForUdpPort(port, 10000));
    Events events;
    TVK_SRT_OPTIONS srt;
    std::memset(&srt, 0, sizeof(srt));
    srt.cbSize = sizeof(srt);
    srt.reconnectMaxAttempts = -1;
    void* sender = MakeSender("srt://127.0.0.1:" + std::to_string(port) + "?latency=300" + ours,
                              &events, &srt);
    ASSERT_NE(nullptr, sender);
    ASSERT_TRUE(WaitFor([&] { return events.Count(TVK_EVENT_SRT_GAVE_UP) == 1; }, 10000));
    const TVK_SRT_STATS s = SrtStats(sender);
    EXPECT_EQ(1u, events.Count(TVK_EVENT_SRT_REJECTED));
    EXPECT_EQ(TVK_SRT_STATE_STOPPED, s.state);
    EXPECT_EQ(TVK_SRT_ERROR_PASSPHRASE, s.lastError);
    EXPECT_EQ(0u, s.connections);
    TVK_DestroyTSSender(sender);
  }
}

#ifdef TVK_SRT_GATE_LISTENER
// An ingest that admits one stream id refuses ours with its code; with the
// admitted id the same caller gets in.
TEST_F(SrtPeers, ARefusedStreamIdIsReportedWithThePeersCode) {
  const unsigned short port = FreeUdpPort();
  PeerProcess gate;
  ASSERT_TRUE(
      gate.Start({TVK_SRT_GATE_LISTENER, std::to_string(port), "#!::r=live/good,m=publish", "1403"},
                 dir_.File("gate.log")));
  ASSERT_TRUE(WaitForUdpPort(port, 10000));
  struct Case {
    const char* streamId;  // percent-encoded, as in the destination text
    bool admitted;
  };
  for (const Case& c :
       {Case{"%23!::r=live/other,m=publish", false}, Case{"%23!::r=live/good,m=publish", true}}) {
    SCOPED_TRACE(c.streamId);
    Events events;
    TVK_SRT_OPTIONS srt;
    std::memset(&srt, 0, sizeof(srt));
    srt.cbSize = sizeof(srt);
    srt.reconnectMaxAttempts = -1;
    void* sender = MakeSender("srt://127.0.0.1:" + std::to_string(port) + "?streamid=" + c.streamId,
                              &events, &srt);
    ASSERT_NE(nullptr, sender);
    const int expected = c.admitted ? TVK_EVENT_SRT_CONNECTED : TVK_EVENT_SRT_REJECTED;
    ASSERT_TRUE(WaitFor([&] { return events.Count(expected) == 1; }, 10000));
    const TVK_SRT_STATS s = SrtStats(sender);
    if (c.admitted) {
      EXPECT_EQ(TVK_SRT_STATE_CONNECTED, s.state);
    } else {
      EXPECT_EQ(TVK_SRT_ERROR_STREAM_ID, s.lastError);
      EXPECT_EQ(1403, s.lastRejectReason);
      EXPECT_NE(nullptr, std::strstr(s.lastErrorText, "stream id")) << s.lastErrorText;
    }
    TVK_DestroyTSSender(sender);
  }
}
#endif

// 2 % of the datagrams lost each way and 40 ms each way: SRT with a 300-ms
// latency brings every frame by retransmission; plain UDP over the same link
// loses pictures.
TEST_F(SrtPeers, ALossyLinkLosesNothingThroughSrtAndFramesThroughUdp) {
  UdpRelay::Settings lossy;
  lossy.lossPermille = 20;
  lossy.delayMs = 40;
  lossy.seed = 7;

  const unsigned short port = FreeUdpPort();
  const std::string capture = dir_.File("srt.ts");
  PeerProcess peer;
  ASSERT_TRUE(peer.Start(Shell(SltListener(port, "", capture, dir_.File("peer.log")))));
  ASSERT_TRUE(WaitForUdpPort(port, 10000));
  UdpRelay srtRelay;
  ASSERT_TRUE(srtRelay.Start(port, lossy));
  Events events;
  void* sender =
      MakeSender("srt://127.0.0.1:" + std::to_string(srtRelay.Port()) + "?latency=300", &events);
  ASSERT_NE(nullptr, sender);
  ASSERT_TRUE(WaitFor([&] { return SrtStats(sender).state == TVK_SRT_STATE_CONNECTED; }, 15000))
      << SrtStats(sender).lastErrorText;
  Feed(sender, 20);
  const TVK_SRT_STATS s = SrtStats(sender);
  TVK_DestroyTSSender(sender);
  EXPECT_TRUE(peer.Wait(15000));
  peer.Stop();
  srtRelay.Stop();
  EXPECT_GT(srtRelay.Lost(), 0u);
  EXPECT_GT(s.packetsRetransmitted, 0u);
  EXPECT_GT(s.packetsLost, 0u);
  EXPECT_EQ(0u, s.framesDropped);
  EXPECT_EQ(1u, s.connections);
  ExpectEveryFrameDecodes(capture);

  // The same clip in 1,316-byte UDP datagrams through the same kind of link.
  UdpReceiver receiver;
  ASSERT_TRUE(receiver.Open());
  UdpRelay udpRelay;
  ASSERT_TRUE(udpRelay.Start(receiver.Port(), lossy));
  TVK_TS_OPTIONS options;
  std::memset(&options, 0, sizeof(options));
  options.cbSize = sizeof(options);
  options.packetsPerDatagram = 7;
  void* udp =
      TVK_CreateTSSenderEx(("127.0.0.1:" + std::to_string(udpRelay.Port())).c_str(), 1, &options);
  ASSERT_NE(nullptr, udp);
  const std::string udpCapture = dir_.File("udp.ts");
  std::ofstream out(udpCapture, std::ios::binary);
  Feed(udp, 5, 1, [&](size_t) {
    for (const std::string& d : receiver.Drain(0)) out.write(d.data(), d.size());
  });
  TVK_DestroyTSSender(udp);
  for (int quiet = 0; quiet < 5;) {
    const std::vector<std::string> late = receiver.Drain(50);
    quiet = late.empty() ? quiet + 1 : 0;
    for (const std::string& d : late) out.write(d.data(), d.size());
  }
  out.close();
  udpRelay.Stop();
  EXPECT_GT(udpRelay.Lost(), 0u);
  ProbeResult probe = ProbeStreams(udpCapture, 60000);
  const ProbedStream* video = probe.First("video");
  const bool framesLost =
      video == nullptr || video->at("nb_read_frames") != std::to_string(videoFrames_);
  EXPECT_TRUE(framesLost || !DecodeErrors(udpCapture, 60000).empty())
      << "plain UDP came through a 2 % lossy link unharmed";
}

// The listener goes away mid-stream and a new one takes its port: the caller
// notices, reconnects by itself, and the new recording starts at a key frame.
TEST_F(SrtPeers, ACallerReconnectsToARestartedPeerAtAKeyFrame) {
  const unsigned short port = FreeUdpPort();
  const std::string first = dir_.File("first.ts");
  const std::string second = dir_.File("second.ts");
  PeerProcess peer;
  ASSERT_TRUE(peer.Start(Shell(SltListener(port, "", first, dir_.File("first.log")))));
  ASSERT_TRUE(WaitForUdpPort(port, 10000));
  Events events;
  TVK_SRT_OPTIONS srt;
  std::memset(&srt, 0, sizeof(srt));
  srt.cbSize = sizeof(srt);
  srt.reconnectWaitMs = 100;
  srt.reconnectMaxWaitMs = 400;
  srt.connectTimeoutMs = 500;
  void* sender =
      MakeSender("srt://127.0.0.1:" + std::to_string(port) + "?latency=300", &events, &srt);
  ASSERT_NE(nullptr, sender);
  ASSERT_TRUE(WaitFor([&] { return SrtStats(sender).state == TVK_SRT_STATE_CONNECTED; }, 15000));

  PeerProcess restarted;
  size_t reconnectedAt = 0;
  // Real time: the restart happens while frames flow, and the frames written
  // while nobody listens are dropped whole.
  Feed(sender, 40, 2, [&](size_t video) {
    if (video == 30) {
      peer.Stop();  // srt-live-transmit closes its connection on the way out
      ASSERT_TRUE(restarted.Start(Shell(SltListener(port, "", second, dir_.File("second.log")))));
    }
    if (reconnectedAt == 0 && SrtStats(sender).connections == 2) reconnectedAt = video;
  });
  ASSERT_NE(0u, reconnectedAt) << "no reconnect while the clip ran: "
                               << SrtStats(sender).lastErrorText;
  const TVK_SRT_STATS s = SrtStats(sender);
  TVK_DestroyTSSender(sender);
  EXPECT_TRUE(restarted.Wait(15000));
  restarted.Stop();
  EXPECT_EQ(2u, s.connections);
  EXPECT_EQ(2u, events.Count(TVK_EVENT_SRT_CONNECTED));
  EXPECT_EQ(1u, events.Count(TVK_EVENT_SRT_DISCONNECTED));
  EXPECT_GE(events.Count(TVK_EVENT_SRT_RECONNECTING), 1u);
  EXPECT_GT(s.framesDropped, 0u);

  // The second recording: its first video packet is a key frame, and
  // everything in it decodes.
  std::string packets;
  ASSERT_EQ(0, RunProgram({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                           "packet=flags", "-of", "csv=p=0", second},
                          30000, &packets));
  ASSERT_FALSE(packets.empty());
  EXPECT_EQ('K', packets[0]) << packets.substr(0, 40);
  EXPECT_GE(std::count(packets.begin(), packets.end(), '\n'), 100);
  EXPECT_EQ("", DecodeErrors(second, 60000));
}

}  // namespace
}  // namespace tvktest
