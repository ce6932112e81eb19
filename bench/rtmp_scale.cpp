// Publishes K real-time streams from one process, as an encoder box with K
// channels would: the clip is read once, and one pacing thread hands each
// frame to every client at its time. Used by bench/rtmp_scale.py, which
// measures this process against K FFmpeg processes.
//
// usage: bench_rtmp_scale URL_PREFIX K clip.h264 clip.aac
//   streams go to URL_PREFIX-0 ... URL_PREFIX-(K-1)
// prints "streams K seconds S threads T video V audio A dropped D" (threads:
// the most the process had while publishing)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "rtmp_peers/MediaSplit.h"

#include "platform/Platform.h"
#include "rtmp/RTMPClient.h"

namespace {

struct Frame {
  bool video;
  bool key;
  int64_t timeMs;  // since the start
  std::vector<unsigned char> bytes;
};

// The clip's frames in sending order: video first on a tie.
std::vector<Frame> LoadClip(const char* videoPath, const char* audioPath) {
  MediaStream videoFile(videoPath);
  MediaStream audioFile(audioPath, 64 << 10);
  AccessUnitReader videoFrames(videoFile);
  AdtsReader audioFrames(audioFile);
  std::vector<Frame> frames;
  MediaFrame v{}, a{};
  bool videoLeft = videoFrames.Next(v);
  bool audioLeft = audioFrames.Next(a);
  size_t vi = 0, ai = 0;
  while (videoLeft || audioLeft) {
    const int64_t vt = static_cast<int64_t>(vi) * 40;
    const int64_t at = static_cast<int64_t>(ai) * 1024 * 1000 / 48000;
    if (videoLeft && (!audioLeft || vt <= at)) {
      frames.push_back(
          Frame{true, v.key, vt, std::vector<unsigned char>(v.data, v.data + v.length)});
      ++vi;
      videoLeft = videoFrames.Next(v);
    } else {
      frames.push_back(
          Frame{false, false, at, std::vector<unsigned char>(a.data, a.data + a.length)});
      ++ai;
      audioLeft = audioFrames.Next(a);
    }
  }
  return frames;
}

int ThreadCount() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.compare(0, 8, "Threads:") == 0) return std::atoi(line.c_str() + 8);
  }
  return 0;
}

void OnEvent(TVK_EVENT, void*) {}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s URL_PREFIX K clip.h264 clip.aac\n", argv[0]);
    return 2;
  }
  const int count = std::atoi(argv[2]);
  const std::vector<Frame> frames = LoadClip(argv[3], argv[4]);
  if (count < 1 || frames.empty()) return 3;

  WSADATA wsaData;
  WSAStartup(0x0202, &wsaData);
  std::vector<std::unique_ptr<CRTMPClient>> clients;
  for (int k = 0; k < count; ++k) {
    clients.emplace_back(new CRTMPClient());
    RtmpOpenOptions options;
    options.classicUrl = true;
    const std::string url = std::string(argv[1]) + "-" + std::to_string(k);
    if (!clients.back()->Open(url.c_str(), options, OnEvent, nullptr)) return 4;
    clients.back()->SetVideoFormat(TVK_VIDEO_CODEC_H264, 640, 360, 400000, 50);
    clients.back()->SetAudioFormat(48000, 2, 1024);
  }
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(60);
  for (const auto& c : clients) {
    while (c->GetRtmpState() != RTMP_STATE_PUBLISH_STARTED &&
           c->GetRtmpState() != RTMP_STATE_PUBLISHING) {
      if (Clock::now() > deadline) {
        std::fprintf(stderr, "publish not accepted\n");
        return 5;
      }
      Sleep(5);
    }
  }

  // Real time: each frame goes to every client at its time.
  int threads = 0;
  const Clock::time_point start = Clock::now();
  for (size_t i = 0; i < frames.size(); ++i) {
    const Frame& f = frames[i];
    std::this_thread::sleep_until(start + std::chrono::milliseconds(f.timeMs));
    TVK_FRAME_INFO info{};
    info.keyFrame = f.key ? 1 : 0;
    info.pts = info.dts = f.timeMs * 90;
    for (const auto& c : clients) {
      c->WriteData(f.video ? 1 : 0, f.bytes.data(), static_cast<int>(f.bytes.size()),
                   reinterpret_cast<const unsigned char*>(&info), sizeof info);
    }
    if (i == frames.size() / 2) threads = ThreadCount();
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // Everything written to the kernel before the close.
  unsigned long long video = 0, audio = 0, dropped = 0;
  for (const auto& c : clients) {
    while (c->GetPendingSendCount() > 0 && Clock::now() < deadline + std::chrono::seconds(60)) {
      Sleep(5);
    }
    TVK_RTMP_STATS s{};
    s.cbSize = sizeof s;
    c->GetStats(&s);
    video += s.keyFramesSent + s.videoFramesSent;
    audio += s.audioFramesSent;
    dropped += s.keyFramesDropped + s.videoFramesDropped + s.audioFramesDropped;
  }
  for (const auto& c : clients) c->Shutdown();
  clients.clear();
  WSACleanup();
  std::printf("streams %d seconds %.3f threads %d video %llu audio %llu dropped %llu\n", count,
              seconds, threads, video, audio, dropped);
  return 0;
}
