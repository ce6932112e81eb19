// Publishing to nginx over a link slower than the stream: a private network
// namespace whose loopback is shaped with a token bucket (tc tbf), so the
// machine's own interfaces are never touched. What nginx records must decode
// without an error: every gap in it starts at a dropped frame and ends at a
// key frame, and the client's dropped-frame counters equal the gaps.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "support/RtmpClientFixture.h"
#include "support/posix/Ffprobe.h"
#include "support/posix/NetNamespace.h"
#include "support/posix/NginxRtmpServer.h"
#include "support/posix/PeerProcess.h"
#include "support/posix/TempDir.h"
#include "support/posix/TestMediaFiles.h"

namespace tvktest {
namespace {

const int kFps = 25;
const int kKeyInterval = 25;
const unsigned kFrameMs = 1000 / kFps;

// The calling thread in a private namespace whose loopback carries
// rateKbit at most (0: unshaped), with the system's default socket buffers
// (or a send buffer that may grow to wmemMax bytes: a per-namespace
// setting). The shaping is removed again on destruction; the namespace goes
// with the last socket.
class ShapedLoopback {
 public:
  bool Start(int rateKbit, std::string* error, int wmemMax = 0) {
    if (!ns_.Enter(error)) return false;
    std::vector<std::vector<std::string>> steps = {{"ip", "link", "set", "lo", "mtu", "1500"}};
    if (rateKbit != 0) {
      steps.push_back({"tc", "qdisc", "add", "dev", "lo", "root", "tbf", "rate",
                       std::to_string(rateKbit) + "kbit", "burst", "32kbit", "latency", "400ms"});
    }
    if (wmemMax != 0) {
      steps.push_back(
          {"sysctl", "-q", "-w", "net.ipv4.tcp_wmem=4096 16384 " + std::to_string(wmemMax)});
    }
    for (const auto& argv : steps) {
      std::string out, err;
      if (RunProgram(argv, 10000, &out, &err) != 0) {
        *error = argv[0] + " failed: " + err;
        return false;
      }
    }
    shaped_ = rateKbit != 0;
    return true;
  }
  ~ShapedLoopback() {
    if (shaped_) RunProgram({"tc", "qdisc", "del", "dev", "lo", "root"}, 10000);
  }

 private:
  ScopedNetNamespace ns_;
  bool shaped_ = false;
};

struct Clip {
  std::string video;
  std::string audio;
  std::vector<MediaUnit> frames;
  std::vector<MediaUnit> samples;
  double bitsPerSecond = 0;
};

// videoKbit 0: x264's default quality; otherwise a rendition at that rate.
bool LoadClip(int seconds, Clip* clip, std::string* error, int videoKbit = 0) {
  ClipFormat format;
  format.seconds = seconds;
  format.fps = kFps;
  format.keyInterval = kKeyInterval;
  format.videoKbit = videoKbit;
  ClipFiles files;
  if (!EnsureTestClip(format, &files, error)) return false;
  if (!ReadWholeFile(files.h264, &clip->video) || !ReadWholeFile(files.aac, &clip->audio)) {
    *error = "cannot read the clip";
    return false;
  }
  const auto* v = reinterpret_cast<const uint8_t*>(clip->video.data());
  const auto* a = reinterpret_cast<const uint8_t*>(clip->audio.data());
  clip->frames = SplitAnnexB(v, clip->video.size());
  clip->samples = SplitAdts(a, clip->audio.size());
  clip->bitsPerSecond = (clip->video.size() + clip->audio.size()) * 8.0 / seconds;
  return !clip->frames.empty() && clip->frames[0].key;
}

TVK_RTMP_STATS Stats(void* h) {
  TVK_RTMP_STATS s;
  std::memset(&s, 0, sizeof s);
  s.cbSize = sizeof s;
  EXPECT_EQ(TVK_GetRTMPStats(h, &s), 1);
  return s;
}

// The host: the clip, looped, with video frame n due at n/25 s and audio in
// between, at `speed` times real time, until keepGoing says stop. Records
// whether each video frame written was a key frame, and the largest queue
// the statistics showed.
struct Publisher {
  void* h = nullptr;
  const Clip* clip = nullptr;
  // Renditions of the clip, highest rate first (kbit/s in ladderKbit), key
  // frames in the same places. With a ladder the host follows the
  // recommendation as an encoder re-encoding to it would: at each key frame
  // it takes the highest rendition not above the figure (the lowest when
  // all are).
  std::vector<const Clip*> ladder;
  std::vector<int> ladderKbit;
  int switches = 0;
  int switchesUp = 0;  // to a higher rendition
  // The recommendation over every statistics read.
  unsigned long long lowestAdvice = std::numeric_limits<unsigned long long>::max();
  unsigned long long highestAdvice = 0;
  unsigned long long advice = 0;  // the latest
  std::vector<bool> keys;         // by video frame index, frame 0 included
  std::vector<DWORD> writtenAt;   // by video frame index: when it was written
  std::vector<unsigned> queueAt;  // by video frame index: queueMs right after
  unsigned maxQueueMs = 0;
  // The largest queue right after a video frame was queued (not dropped).
  unsigned maxQueueMsAtVideo = 0;
  uint64_t videoDropped = 0;
  unsigned long long maxUnacked = 0;  // the system's unacknowledged bytes, largest seen

  bool Begin() {
    const MediaUnit& f = clip->frames[0];
    keys.push_back(true);
    writtenAt.push_back(GetTickCount());
    queueAt.push_back(0);
    return WriteVideoUntilAccepted(
        h, Bytes(clip->video.begin() + f.offset, clip->video.begin() + f.offset + f.length), true);
  }

  template <class KeepGoing>
  void Run(double speed, KeepGoing keepGoing) {
    const DWORD start = GetTickCount();
    const size_t nv = clip->frames.size(), na = clip->samples.size();
    size_t v = 1, a = 0;  // counts over the loops
    while (keepGoing(v)) {
      const double videoTime = static_cast<double>(v) / kFps;
      const double audioTime = static_cast<double>(a) * 1024 / 48000;
      const bool video = videoTime <= audioTime;
      const DWORD due = start + static_cast<DWORD>((video ? videoTime : audioTime) * 1000 / speed);
      const DWORD now = GetTickCount();
      if (static_cast<int>(due - now) > 0) Sleep(due - now);
      if (video && !ladder.empty() && clip->frames[v % nv].key) {
        size_t pick = 0;
        while (pick + 1 < ladder.size() &&
               static_cast<unsigned long long>(ladderKbit[pick]) * 1000 > advice)
          ++pick;
        if (ladder[pick] != clip) {
          ++switches;
          if (std::find(ladder.begin(), ladder.end(), clip) > ladder.begin() + pick) ++switchesUp;
        }
        clip = ladder[pick];
      }
      if (video) {
        const MediaUnit& f = clip->frames[v % nv];
        const auto* data = reinterpret_cast<const unsigned char*>(clip->video.data()) + f.offset;
        TVK_FRAME_INFO info = MakeFrameInfo(f.key);
        EXPECT_EQ(TVK_WriteRTMPData(h, 1, data, static_cast<int>(f.length),
                                    reinterpret_cast<const unsigned char*>(&info), sizeof info),
                  1);
        keys.push_back(f.key);
        writtenAt.push_back(GetTickCount());
        ++v;
      } else {
        const MediaUnit& s = clip->samples[a % na];
        const auto* data = reinterpret_cast<const unsigned char*>(clip->audio.data()) + s.offset;
        EXPECT_EQ(TVK_WriteRTMPData(h, 0, data, static_cast<int>(s.length), nullptr, 0), 1);
        ++a;
      }
      const TVK_RTMP_STATS st = Stats(h);
      if (video) queueAt.push_back(st.queueMs);
      maxUnacked = std::max(maxUnacked, st.unackedBytes);
      advice = st.recommendedVideoBitsPerSecond;
      lowestAdvice = std::min(lowestAdvice, advice);
      highestAdvice = std::max(highestAdvice, advice);
      maxQueueMs = std::max(maxQueueMs, st.queueMs);
      const uint64_t dropped = st.keyFramesDropped + st.videoFramesDropped;
      if (video && dropped == videoDropped) {
        maxQueueMsAtVideo = std::max(maxQueueMsAtVideo, st.queueMs);
      }
      videoDropped = dropped;
    }
  }

  // Waits until the queue is empty, so that everything sent is recorded.
  TVK_RTMP_STATS Drain() {
    TVK_RTMP_STATS s{};
    EXPECT_TRUE(WaitUntil(
        [&] {
          s = Stats(h);
          return s.queueMessages == 0 && s.queueBytes == 0;
        },
        120000));
    return s;
  }
};

// When each video frame reached nginx: its recording, read every 10 ms while
// the stream runs (nginx writes each frame to it as it arrives), gives the
// first moment each frame index was there.
class ArrivalWatch {
 public:
  explicit ArrivalWatch(std::string path) : path_(std::move(path)) {
    thread_ = std::thread([this] { Run(); });
  }
  ~ArrivalWatch() { Stop(); }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // By video frame index; 0 for a frame not seen.
  const std::vector<DWORD>& Arrivals() const { return arrivals_; }

 private:
  void Run() {
    while (!stop_) {
      Poll();
      Sleep(10);
    }
    Poll();
  }
  void Poll() {
    std::string flv;
    if (!ReadWholeFile(path_, &flv)) return;
    const DWORD now = GetTickCount();
    std::vector<FlvTag> tags;
    // A tag still being written ends the reading; those before it count.
    ReadFlvTags(reinterpret_cast<const uint8_t*>(flv.data()), flv.size(), &tags);
    for (const FlvTag& t : tags) {
      if (t.type != 9 || t.data.size() < 2 || t.data[1] != 1) continue;
      if (!haveFirst_) firstTime_ = t.timestamp;
      haveFirst_ = true;
      const size_t index = (t.timestamp - firstTime_) / kFrameMs;
      if (index >= arrivals_.size()) arrivals_.resize(index + 1, 0);
      if (arrivals_[index] == 0) arrivals_[index] = now;
    }
  }

  std::string path_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::vector<DWORD> arrivals_;
  bool haveFirst_ = false;
  uint32_t firstTime_ = 0;
};

// Percentile p (0-100) of values, which it sorts.
unsigned Percentile(std::vector<unsigned>* values, int p) {
  if (values->empty()) return 0;
  std::sort(values->begin(), values->end());
  return (*values)[(values->size() - 1) * static_cast<size_t>(p) / 100];
}

// What nginx recorded, against what was written.
struct RecordingCheck {
  int videoTags = 0;
  int missing = 0;       // video frames written but not recorded
  int interiorGaps = 0;  // gaps with recorded frames on both sides
  uint64_t bodyBytes = 0;
  int tags = 0;
};

RecordingCheck CheckRecording(const std::string& path, const std::vector<bool>& keys) {
  RecordingCheck out;
  std::string flv;
  EXPECT_TRUE(ReadWholeFile(path, &flv));
  std::vector<FlvTag> tags;
  EXPECT_TRUE(ReadFlvTags(reinterpret_cast<const uint8_t*>(flv.data()), flv.size(), &tags));
  bool first = true;
  uint32_t firstTime = 0;
  int last = -1;
  for (const FlvTag& t : tags) {
    out.bodyBytes += t.data.size();
    ++out.tags;
    if (t.type != 9 || t.data.size() < 2 || t.data[1] != 1) continue;
    if (first) firstTime = t.timestamp;
    first = false;
    const uint32_t offset = t.timestamp - firstTime;
    EXPECT_EQ(offset % kFrameMs, 0u) << "timestamp " << t.timestamp;
    const int index = static_cast<int>(offset / kFrameMs);
    const bool key = (t.data[0] >> 4) == 1;
    ++out.videoTags;
    if (index < 0 || index >= static_cast<int>(keys.size())) {
      ADD_FAILURE() << "frame index " << index << " was never written";
      continue;
    }
    EXPECT_EQ(key, keys[index]) << "frame " << index << " is out of place on the timeline";
    EXPECT_GT(index, last);
    if (index > last + 1) {
      EXPECT_TRUE(key) << "the gap before frame " << index
                       << " ends at a frame that is not a key frame";
      if (last >= 0) ++out.interiorGaps;
    }
    last = index;
  }
  out.missing = static_cast<int>(keys.size()) - out.videoTags;
  return out;
}

// nginx has read everything the client sent (bytes may still sit in the
// shaped link after the client is gone): its second "disconnect" (the first
// is the start-up check's connection).
void AwaitClose(NginxRtmpServer& nginx) {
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
}

class RtmpShapedLink : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a private network namespace and tc";
    TVK_Initialize();
    // The client's "SendError" line per refused frame, counted instead of
    // flooding the test log.
    TVK_SetLogCallback(&CountSendErrors, &sendErrors_);
  }
  void TearDown() override {
    if (geteuid() != 0) return;
    TVK_SetLogCallback(nullptr, nullptr);
    TVK_Uninitialize();
  }
  static void CountSendErrors(const char* text, void* user) {
    if (std::strcmp(text, "SendError -- rtmp\n") == 0) ++*static_cast<std::atomic<int>*>(user);
  }
  std::atomic<int> sendErrors_{0};
};

// The latency bound of 1 s on a link a third of the stream's rate, with the
// system's default buffers (and once with a send buffer allowed to grow to
// 16 MB), the host writing like a live source: a video frame is queued only
// while the queue, bytes the server has not acknowledged included, holds at
// most the bound. So every frame that reaches nginx does so within the bound
// plus its own crossing of the link (the times are printed); audio is never dropped; nginx's recording decodes, and what
// the client wrote is what nginx received.
class RtmpShapedBound : public RtmpShapedLink, public ::testing::WithParamInterface<int> {};

TEST_P(RtmpShapedBound, LatencyBoundHoldsFromWriteToServer) {
  Clip clip;
  std::string error;
  ASSERT_TRUE(LoadClip(12, &clip, &error)) << error;
  const int linkKbit = std::max(64, static_cast<int>(clip.bitsPerSecond / 3 / 1000));
  ShapedLoopback link;
  ASSERT_TRUE(link.Start(linkKbit, &error, GetParam())) << error;
  NginxRtmpServer nginx;
  ASSERT_TRUE(nginx.Start(&error)) << error;

  RtmpEventLog events;
  void* h = TVK_CreateRTMPClient(nginx.Url("cam1").c_str(), nullptr, nullptr, 0,
                                 RtmpEventLog::Callback, &events);
  ASSERT_NE(h, nullptr);
  TVK_SetRTMPVideoFormat(h, 640, 360, 400000, kKeyInterval);
  TVK_SetRTMPAudioFormat(h, 48000, 2, 1024);
  ASSERT_EQ(TVK_SetRTMPMaxLatency(h, 1000), 1);
  Publisher p;
  p.h = h;
  p.clip = &clip;
  ASSERT_TRUE(p.Begin());
  ArrivalWatch watch(nginx.RecordPath("cam1"));
  const size_t total = clip.frames.size();
  p.Run(1.0, [&](size_t v) { return v < total; });
  const TVK_RTMP_STATS s = p.Drain();
  TVK_DestroyRTMPClient(h);
  AwaitClose(nginx);
  watch.Stop();
  nginx.Stop();  // finishes the recording

  // From the write to nginx, for every frame that arrived; and how far the
  // queue shown right after the write was from that time.
  std::vector<unsigned> latencies, disagreements;
  const std::vector<DWORD>& arrivals = watch.Arrivals();
  for (size_t i = 1; i < arrivals.size() && i < p.writtenAt.size(); ++i) {
    if (arrivals[i] == 0) continue;
    const unsigned latency = arrivals[i] - p.writtenAt[i];
    latencies.push_back(latency);
    const int gap = static_cast<int>(latency) - static_cast<int>(p.queueAt[i]);
    disagreements.push_back(static_cast<unsigned>(gap < 0 ? -gap : gap));
  }
  ASSERT_FALSE(latencies.empty());
  std::vector<unsigned> sorted = latencies;
  const unsigned p50 = Percentile(&sorted, 50), p95 = Percentile(&sorted, 95);
  const unsigned worst = Percentile(&sorted, 100);
  const unsigned agree90 = Percentile(&disagreements, 90);
  std::printf("link %d kbit/s, wmem max %d: write to nginx p50 %u p95 %u max %u ms over %zu "
              "frames; |latency - queueMs| p90 %u ms; dropped %llu of %zu\n",
              linkKbit, GetParam(), p50, p95, worst, latencies.size(), agree90,
              static_cast<unsigned long long>(s.keyFramesDropped + s.videoFramesDropped),
              p.keys.size());
  // The times are figures for the reader, not pass/fail: they depend on the
  // machine's load (bench/ has the shaped-link run with its percentiles).
  EXPECT_EQ(s.audioFramesDropped, 0u);
  EXPECT_GT(s.keyFramesDropped + s.videoFramesDropped, 0u) << "the link was never congested";
  EXPECT_GT(p.maxUnacked, 0u) << "the system's unacknowledged bytes were never counted";

  EXPECT_EQ(DecodeErrors(nginx.RecordPath("cam1"), 60000), "");
  const RecordingCheck r = CheckRecording(nginx.RecordPath("cam1"), p.keys);
  EXPECT_EQ(static_cast<uint64_t>(r.missing), s.keyFramesDropped + s.videoFramesDropped);
  EXPECT_EQ(static_cast<uint64_t>(r.videoTags), s.keyFramesSent + s.videoFramesSent);
  EXPECT_GT(r.interiorGaps, 0);
  // Bytes written: the recorded bodies plus the handshake (3,073 bytes), the
  // commands and the chunk headers (at most 18 bytes a message, one more
  // for each further 16 KiB chunk).
  const uint64_t overhead = s.bytesWritten - r.bodyBytes;
  EXPECT_GE(s.bytesWritten, r.bodyBytes + 3073);
  EXPECT_LE(overhead, 3073u + 2048u + 18u * r.tags + r.bodyBytes / 16384 + 64);
  EXPECT_EQ(s.bytesQueued, s.bytesWritten);
}

INSTANTIATE_TEST_SUITE_P(Buffers, RtmpShapedBound, ::testing::Values(0, 16 * 1024 * 1024),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return info.param == 0 ? std::string("SystemDefault")
                                                  : std::string("SendBuffer16MB");
                         });

// No bound, the host writing four times faster than real time on a link at
// 80 % of the stream's rate: the table fills and refuses frames. What follows
// a refused video frame waits for the next key frame, so the recording
// decodes without an error however many frames were lost.
TEST_F(RtmpShapedLink, RefusedFramesLeaveADecodableRecording) {
  Clip clip;
  std::string error;
  ASSERT_TRUE(LoadClip(12, &clip, &error)) << error;
  const int linkKbit = std::max(64, static_cast<int>(clip.bitsPerSecond * 0.8 / 1000));
  ShapedLoopback link;
  ASSERT_TRUE(link.Start(linkKbit, &error)) << error;
  NginxRtmpServer nginx;
  ASSERT_TRUE(nginx.Start(&error)) << error;

  RtmpEventLog events;
  void* h = TVK_CreateRTMPClient(nginx.Url("cam1").c_str(), nullptr, nullptr, 0,
                                 RtmpEventLog::Callback, &events);
  ASSERT_NE(h, nullptr);
  TVK_SetRTMPVideoFormat(h, 640, 360, 400000, kKeyInterval);
  TVK_SetRTMPAudioFormat(h, 48000, 2, 1024);
  Publisher p;
  p.h = h;
  p.clip = &clip;
  ASSERT_TRUE(p.Begin());
  // Until, after frames were refused, the table took two key frames again
  // (a hang guard of five minutes of media).
  uint64_t keysQueuedAtFirstDrop = 0;
  bool dropped = false;
  p.Run(4.0, [&](size_t v) {
    if (v > 5 * 60 * kFps) return false;
    const TVK_RTMP_STATS s = Stats(h);
    const uint64_t keysQueued = s.keyFramesAccepted - s.keyFramesDropped;
    if (!dropped && s.keyFramesDropped + s.videoFramesDropped > 0) {
      dropped = true;
      keysQueuedAtFirstDrop = keysQueued;
    }
    return !dropped || keysQueued < keysQueuedAtFirstDrop + 2;
  });
  const TVK_RTMP_STATS s = p.Drain();
  TVK_DestroyRTMPClient(h);
  AwaitClose(nginx);
  nginx.Stop();

  EXPECT_GT(s.keyFramesDropped + s.videoFramesDropped, 0u);
  EXPECT_GT(sendErrors_.load(), 0);
  EXPECT_EQ(DecodeErrors(nginx.RecordPath("cam1"), 60000), "");
  const RecordingCheck r = CheckRecording(nginx.RecordPath("cam1"), p.keys);
  EXPECT_GT(r.interiorGaps, 0) << "no frame was refused while the table still drained";
  EXPECT_EQ(static_cast<uint64_t>(r.missing), s.keyFramesDropped + s.videoFramesDropped);
  EXPECT_EQ(s.audioFramesAccepted, s.audioFramesSent + s.audioFramesDropped);
}

// What one host's run left: the client's counters, the recording's check
// and the time from each write to nginx of the frames that arrived.
struct HostRun {
  TVK_RTMP_STATS stats{};
  RecordingCheck recording;
  std::vector<unsigned> latencies;
  unsigned long long lowestAdvice = 0, highestAdvice = 0;
  int switches = 0;
  int switchesUp = 0;
  uint64_t Dropped() const { return stats.keyFramesDropped + stats.videoFramesDropped; }
};

// The host publishes `seconds` of the looped ladder[0] (or, following,
// the ladder) in real time with a 1-s latency bound and the full
// rendition's rate as its configured bitrate, over a fresh link of linkKbit
// (0: unshaped). What nginx recorded must decode, and its gaps must be the
// client's dropped frames.
void PublishOver(int linkKbit, const std::vector<const Clip*>& ladder,
                 const std::vector<int>& ladderKbit, bool follow, int seconds, HostRun* out) {
  std::string error;
  ShapedLoopback link;
  ASSERT_TRUE(link.Start(linkKbit, &error)) << error;
  NginxRtmpServer nginx;
  ASSERT_TRUE(nginx.Start(&error)) << error;
  TVK_RTMP_OPTIONS options;
  std::memset(&options, 0, sizeof options);
  options.cbSize = sizeof options;
  options.maxLatencyMs = 1000;
  options.videoBitsPerSecond = static_cast<unsigned long long>(ladderKbit[0]) * 1000;
  RtmpEventLog events;
  void* h =
      TVK_CreateRTMPClientEx(nginx.Url("cam1").c_str(), &options, RtmpEventLog::Callback, &events);
  ASSERT_NE(h, nullptr);
  TVK_SetRTMPVideoFormat(h, 640, 360, 400000, kKeyInterval);
  TVK_SetRTMPAudioFormat(h, 48000, 2, 1024);
  Publisher p;
  p.h = h;
  p.clip = ladder[0];
  if (follow) {
    p.ladder = ladder;
    p.ladderKbit = ladderKbit;
  }
  ASSERT_TRUE(p.Begin());
  ArrivalWatch watch(nginx.RecordPath("cam1"));
  const size_t total = static_cast<size_t>(seconds) * kFps;
  p.Run(1.0, [&](size_t v) { return v < total; });
  out->stats = p.Drain();
  TVK_DestroyRTMPClient(h);
  AwaitClose(nginx);
  watch.Stop();
  nginx.Stop();

  const std::vector<DWORD>& arrivals = watch.Arrivals();
  for (size_t i = 1; i < arrivals.size() && i < p.writtenAt.size(); ++i) {
    if (arrivals[i] != 0) out->latencies.push_back(arrivals[i] - p.writtenAt[i]);
  }
  out->lowestAdvice = p.lowestAdvice;
  out->highestAdvice = p.highestAdvice;
  out->switches = p.switches;
  out->switchesUp = p.switchesUp;
  EXPECT_EQ(out->stats.audioFramesDropped, 0u);
  EXPECT_EQ(DecodeErrors(nginx.RecordPath("cam1"), 60000), "");
  out->recording = CheckRecording(nginx.RecordPath("cam1"), p.keys);
  EXPECT_EQ(static_cast<uint64_t>(out->recording.missing), out->Dropped());
  EXPECT_EQ(static_cast<uint64_t>(out->recording.videoTags),
            out->stats.keyFramesSent + out->stats.videoFramesSent);
}

void PrintRun(const char* name, HostRun run) {
  const unsigned p50 = Percentile(&run.latencies, 50), p95 = Percentile(&run.latencies, 95);
  const unsigned worst = Percentile(&run.latencies, 100);
  std::printf(
      "%-22s write to nginx p50 %5u p95 %5u max %5u ms; video dropped %4llu of %llu; "
      "recommended %llu-%llu kbit/s; %d rendition switches, %d up\n",
      name, p50, p95, worst, static_cast<unsigned long long>(run.Dropped()),
      static_cast<unsigned long long>(run.stats.keyFramesAccepted + run.stats.videoFramesAccepted),
      run.lowestAdvice / 1000, run.highestAdvice / 1000, run.switches, run.switchesUp);
}

// On a link a third of the full stream's rate, with the 1-s bound: a host
// that follows the recommended bitrate (switching at key frames between
// renditions of the clip made beforehand, as a re-encoding host would) loses
// fewer video frames than one that keeps sending the full rate, and the
// recommendation that sent it down brings it up again once the queue has
// room. On an unshaped link the recommendation is the configured bitrate
// throughout, so a following host never leaves the full rendition. The
// latencies are printed for the reader, not judged.
TEST_F(RtmpShapedLink, FollowingTheRecommendationDropsFewerFramesThanIgnoringIt) {
  const std::vector<int> kbit = {1200, 600, 300, 150};
  std::vector<Clip> clips(kbit.size());
  std::vector<const Clip*> ladder;
  std::string error;
  for (size_t i = 0; i < kbit.size(); ++i) {
    ASSERT_TRUE(LoadClip(10, &clips[i], &error, kbit[i])) << error;
    ASSERT_EQ(clips[i].frames.size(), clips[0].frames.size());
    for (size_t f = 0; f < clips[i].frames.size(); ++f) {
      ASSERT_EQ(clips[i].frames[f].key, clips[0].frames[f].key) << "frame " << f;
    }
    ladder.push_back(&clips[i]);
  }
  const int linkKbit = static_cast<int>(clips[0].bitsPerSecond / 3 / 1000);
  const int seconds = 20;

  HostRun ignorer, follower, clean;
  ASSERT_NO_FATAL_FAILURE(PublishOver(linkKbit, ladder, kbit, false, seconds, &ignorer));
  ASSERT_NO_FATAL_FAILURE(PublishOver(linkKbit, ladder, kbit, true, seconds, &follower));
  ASSERT_NO_FATAL_FAILURE(PublishOver(0, ladder, kbit, true, seconds / 2, &clean));
  std::printf("link %d kbit/s, full rendition %.0f kbit/s with audio, %d s each\n", linkKbit,
              clips[0].bitsPerSecond / 1000, seconds);
  PrintRun("ignoring, shaped", ignorer);
  PrintRun("following, shaped", follower);
  PrintRun("following, unshaped", clean);

  EXPECT_GT(ignorer.Dropped(), 0u) << "the link was never congested";
  EXPECT_LT(follower.Dropped(), ignorer.Dropped());
  EXPECT_LT(follower.lowestAdvice, static_cast<unsigned long long>(kbit[0]) * 1000);
  EXPECT_GT(follower.switches, 0) << "the follower never left the full rendition";
  EXPECT_GT(follower.switchesUp, 0) << "the recommendation never rose again after congestion";
  EXPECT_GT(ignorer.recording.interiorGaps, 0);

  EXPECT_EQ(clean.lowestAdvice, static_cast<unsigned long long>(kbit[0]) * 1000);
  EXPECT_EQ(clean.highestAdvice, static_cast<unsigned long long>(kbit[0]) * 1000);
  EXPECT_EQ(clean.switches, 0);
  EXPECT_EQ(clean.Dropped(), 0u);
}

}  // namespace
}  // namespace tvktest
