// The publisher against real peers, started by the tests on loopback: nginx with
// its RTMP module (played back live and from its recording by ffprobe), FFmpeg
// as a one-shot RTMP server for a byte-level look at what arrived, and FFmpeg as
// a publisher that checks the scripted server used by the in-process tests.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/RtmpClientFixture.h"
#include "support/posix/Ffprobe.h"
#include "support/posix/GstH264Units.h"
#include "support/posix/NginxRtmpServer.h"
#include "support/posix/PeerProcess.h"
#include "support/posix/TempDir.h"
#include "support/posix/TestMediaFiles.h"
#include "support/posix/TlsTerminator.h"

namespace tvktest {
namespace {

struct Clip {
  Bytes video;
  Bytes audio;
  std::vector<MediaUnit> frames;   // access units
  std::vector<MediaUnit> samples;  // ADTS frames
  ClipFormat clipFormat;

  Bytes Frame(size_t i) const {
    return Bytes(video.begin() + frames[i].offset,
                 video.begin() + frames[i].offset + frames[i].length);
  }
  Bytes Sample(size_t i) const {
    return Bytes(audio.begin() + samples[i].offset,
                 audio.begin() + samples[i].offset + samples[i].length);
  }
};

bool LoadClip(const ClipFormat& clipFormat, Clip* clip, std::string* error) {
  ClipFiles files;
  if (!EnsureTestClip(clipFormat, &files, error)) return false;
  std::string v, a;
  if (!ReadWholeFile(files.h264, &v) || !ReadWholeFile(files.aac, &a)) {
    *error = "cannot read the clip";
    return false;
  }
  clip->clipFormat = clipFormat;
  clip->video.assign(v.begin(), v.end());
  clip->audio.assign(a.begin(), a.end());
  clip->frames = SplitAnnexB(clip->video.data(), clip->video.size());
  clip->samples = SplitAdts(clip->audio.data(), clip->audio.size());
  return true;
}

int WriteTimed(void* h, bool video, const Bytes& frame, bool key, long long time90k) {
  TVK_FRAME_INFO info = MakeFrameInfo(key, time90k);
  return TVK_WriteRTMPData(h, video ? 1 : 0, frame.data(), static_cast<int>(frame.size()),
                           reinterpret_cast<const unsigned char*>(&info), sizeof info);
}

// Writes the clip in time order, video frame n at n/fps seconds, audio frame m at
// m*1024/rate seconds, each with that time in its frame record; paced to the
// wall clock when asked (a live source), else at full speed. The first frame
// must already have been accepted. Video frames for which skip holds are left
// out, as a host under load drops them.
void WriteClip(void* h, const Clip& clip, bool paced,
               const std::function<bool(size_t)>& skip = nullptr) {
  DWORD start = GetTickCount();
  size_t v = 1, a = 0;
  while (v < clip.frames.size() || a < clip.samples.size()) {
    double videoTime = static_cast<double>(v) / clip.clipFormat.fps;
    double audioTime = static_cast<double>(a) * 1024 / clip.clipFormat.sampleRate;
    bool video = a >= clip.samples.size() || (v < clip.frames.size() && videoTime <= audioTime);
    double t = video ? videoTime : audioTime;
    if (paced) {
      DWORD due = start + static_cast<DWORD>(t * 1000);
      DWORD now = GetTickCount();
      if (static_cast<int>(due - now) > 0) Sleep(due - now);
    }
    const long long time90k = std::llround(t * 90000);
    if (video) {
      if (!skip || !skip(v)) {
        EXPECT_EQ(WriteTimed(h, true, clip.Frame(v), clip.frames[v].key, time90k), 1)
            << "video frame " << v;
      }
      ++v;
    } else {
      EXPECT_EQ(WriteTimed(h, false, clip.Sample(a), false, time90k), 1) << "audio frame " << a;
      ++a;
    }
  }
}

int Int(const ProbedStream* s, const char* key) {
  if (!s) return -1;
  auto it = s->find(key);
  return it == s->end() ? -1 : std::atoi(it->second.c_str());
}

std::string Str(const ProbedStream* s, const char* key) {
  if (!s) return "";
  auto it = s->find(key);
  return it == s->end() ? "" : it->second;
}

class RtmpPeers : public ::testing::Test {
 protected:
  void SetUp() override { TVK_Initialize(); }
  void TearDown() override { TVK_Uninitialize(); }
};

// The library's host-side use, end to end: 10 s of 640x360 25 fps H.264 with
// 48 kHz stereo AAC published (paced like a live source) to nginx; ffprobe,
// playing the stream from nginx while it is published, decodes the video at the
// published size and the audio; nginx's recording holds every frame, decodable.
TEST_F(RtmpPeers, PublishesTenSecondsToNginx) {
  Clip clip;
  std::string error;
  ASSERT_TRUE(LoadClip(ClipFormat(), &clip, &error)) << error;
  ASSERT_EQ(clip.frames.size(), 250u);
  ASSERT_TRUE(clip.frames[0].key);
  ASSERT_GT(clip.samples.size(), 400u);

  NginxRtmpServer nginx;
  ASSERT_TRUE(nginx.Start(&error)) << error;
  TempDir dir;
  PeerProcess player;
  ASSERT_TRUE(player.Start(ProbeCommand(nginx.Url("cam1")), dir.File("live-probe.txt")));
  // The player waits for the stream; give it the chance to be there from the
  // start (if it is late it joins at a later key frame, which is checked loosely).
  bool playing = WaitUntil(
      [&] { return nginx.ErrorLog().find("play: name='cam1'") != std::string::npos; }, 10000);

  RtmpEventLog events;
  void* h = TVK_CreateRTMPClient(nginx.Url("cam1").c_str(), nullptr, nullptr, 0,
                                 RtmpEventLog::Callback, &events);
  ASSERT_NE(h, nullptr);
  TVK_SetRTMPVideoFormat(h, 640, 360, 400000, 50);
  TVK_SetRTMPAudioFormat(h, 48000, 2, 1024);
  ASSERT_TRUE(WriteVideoUntilAccepted(h, clip.Frame(0), true)) << EventCodesText(events.Codes());
  WriteClip(h, clip, true);
  Sleep(500);  // let the last frames leave the queue before the destroy drops it
  TVK_DestroyRTMPClient(h);
  EXPECT_EQ(events.Count(TVK_EVENT_DISCONNECTED_ERROR), 0);

  int exitCode = -1;
  ASSERT_TRUE(player.Wait(60000, &exitCode)) << "the player did not end with the stream";
  std::string probeText;
  ReadWholeFile(dir.File("live-probe.txt"), &probeText);
  EXPECT_EQ(exitCode, 0) << probeText;
  ProbeResult live;
  live.streams = ParseFlatStreams(probeText);
  const ProbedStream* video = live.First("video");
  const ProbedStream* audio = live.First("audio");
  ASSERT_NE(video, nullptr) << probeText;
  ASSERT_NE(audio, nullptr) << probeText;
  EXPECT_EQ(Str(video, "codec_name"), "h264");
  EXPECT_EQ(Int(video, "width"), 640);
  EXPECT_EQ(Int(video, "height"), 360);
  EXPECT_EQ(Str(audio, "codec_name"), "aac");
  EXPECT_EQ(Int(audio, "sample_rate"), 48000);
  EXPECT_EQ(Int(audio, "channels"), 2);
  if (playing) {
    EXPECT_GE(Int(video, "nb_read_frames"), 240) << probeText;
    EXPECT_GE(Int(audio, "nb_read_frames"), static_cast<int>(clip.samples.size()) - 20)
        << probeText;
  } else {
    EXPECT_GT(Int(video, "nb_read_frames"), 0) << probeText;
    EXPECT_GT(Int(audio, "nb_read_frames"), 0) << probeText;
  }

  nginx.Stop();  // finishes the recording
  ProbeResult recorded = ProbeStreams(nginx.RecordPath("cam1"), 60000);
  ASSERT_EQ(recorded.exitCode, 0) << recorded.errors;
  EXPECT_EQ(Int(recorded.First("video"), "nb_read_frames"), 250);
  EXPECT_EQ(Int(recorded.First("audio"), "nb_read_frames"), static_cast<int>(clip.samples.size()));
  EXPECT_EQ(Str(recorded.First("audio"), "profile"), "LC");
  EXPECT_EQ(DecodeErrors(nginx.RecordPath("cam1"), 60000), "");

  // GStreamer's parser, stricter than FFmpeg's decoder, sees every access unit
  // and exactly the clip's key frames as key frames.
  int keys = 0;
  for (const MediaUnit& f : clip.frames) keys += f.key;
  ASSERT_EQ(keys, 5);
  const GstH264Units units = ReadH264UnitsWithGstreamer(nginx.RecordPath("cam1"), 60000);
  ASSERT_TRUE(units.ok) << units.error;
  EXPECT_EQ(units.units, 250);
  EXPECT_EQ(units.keyUnits, keys);
}

// nginx goes away in the middle of a publish and comes back on the same port:
// the client keeps trying, publishes again on its own, resends the sequence
// headers, and the new recording (from the next key frame on) decodes.
TEST_F(RtmpPeers, RepublishesAfterNginxRestart) {
  ClipFormat clipFormat;
  clipFormat.seconds = 4;
  clipFormat.keyInterval = 25;
  Clip clip;
  std::string error;
  ASSERT_TRUE(LoadClip(clipFormat, &clip, &error)) << error;
  ASSERT_EQ(clip.frames.size(), 100u);
  NginxRtmpServer first;
  ASSERT_TRUE(first.Start(&error)) << error;
  const int port = first.Port();

  RtmpEventLog events;
  void* h = TVK_CreateRTMPClient(first.Url("cam1").c_str(), nullptr, nullptr, 0,
                                 RtmpEventLog::Callback, &events);
  ASSERT_NE(h, nullptr);
  TVK_SetRTMPVideoFormat(h, 640, 360, 400000, 25);
  TVK_SetRTMPAudioFormat(h, 48000, 2, 1024);
  TVK_SetRTMPAutoReconnect(h, 100);
  ASSERT_TRUE(WriteVideoUntilAccepted(h, clip.Frame(0), true));
  for (size_t i = 1; i < 50; ++i) WriteVideo(h, clip.Frame(i), clip.frames[i].key);
  first.Stop();
  ASSERT_TRUE(WaitUntil(
      [&] {
        return events.Count(TVK_EVENT_DISCONNECTED) + events.Count(TVK_EVENT_DISCONNECTED_ERROR) >
               0;
      },
      kStepWait));
  ASSERT_TRUE(events.WaitForCount(TVK_EVENT_CONNECT_FAILED, 1, kStepWait))
      << EventCodesText(events.Codes());

  NginxRtmpServer second;
  ASSERT_TRUE(second.Start(&error, port)) << error;
  ASSERT_TRUE(events.WaitForCount(TVK_EVENT_CONNECTED, 2, 30000)) << EventCodesText(events.Codes());
  ASSERT_TRUE(clip.frames[50].key);
  ASSERT_TRUE(WriteVideoUntilAccepted(h, clip.Frame(50), true));
  for (size_t i = 51; i < clip.frames.size(); ++i)
    EXPECT_EQ(WriteVideo(h, clip.Frame(i), clip.frames[i].key), 1);
  Sleep(1000);  // let the queue drain before the destroy drops it
  TVK_DestroyRTMPClient(h);
  second.Stop();

  ProbeResult recorded = ProbeStreams(second.RecordPath("cam1"), 60000);
  ASSERT_EQ(recorded.exitCode, 0) << recorded.errors;
  const ProbedStream* video = recorded.First("video");
  EXPECT_EQ(Int(video, "width"), 640);
  EXPECT_EQ(Int(video, "nb_read_frames"), 50);
  EXPECT_EQ(DecodeErrors(second.RecordPath("cam1"), 60000), "");
}

// FFmpeg as a one-shot server copies what it receives into an FLV file: every
// frame arrives unchanged and in order, each access unit as its NAL units
// behind their lengths, the AAC frames without their ADTS headers.
TEST_F(RtmpPeers, FfmpegServerReceivesFramesUnchanged) {
  ClipFormat clipFormat;
  clipFormat.seconds = 2;
  clipFormat.keyInterval = 25;
  Clip clip;
  std::string error;
  ASSERT_TRUE(LoadClip(clipFormat, &clip, &error)) << error;
  TempDir dir;
  int port = FreeTcpPort();
  std::string url = "rtmp://127.0.0.1:" + std::to_string(port) + "/live/cam1";
  PeerProcess ffmpeg;
  ASSERT_TRUE(ffmpeg.Start({"ffmpeg", "-nostdin", "-v", "error", "-listen", "1", "-f", "flv", "-i",
                            url, "-c", "copy", "-f", "flv", dir.File("out.flv")},
                           dir.File("ffmpeg.log")));
  ASSERT_TRUE(WaitForListeningPort(port, 20000));

  RtmpEventLog events;
  void* h = TVK_CreateRTMPClient(url.c_str(), nullptr, nullptr, 0, RtmpEventLog::Callback, &events);
  ASSERT_NE(h, nullptr);
  TVK_SetRTMPVideoFormat(h, 640, 360, 400000, 25);
  TVK_SetRTMPAudioFormat(h, 48000, 2, 1024);
  ASSERT_TRUE(WriteVideoUntilAccepted(h, clip.Frame(0), true));
  WriteClip(h, clip, false);
  Sleep(2000);  // let the queue drain: a destroy drops what is still queued
  TVK_DestroyRTMPClient(h);
  int exitCode = -1;
  ASSERT_TRUE(ffmpeg.Wait(30000, &exitCode));
  std::string log;
  ReadWholeFile(dir.File("ffmpeg.log"), &log);
  EXPECT_EQ(exitCode, 0) << log;

  std::string flv;
  ASSERT_TRUE(ReadWholeFile(dir.File("out.flv"), &flv));
  std::vector<FlvTag> tags;
  EXPECT_TRUE(ReadFlvTags(reinterpret_cast<const uint8_t*>(flv.data()), flv.size(), &tags));
  std::vector<Bytes> videoFrames, audioFrames;
  bool avcHeader = false, aacHeader = false;
  for (const FlvTag& t : tags) {
    if (t.type == 9 && t.data.size() > 5) {
      if (t.data[1] == 0) avcHeader = true;
      if (t.data[1] == 1) videoFrames.emplace_back(t.data.begin() + 5, t.data.end());
    } else if (t.type == 8 && t.data.size() > 2) {
      if (t.data[1] == 0) aacHeader = true;
      if (t.data[1] == 1) audioFrames.emplace_back(t.data.begin() + 2, t.data.end());
    }
  }
  EXPECT_TRUE(avcHeader);
  EXPECT_TRUE(aacHeader);
  ASSERT_EQ(videoFrames.size(), clip.frames.size());
  for (size_t i = 0; i < videoFrames.size(); ++i) {
    ASSERT_EQ(videoFrames[i], LengthPrefixedNals(clip.Frame(i))) << "video frame " << i;
  }
  ASSERT_EQ(audioFrames.size(), clip.samples.size());
  for (size_t i = 0; i < audioFrames.size(); ++i) {
    Bytes adts = clip.Sample(i);
    ASSERT_EQ(audioFrames[i], Bytes(adts.begin() + 7, adts.end())) << "audio frame " << i;
  }
  EXPECT_EQ(DecodeErrors(dir.File("out.flv"), 60000), "");
}

// FFmpeg publishing to the scripted server: checks that fixture against a real
// client (its chunk reassembly, handshake and AcceptPublish replies).
TEST_F(RtmpPeers, ScriptedServerAcceptsFfmpegPublisher) {
  ClipFormat clipFormat;
  clipFormat.seconds = 2;
  clipFormat.keyInterval = 25;
  ClipFiles files;
  std::string error;
  ASSERT_TRUE(EnsureTestClip(clipFormat, &files, &error)) << error;
  Clip clip;
  ASSERT_TRUE(LoadClip(clipFormat, &clip, &error)) << error;
  RtmpScriptServer server;
  ASSERT_TRUE(server.Start());
  std::string err;
  int code = RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-framerate", "25", "-i", files.h264,
                         "-i", files.aac, "-c", "copy", "-f", "flv", server.Url("live/check")},
                        60000, nullptr, &err);
  EXPECT_EQ(code, 0) << err;
  ASSERT_TRUE(server.WaitFor(
      [](const std::vector<RtmpScriptServer::SessionRecord>& r) {
        return !r.empty() && r[0].ended;
      },
      kStepWait));
  RtmpScriptServer::SessionRecord r = server.Record(0);
  server.Stop();
  EXPECT_FALSE(r.protocolError);
  EXPECT_EQ(r.c2, r.s1);
  ASSERT_NE(r.FindCommand("connect"), nullptr);
  EXPECT_EQ(r.FindCommand("connect")->Values().at(2).Text("app"), "live");
  ASSERT_NE(r.FindCommand("publish"), nullptr);
  EXPECT_EQ(r.FindCommand("publish")->Values().at(3).string, "check");
  size_t video = 0, audio = 0;
  for (const RtmpMessage& m : r.messages) {
    video += m.type == kRtmpVideo && m.body.size() > 1 && m.body[1] == 1;
    audio += m.type == kRtmpAudio && m.body.size() > 1 && m.body[1] == 1;
  }
  EXPECT_EQ(video, clip.frames.size());
  EXPECT_EQ(audio, clip.samples.size());
}

// The extended create reaches nginx by name and over IPv6: the host name
// "localhost" with nginx on 127.0.0.1, and the literal [::1] with nginx
// listening there only. The whole clip must arrive and decode.
TEST_F(RtmpPeers, PublishesToNginxByNameAndOverIpv6) {
  ClipFormat clipFormat;
  clipFormat.seconds = 2;
  clipFormat.keyInterval = 25;
  Clip clip;
  std::string error;
  ASSERT_TRUE(LoadClip(clipFormat, &clip, &error)) << error;
  struct Case {
    const char* listenHost;
    const char* urlHost;
  };
  const Case cases[] = {{"127.0.0.1", "localhost"}, {"[::1]", "[::1]"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.urlHost);
    NginxRtmpServer nginx;
    nginx.SetListenHost(c.listenHost);
    ASSERT_TRUE(nginx.Start(&error)) << error;
    const std::string url =
        std::string("rtmp://") + c.urlHost + ":" + std::to_string(nginx.Port()) + "/live/cam1";
    RtmpEventLog events;
    TVK_RTMP_OPTIONS options;
    std::memset(&options, 0, sizeof options);
    options.cbSize = sizeof options;
    void* h = TVK_CreateRTMPClientEx(url.c_str(), &options, RtmpEventLog::Callback, &events);
    ASSERT_NE(h, nullptr) << url;
    TVK_SetRTMPVideoFormat(h, 640, 360, 400000, 25);
    TVK_SetRTMPAudioFormat(h, 48000, 2, 1024);
    ASSERT_TRUE(WriteVideoUntilAccepted(h, clip.Frame(0), true)) << EventCodesText(events.Codes());
    WriteClip(h, clip, false);
    Sleep(1000);  // let the queue drain before the destroy drops it
    TVK_DestroyRTMPClient(h);
    nginx.Stop();
    EXPECT_EQ(events.Count(TVK_EVENT_CONNECT_FAILED), 0);

    ProbeResult recorded = ProbeStreams(nginx.RecordPath("cam1"), 60000);
    ASSERT_EQ(recorded.exitCode, 0) << recorded.errors;
    EXPECT_EQ(Int(recorded.First("video"), "nb_read_frames"), static_cast<int>(clip.frames.size()));
    EXPECT_EQ(Int(recorded.First("audio"), "nb_read_frames"),
              static_cast<int>(clip.samples.size()));
  }
}

// rtmps:// through stunnel in front of nginx, with a CA and certificates the
// test issues: the trusted certificate for "localhost" publishes and nginx's
// recording decodes; a certificate for another name and one from a CA that is
// not trusted are refused with their reasons; --no-verify takes both; the
// system's roots do not know the test's CA.
TEST_F(RtmpPeers, PublishesOverTlsAndRefusesCertificatesItCannotTrust) {
  ClipFormat clipFormat;
  clipFormat.seconds = 2;
  clipFormat.keyInterval = 25;
  Clip clip;
  std::string error;
  ASSERT_TRUE(LoadClip(clipFormat, &clip, &error)) << error;
  TestPki pki;
  ASSERT_TRUE(pki.CreateCa("trusted", &error)) << error;
  ASSERT_TRUE(pki.CreateCa("stranger", &error)) << error;
  ASSERT_TRUE(pki.IssueServer("good", "localhost", "trusted", &error)) << error;
  ASSERT_TRUE(pki.IssueServer("otherName", "other.invalid", "trusted", &error)) << error;
  ASSERT_TRUE(pki.IssueServer("untrusted", "localhost", "stranger", &error)) << error;
  ASSERT_TRUE(pki.IssueServer("address", "127.0.0.1", "trusted", &error, "IP:127.0.0.1")) << error;
  NginxRtmpServer nginx;
  ASSERT_TRUE(nginx.Start(&error)) << error;

  struct Case {
    const char* cert;
    int policy;
    int expectedError;  // TVK_RTMP_ERROR_NONE: publishes
    const char* stream;
    const char* host;
  };
  // An address is checked against the certificate's IP-address names, as
  // OpenSSL's own client does with -verify_ip.
  const Case cases[] = {
      {"good", TVK_CERT_VERIFY_CA_FILE, TVK_RTMP_ERROR_NONE, "good", "localhost"},
      {"otherName", TVK_CERT_VERIFY_CA_FILE, TVK_RTMP_ERROR_TLS_NAME, "otherName", "localhost"},
      {"untrusted", TVK_CERT_VERIFY_CA_FILE, TVK_RTMP_ERROR_TLS_UNTRUSTED, "untrusted",
       "localhost"},
      {"good", TVK_CERT_VERIFY_SYSTEM, TVK_RTMP_ERROR_TLS_UNTRUSTED, "system", "localhost"},
      {"otherName", TVK_CERT_NO_VERIFY, TVK_RTMP_ERROR_NONE, "noVerifyName", "localhost"},
      {"untrusted", TVK_CERT_NO_VERIFY, TVK_RTMP_ERROR_NONE, "noVerifyChain", "localhost"},
      {"address", TVK_CERT_VERIFY_CA_FILE, TVK_RTMP_ERROR_NONE, "address", "127.0.0.1"},
      {"good", TVK_CERT_VERIFY_CA_FILE, TVK_RTMP_ERROR_TLS_NAME, "dnsForAddress", "127.0.0.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.cert) + " policy " + std::to_string(c.policy));
    TlsTerminator tls;
    ASSERT_TRUE(tls.Start(pki.Cert(c.cert), pki.Key(c.cert), nginx.Port(), &error)) << error;
    const std::string caFile = pki.Cert("trusted");
    TVK_RTMP_OPTIONS options;
    std::memset(&options, 0, sizeof options);
    options.cbSize = sizeof options;
    options.certPolicy = c.policy;
    options.caFile = caFile.c_str();
    const std::string url =
        std::string("rtmps://") + c.host + ":" + std::to_string(tls.Port()) + "/live/" + c.stream;
    RtmpEventLog events;
    void* h = TVK_CreateRTMPClientEx(url.c_str(), &options, RtmpEventLog::Callback, &events);
    ASSERT_NE(h, nullptr);
    TVK_SetRTMPVideoFormat(h, 640, 360, 400000, 25);
    TVK_SetRTMPAudioFormat(h, 48000, 2, 1024);
    TVK_RTMP_STATS stats;
    std::memset(&stats, 0, sizeof stats);
    stats.cbSize = sizeof stats;
    if (c.expectedError != TVK_RTMP_ERROR_NONE) {
      ASSERT_TRUE(events.WaitForCount(TVK_EVENT_CONNECT_FAILED, 1, kStepWait))
          << EventCodesText(events.Codes());
      ASSERT_EQ(TVK_GetRTMPStats(h, &stats), 1);
      EXPECT_EQ(stats.lastError, c.expectedError) << stats.lastErrorText;
      EXPECT_NE(stats.lastSystemError, 0);
      EXPECT_NE(stats.lastErrorText[0], '\0');
      EXPECT_EQ(std::string(stats.lastErrorText).find("BEGIN"), std::string::npos);
      TVK_DestroyRTMPClient(h);
      EXPECT_EQ(events.Count(TVK_EVENT_CONNECTED), 0);
      continue;
    }
    ASSERT_TRUE(WriteVideoUntilAccepted(h, clip.Frame(0), true)) << EventCodesText(events.Codes());
    WriteClip(h, clip, false);
    Sleep(1000);  // let the queue drain before the destroy drops it
    ASSERT_EQ(TVK_GetRTMPStats(h, &stats), 1);
    EXPECT_EQ(stats.lastError, TVK_RTMP_ERROR_NONE) << stats.lastErrorText;
    // Every buffer went out and came back (the destroy's own unpublish
    // commands may still be dropped, as on plain TCP).
    EXPECT_EQ(events.Count(TVK_EVENT_SEND_DISCARDED), 0);
    EXPECT_EQ(events.Count(TVK_EVENT_CONNECT_FAILED), 0);
    TVK_DestroyRTMPClient(h);
    Sleep(500);  // nginx closes the recording once the publisher has gone
    ProbeResult recorded = ProbeStreams(nginx.RecordPath(c.stream), 60000);
    ASSERT_EQ(recorded.exitCode, 0) << recorded.errors;
    EXPECT_EQ(Int(recorded.First("video"), "nb_read_frames"), static_cast<int>(clip.frames.size()));
    EXPECT_EQ(Int(recorded.First("audio"), "nb_read_frames"),
              static_cast<int>(clip.samples.size()));
    EXPECT_EQ(DecodeErrors(nginx.RecordPath(c.stream), 60000), "");
  }

  // A plain RTMP port waits for more bytes than a TLS client hello has, and
  // the handshake never ends: the attempt's time limit ends it, and says so.
  RtmpEventLog events;
  const std::string plainPort = "rtmps://localhost:" + std::to_string(nginx.Port()) + "/live/x";
  TVK_RTMP_OPTIONS options;
  std::memset(&options, 0, sizeof options);
  options.cbSize = sizeof options;
  options.certPolicy = TVK_CERT_NO_VERIFY;
  options.connectTimeoutMs = 1000;
  void* h = TVK_CreateRTMPClientEx(plainPort.c_str(), &options, RtmpEventLog::Callback, &events);
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(events.WaitForCount(TVK_EVENT_CONNECT_FAILED, 1, kStepWait))
      << EventCodesText(events.Codes());
  TVK_RTMP_STATS stats;
  std::memset(&stats, 0, sizeof stats);
  stats.cbSize = sizeof stats;
  ASSERT_EQ(TVK_GetRTMPStats(h, &stats), 1);
  EXPECT_EQ(stats.lastError, TVK_RTMP_ERROR_TLS_HANDSHAKE) << stats.lastErrorText;
  EXPECT_NE(std::string(stats.lastErrorText).find("(not a TLS port? rtmp:// is plain RTMP)"),
            std::string::npos)
      << stats.lastErrorText;
  TVK_DestroyRTMPClient(h);
  EXPECT_EQ(events.Count(TVK_EVENT_CONNECTED), 0);

  // The other mix-up: an RTMP handshake to stunnel gets TLS's answer (an
  // alert, or a close), and the reason names the RTMP handshake and rtmps://.
  TlsTerminator tls;
  ASSERT_TRUE(tls.Start(pki.Cert("good"), pki.Key("good"), nginx.Port(), &error)) << error;
  RtmpEventLog plainEvents;
  const std::string tlsPort = "rtmp://127.0.0.1:" + std::to_string(tls.Port()) + "/live/x";
  h = TVK_CreateRTMPClient(tlsPort.c_str(), nullptr, nullptr, 0, RtmpEventLog::Callback,
                           &plainEvents);
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(WaitUntil(
      [&] {
        return plainEvents.Count(TVK_EVENT_CONNECT_FAILED) +
                   plainEvents.Count(TVK_EVENT_DISCONNECTED) +
                   plainEvents.Count(TVK_EVENT_DISCONNECTED_ERROR) >
               0;
      },
      kStepWait))
      << EventCodesText(plainEvents.Codes());
  std::memset(&stats, 0, sizeof stats);
  stats.cbSize = sizeof stats;
  ASSERT_EQ(TVK_GetRTMPStats(h, &stats), 1);
  TVK_DestroyRTMPClient(h);
  const std::string text = stats.lastErrorText;
  EXPECT_EQ(text.find("RTMP handshake with 127.0.0.1:" + std::to_string(tls.Port()) + ": "), 0u)
      << text;
  EXPECT_NE(text.find("(a TLS port? rtmps:// is RTMP over TLS)"), std::string::npos) << text;
}

// Stops nginx once it has seen the client go (its second "disconnect"; the
// first is the start-up check's connection): on a busy machine nginx may
// still be reading what the client wrote when the destroy returns, and a stop
// then would cut the recording short.
void StopAfterClientLeft(NginxRtmpServer& nginx) {
  EXPECT_TRUE(WaitUntil(
      [&] {
        const std::string log = nginx.ErrorLog();
        size_t n = 0;
        for (size_t at = log.find(" disconnect,"); at != std::string::npos;
             at = log.find(" disconnect,", at + 1))
          ++n;
        return n >= 2;
      },
      60000));
  nginx.Stop();
}

// A client with hostTimestamps publishing to nginx's stream cam1, its formats
// set: 25 fps video of that size, 48 kHz stereo AAC.
void* CreateTimedClient(const NginxRtmpServer& nginx, int width, int height,
                        RtmpEventLog* events) {
  TVK_RTMP_OPTIONS options;
  std::memset(&options, 0, sizeof options);
  options.cbSize = sizeof options;
  options.hostTimestamps = 1;
  void* h = TVK_CreateRTMPClientEx(nginx.Url("cam1").c_str(), &options, RtmpEventLog::Callback,
                                   events);
  if (h == nullptr) return nullptr;
  TVK_SetRTMPVideoFormat(h, width, height, 400000, 25);
  TVK_SetRTMPAudioFormat(h, 48000, 2, 1024);
  return h;
}

// The last decoded video frame (40 ms) and audio frame (1,024 samples at
// 48 kHz) of a recording end within one video frame of each other.
void ExpectEndsWithinOneFrame(const std::vector<double>& shown, const std::vector<double>& heard) {
  ASSERT_FALSE(shown.empty());
  ASSERT_FALSE(heard.empty());
  const double videoEnd = shown.back() + 0.040;
  const double audioEnd = heard.back() + 1024.0 / 48000;
  EXPECT_LE(std::fabs(videoEnd - audioEnd), 0.040) << videoEnd << " " << audioEnd;
}

// AAC as the host's audio is: clips at 22.05 kHz mono and 32 kHz 5.1 (ADTS,
// AAC-LC) published with the classic format call are probed from nginx's
// recording as AAC-LC with their rate and layout, and every frame decodes.
TEST_F(RtmpPeers, AacRatesAndLayoutsReachTheRecording) {
  struct Case {
    int rate;
    int channels;
    const char* layout;
  };
  const Case cases[] = {{22050, 1, "mono"}, {32000, 6, "5.1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + c.layout);
    ClipFormat clipFormat;
    clipFormat.seconds = 2;
    clipFormat.keyInterval = 25;
    clipFormat.sampleRate = c.rate;
    clipFormat.channels = c.channels;
    Clip clip;
    std::string error;
    ASSERT_TRUE(LoadClip(clipFormat, &clip, &error)) << error;
    NginxRtmpServer nginx;
    ASSERT_TRUE(nginx.Start(&error)) << error;
    RtmpEventLog events;
    void* h = TVK_CreateRTMPClient(nginx.Url("cam1").c_str(), nullptr, nullptr, 0,
                                   RtmpEventLog::Callback, &events);
    ASSERT_NE(h, nullptr);
    TVK_SetRTMPVideoFormat(h, 640, 360, 400000, 25);
    TVK_SetRTMPAudioFormat(h, c.rate, c.channels, 1024);
    ASSERT_TRUE(WriteVideoUntilAccepted(h, clip.Frame(0), true)) << EventCodesText(events.Codes());
    WriteClip(h, clip, false);
    EXPECT_EQ(TVK_FlushRTMPData(h, 30000), 1);
    TVK_DestroyRTMPClient(h);
    StopAfterClientLeft(nginx);
    ProbeResult recorded = ProbeStreams(nginx.RecordPath("cam1"), 60000);
    ASSERT_EQ(recorded.exitCode, 0) << recorded.errors;
    const ProbedStream* audio = recorded.First("audio");
    EXPECT_EQ(Str(audio, "codec_name"), "aac");
    EXPECT_EQ(Str(audio, "profile"), "LC");
    EXPECT_EQ(Int(audio, "sample_rate"), c.rate);
    EXPECT_EQ(Int(audio, "channels"), c.channels);
    EXPECT_EQ(Str(audio, "channel_layout"), c.layout);
    EXPECT_EQ(Int(audio, "nb_read_frames"), static_cast<int>(clip.samples.size()));
    EXPECT_EQ(DecodeErrors(nginx.RecordPath("cam1"), 60000), "");
  }
}

// H.264 with B-frames through the public API, each frame's PTS and DTS taken
// from the MP4 the test makes (ffprobe -show_packets): with hostTimestamps
// nginx's recording decodes every frame, in presentation order at the
// source's times, and audio and video end within one frame of each other.
TEST_F(RtmpPeers, BFramesWithTheHostsTimestamps) {
  TempDir dir;
  const std::string mp4 = dir.File("clip.mp4");
  std::string err;
  ASSERT_EQ(RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                        "testsrc2=size=320x240:rate=25", "-f", "lavfi", "-i",
                        "sine=frequency=440:sample_rate=48000", "-t", "3", "-c:v", "libx264",
                        "-preset", "veryfast", "-pix_fmt", "yuv420p", "-x264-params",
                        "keyint=25:min-keyint=25:scenecut=0:bframes=2:b-adapt=0", "-c:a", "aac",
                        "-ac", "2", "-b:a", "96k", mp4},
                       120000, nullptr, &err),
            0)
      << err;
  ASSERT_EQ(RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", mp4, "-map", "0:v", "-c",
                        "copy", "-bsf:v", "h264_mp4toannexb", "-f", "h264", dir.File("v.h264")},
                       60000, nullptr, &err),
            0)
      << err;
  ASSERT_EQ(RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", mp4, "-map", "0:a", "-c",
                        "copy", "-f", "adts", dir.File("a.aac")},
                       60000, nullptr, &err),
            0)
      << err;
  const std::vector<ProbedPacket> videoPackets = PacketTimes(mp4, "v:0", 60000);
  const std::vector<ProbedPacket> audioPackets = PacketTimes(mp4, "a:0", 60000);
  std::string v, a;
  ASSERT_TRUE(ReadWholeFile(dir.File("v.h264"), &v) && ReadWholeFile(dir.File("a.aac"), &a));
  const Bytes video(v.begin(), v.end()), audio(a.begin(), a.end());
  const std::vector<MediaUnit> units = SplitAnnexB(video.data(), video.size());
  const std::vector<MediaUnit> samples = SplitAdts(audio.data(), audio.size());
  ASSERT_EQ(units.size(), 75u);
  ASSERT_EQ(units.size(), videoPackets.size());
  ASSERT_EQ(samples.size(), audioPackets.size());
  size_t reordered = 0;
  for (const ProbedPacket& p : videoPackets) reordered += p.pts != p.dts;
  ASSERT_GT(reordered, 50u) << "the clip has no B-frames";

  std::string error;
  NginxRtmpServer nginx;
  ASSERT_TRUE(nginx.Start(&error)) << error;
  RtmpEventLog events;
  void* h = CreateTimedClient(nginx, 320, 240, &events);
  ASSERT_NE(h, nullptr);
  auto write = [&](bool isVideo, size_t i) {
    const MediaUnit& u = isVideo ? units[i] : samples[i];
    const ProbedPacket& p = isVideo ? videoPackets[i] : audioPackets[i];
    TVK_FRAME_INFO info = MakeFrameInfo(isVideo && p.key);
    info.pts = std::llround(p.pts * 90000);
    info.dts = std::llround(p.dts * 90000);
    const Bytes& data = isVideo ? video : audio;
    return TVK_WriteRTMPData(h, isVideo ? 1 : 0, data.data() + u.offset, static_cast<int>(u.length),
                             reinterpret_cast<const unsigned char*>(&info), sizeof info);
  };
  ASSERT_TRUE(WaitUntil([&] { return write(true, 0) == 1; }, kStepWait))
      << EventCodesText(events.Codes());
  size_t vi = 1, ai = 0;
  while (vi < units.size() || ai < samples.size()) {
    const bool isVideo = ai >= samples.size() ||
                         (vi < units.size() && videoPackets[vi].dts <= audioPackets[ai].dts);
    EXPECT_EQ(write(isVideo, isVideo ? vi : ai), 1) << (isVideo ? "video " : "audio ") << vi;
    ++(isVideo ? vi : ai);
  }
  EXPECT_EQ(TVK_FlushRTMPData(h, 30000), 1);
  TVK_RTMP_STATS stats;
  std::memset(&stats, 0, sizeof stats);
  stats.cbSize = sizeof stats;
  ASSERT_EQ(TVK_GetRTMPStats(h, &stats), 1);
  EXPECT_EQ(stats.framesRefused, 0u);
  TVK_DestroyRTMPClient(h);
  StopAfterClientLeft(nginx);

  const std::string rec = nginx.RecordPath("cam1");
  EXPECT_EQ(DecodeErrors(rec, 60000), "");
  const std::vector<double> shown = DecodedFrameTimes(rec, "v:0", 60000);
  ASSERT_EQ(shown.size(), units.size());
  std::vector<double> sourcePts;
  for (const ProbedPacket& p : videoPackets) sourcePts.push_back(p.pts);
  std::sort(sourcePts.begin(), sourcePts.end());
  for (size_t i = 1; i < shown.size(); ++i) {
    ASSERT_GT(shown[i], shown[i - 1]) << "frame " << i << " out of presentation order";
    EXPECT_NEAR(shown[i] - shown[0], sourcePts[i] - sourcePts[0], 0.0015) << "frame " << i;
  }
  const std::vector<double> heard = DecodedFrameTimes(rec, "a:0", 60000);
  ASSERT_FALSE(heard.empty());
  ExpectEndsWithinOneFrame(shown, heard);
}

// A host that drops 15 non-key frames of a 3-s clip, as capture applications
// do under load, while passing the right times: with hostTimestamps the
// recording's video still ends with its audio, within one frame. The destroy
// that follows is a clean stop as nginx sees it.
TEST_F(RtmpPeers, DroppedFramesKeepVideoAndAudioTogether) {
  ClipFormat clipFormat;
  clipFormat.seconds = 3;
  clipFormat.keyInterval = 25;
  Clip clip;
  std::string error;
  ASSERT_TRUE(LoadClip(clipFormat, &clip, &error)) << error;
  ASSERT_EQ(clip.frames.size(), 75u);
  NginxRtmpServer nginx;
  ASSERT_TRUE(nginx.Start(&error)) << error;
  RtmpEventLog events;
  void* h = CreateTimedClient(nginx, 640, 360, &events);
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return WriteTimed(h, true, clip.Frame(0), true, 0) == 1; },
                        kStepWait));
  WriteClip(h, clip, false, [](size_t n) { return n >= 30 && n < 45; });
  EXPECT_EQ(TVK_FlushRTMPData(h, 30000), 1);
  TVK_DestroyRTMPClient(h);
  StopAfterClientLeft(nginx);
  // A clean stop: nginx handled the client's deleteStream before the
  // disconnect (its own deleteStream, logged at the disconnect, comes after).
  const std::string log = nginx.ErrorLog();
  const size_t clientClose = log.find(" disconnect,", log.find(" disconnect,") + 1);
  ASSERT_NE(clientClose, std::string::npos);
  EXPECT_LT(log.find(" deleteStream,"), clientClose) << log;

  const std::string rec = nginx.RecordPath("cam1");
  EXPECT_EQ(DecodeErrors(rec, 60000), "");
  const std::vector<double> shown = DecodedFrameTimes(rec, "v:0", 60000);
  const std::vector<double> heard = DecodedFrameTimes(rec, "a:0", 60000);
  ASSERT_EQ(shown.size(), 60u);
  ASSERT_EQ(heard.size(), clip.samples.size());
  ExpectEndsWithinOneFrame(shown, heard);
}

// nginx's on_publish posts what the publisher said in connect and publish to
// a local HTTP listener: the tcUrl (and swfUrl) name the application only,
// never the stream name or its key, and the publishing type is "live".
TEST_F(RtmpPeers, OnPublishSeesTcUrlWithoutTheKeyAndTypeLive) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in addr;
  std::memset(&addr, 0, sizeof addr);
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const int httpPort = ntohs(addr.sin_port);
  std::string request;
  std::atomic<bool> answered(false);
  // One request: read it whole (headers and Content-Length body), answer 200.
  std::thread http([&] {
    const int c = accept(listener, nullptr, nullptr);
    if (c < 0) return;
    char buf[4096];
    size_t need = std::string::npos;
    while (need == std::string::npos || request.size() < need) {
      const ssize_t n = recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      request.append(buf, static_cast<size_t>(n));
      const size_t end = request.find("\r\n\r\n");
      const size_t cl = request.find("Content-Length: ");
      if (end != std::string::npos && cl != std::string::npos && cl < end) {
        need = end + 4 + std::strtoul(request.c_str() + cl + 16, nullptr, 10);
      }
    }
    const char reply[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    send(c, reply, sizeof reply - 1, 0);
    close(c);
    answered = true;
  });

  std::string error;
  NginxRtmpServer nginx;
  nginx.SetApplicationExtra("      on_publish http://127.0.0.1:" + std::to_string(httpPort) +
                            "/publish;\n");
  ASSERT_TRUE(nginx.Start(&error)) << error;
  const std::string url = nginx.Url("cam1") + "?key=s3cret";
  RtmpEventLog events;
  void* h = TVK_CreateRTMPClient(url.c_str(), nullptr, nullptr, 0, RtmpEventLog::Callback, &events);
  ASSERT_NE(h, nullptr);
  TVK_SetRTMPVideoFormat(h, 640, 360, 400000, 25);
  const bool published =
      WriteVideoUntilAccepted(h, SyntheticKeyFrame(0), true) && answered.load();
  TVK_DestroyRTMPClient(h);
  shutdown(listener, SHUT_RDWR);
  http.join();
  close(listener);
  nginx.Stop();
  ASSERT_TRUE(published) << EventCodesText(events.Codes()) << request;

  // The form body: name=value pairs, URL-encoded.
  const std::string body = request.substr(request.find("\r\n\r\n") + 4);
  auto field = [&](const std::string& name) {
    const std::string key = "&" + name + "=";
    const std::string all = "&" + body;
    const size_t at = all.find(key);
    if (at == std::string::npos) return std::string("(none)");
    std::string value = all.substr(at + key.size(), all.find('&', at + key.size()) - at - key.size());
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
      if (value[i] == '%' && i + 2 < value.size()) {
        out.push_back(static_cast<char>(std::strtol(value.substr(i + 1, 2).c_str(), nullptr, 16)));
        i += 2;
      } else {
        out.push_back(value[i] == '+' ? ' ' : value[i]);
      }
    }
    return out;
  };
  const std::string base = "rtmp://127.0.0.1:" + std::to_string(nginx.Port()) + "/live";
  EXPECT_EQ(field("tcurl"), base) << body;
  EXPECT_EQ(field("swfurl"), base) << body;
  EXPECT_EQ(field("type"), "live") << body;
  EXPECT_EQ(field("name"), "cam1") << body;
}

}  // namespace
}  // namespace tvktest
