// A publish in real time to a server that reads slower than the stream: the
// scripted server reads at a fixed rate through a small receive buffer (a
// busy ingest, a slow relay) while the host writes 20 kB video frames at
// 25 fps (a key frame every 50) and 128 kbit/s AAC under a latency bound.
// What reached the server, and when, is summed up for the slow-reader test
// and its benchmark. Header-only: it calls the public API, which only the
// programs that use it link.
#ifndef TVK_TESTS_SUPPORT_RTMPSLOWREADER_H
#define TVK_TESTS_SUPPORT_RTMPSLOWREADER_H

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/Platform.h"
#include "support/RtmpChunkReader.h"
#include "support/RtmpEventLog.h"
#include "support/RtmpScriptServer.h"
#include "support/RtmpTestMedia.h"
#include "tavik.h"

namespace tvktest {

struct SlowReaderCase {
  const char* name;
  unsigned linkDivisor;  // the server reads the full stream's rate over this
  unsigned boundMs;
  unsigned seconds;      // of media
};

struct SlowReaderFigures {
  int videoWritten = 0;
  int videoDelivered = 0;
  int keyDelivered = 0;
  uint64_t linkBytesPerSecond = 0;
  double videoShare = 0;  // video bytes delivered over what the link had room for beside audio
  unsigned longestGapMs = 0;  // of media, between video frames delivered (and the run's ends)
  unsigned latencyP50 = 0, latencyP90 = 0, latencyP99 = 0, latencyMax = 0;  // write to arrival
  uint64_t lowestAdvice = 0;   // recommendedVideoBitsPerSecond after the first 3 s
  uint64_t lastAdvice = 0;     // and at the last write
  bool published = false;
};

class RtmpSlowReader {
 public:
  static constexpr unsigned kFrameMs = 40;
  static constexpr int kKeyInterval = 50;
  static constexpr size_t kVideoBytes = 20000;
  static constexpr size_t kAudioPayload = 334;  // 128 kbit/s at 48 kHz, 1,024 samples
  static constexpr unsigned kReceiveBuffer = 32 * 1024;
  // Video and audio bytes a second, with their message headers.
  static uint64_t StreamBytesPerSecond() { return (kVideoBytes + 16) * 25 + (kAudioPayload + 20) * 47; }

  static SlowReaderFigures Run(const SlowReaderCase& c) {
    SlowReaderFigures f;
    f.linkBytesPerSecond = StreamBytesPerSecond() / c.linkDivisor;
    RtmpScriptServer server;
    server.SetReceiveBuffer(static_cast<int>(kReceiveBuffer));
    server.SetReadRate(f.linkBytesPerSecond);
    if (!server.Start()) return f;
    RtmpEventLog events;
    TVK_RTMP_OPTIONS o;
    std::memset(&o, 0, sizeof o);
    o.cbSize = sizeof o;
    o.maxLatencyMs = static_cast<int>(c.boundMs);
    o.videoBitsPerSecond = 4000000;
    void* h = TVK_CreateRTMPClientEx(server.Url("live/slow").c_str(), &o, RtmpEventLog::Callback,
                                     &events);
    if (h == nullptr) return f;
    TVK_SetRTMPVideoFormat(h, 640, 360, 400000, kKeyInterval);
    TVK_SetRTMPAudioFormat(h, 48000, 2, 1024);
    const int frames = static_cast<int>(c.seconds * 1000 / kFrameMs);
    std::vector<uint64_t> writtenAt(static_cast<size_t>(frames), 0);
    if (server.WaitForCommand(0, "publish", 15000) && FirstFrame(h)) {
      f.published = true;
      const uint64_t start = GetTickCount64();
      writtenAt[0] = start;
      uint64_t lowest = UINT64_MAX;
      int audio = 0;
      for (int i = 1; i < frames; ++i) {
        const uint64_t due = start + static_cast<uint64_t>(i) * kFrameMs;
        const uint64_t now = GetTickCount64();
        if (due > now) Sleep(static_cast<DWORD>(due - now));
        const bool key = i % kKeyInterval == 0;
        const Bytes frame = key ? SyntheticKeyFrame(i, kVideoBytes - 30)
                                : SyntheticDeltaFrame(i, kVideoBytes - 5);
        TVK_FRAME_INFO info;
        std::memset(&info, 0, sizeof info);
        info.keyFrame = key ? 1 : 0;
        TVK_WriteRTMPData(h, 1, frame.data(), static_cast<int>(frame.size()),
                          reinterpret_cast<const unsigned char*>(&info), sizeof info);
        writtenAt[static_cast<size_t>(i)] = GetTickCount64();
        // Audio up to the video's time: 46.875 frames a second.
        while (static_cast<uint64_t>(audio) * 1024 * 1000 / 48000 <= static_cast<uint64_t>(i) * kFrameMs) {
          const Bytes aac = SyntheticAdtsFrame(audio++, kAudioPayload);
          TVK_WriteRTMPData(h, 0, aac.data(), static_cast<int>(aac.size()), nullptr, 0);
        }
        if (i * kFrameMs >= 3000 && i % 25 == 0) {
          TVK_RTMP_STATS s;
          std::memset(&s, 0, sizeof s);
          s.cbSize = sizeof s;
          if (TVK_GetRTMPStats(h, &s) == 1) {
            if (s.recommendedVideoBitsPerSecond < lowest) lowest = s.recommendedVideoBitsPerSecond;
            f.lastAdvice = s.recommendedVideoBitsPerSecond;
          }
        }
      }
      f.lowestAdvice = lowest == UINT64_MAX ? 0 : lowest;
      // What is on its way when the writes end has the bound and a second to arrive.
      Sleep(c.boundMs + 1000);
    }
    f.videoWritten = frames;
    TVK_DestroyRTMPClient(h);
    const RtmpScriptServer::SessionRecord r = server.Record(0);
    server.Stop();
    Summarise(r, writtenAt, &f);
    return f;
  }

  static void PrintHeader() {
    std::printf("| case | link kB/s | video frames delivered | video share of link | longest gap ms"
                " | latency p50/p90/p99/max ms | advice lowest/last kbit/s |\n"
                "|---|---|---|---|---|---|---|\n");
  }
  static void Print(const SlowReaderCase& c, const SlowReaderFigures& f) {
    std::printf("| %s | %llu | %d of %d (%d key) | %.0f %% | %u | %u/%u/%u/%u | %llu/%llu |\n", c.name,
                static_cast<unsigned long long>(f.linkBytesPerSecond / 1000), f.videoDelivered,
                f.videoWritten, f.keyDelivered, f.videoShare * 100, f.longestGapMs, f.latencyP50,
                f.latencyP90, f.latencyP99, f.latencyMax,
                static_cast<unsigned long long>(f.lowestAdvice / 1000),
                static_cast<unsigned long long>(f.lastAdvice / 1000));
    std::fflush(stdout);
  }

 private:
  static bool FirstFrame(void* h) {
    const Bytes frame = SyntheticKeyFrame(0, kVideoBytes - 30);
    TVK_FRAME_INFO info;
    std::memset(&info, 0, sizeof info);
    info.keyFrame = 1;
    return WaitUntil(
        [&] {
          return TVK_WriteRTMPData(h, 1, frame.data(), static_cast<int>(frame.size()),
                                   reinterpret_cast<const unsigned char*>(&info), sizeof info) == 1;
        },
        15000);
  }

  static void Summarise(const RtmpScriptServer::SessionRecord& r,
                        const std::vector<uint64_t>& writtenAt, SlowReaderFigures* f) {
    bool haveFirst = false;
    uint32_t first = 0;
    int last = 0;
    uint64_t videoBytes = 0;
    std::vector<unsigned> latencies;
    uint64_t firstArrival = 0, lastArrival = 0, audioBytes = 0;
    for (const RtmpMessage& m : r.messages) {
      if (m.type == kRtmpVideo || m.type == kRtmpAudio) {
        if (firstArrival == 0) firstArrival = m.arrivedMs;
        lastArrival = m.arrivedMs;
        if (m.type == kRtmpAudio) audioBytes += m.body.size();
      }
      if (m.type != kRtmpVideo || m.body.size() < 2 || m.body[1] != 1) continue;
      if (!haveFirst) {
        first = m.timestamp;
        haveFirst = true;
      }
      const int index = static_cast<int>((m.timestamp - first) / kFrameMs);
      if (index < 0 || index >= static_cast<int>(writtenAt.size())) continue;
      ++f->videoDelivered;
      if (m.body[0] == 0x17) ++f->keyDelivered;
      videoBytes += m.body.size();
      const unsigned gap = static_cast<unsigned>(index - last) * kFrameMs;
      if (gap > f->longestGapMs) f->longestGapMs = gap;
      last = index;
      const uint64_t at = writtenAt[static_cast<size_t>(index)];
      latencies.push_back(m.arrivedMs > at ? static_cast<unsigned>(m.arrivedMs - at) : 0);
      if (std::getenv("TVK_SLOW_READER_FRAMES") != nullptr) {
        std::printf("frame %d%s at %llu ms: %u ms\n", index, m.body[0] == 0x17 ? " key" : "",
                    static_cast<unsigned long long>(at - writtenAt[0]), latencies.back());
      }
    }
    const unsigned tail = static_cast<unsigned>(static_cast<int>(writtenAt.size()) - 1 - last) * kFrameMs;
    if (tail > f->longestGapMs) f->longestGapMs = tail;
    // What the link could carry from the first media to the last, less the audio.
    const uint64_t carried = f->linkBytesPerSecond * (lastArrival - firstArrival) / 1000;
    const uint64_t room = carried > audioBytes ? carried - audioBytes : 1;
    f->videoShare = static_cast<double>(videoBytes) / static_cast<double>(room);
    if (latencies.empty()) return;
    std::sort(latencies.begin(), latencies.end());
    const auto pick = [&](size_t percent) {
      return latencies[std::min(latencies.size() - 1, latencies.size() * percent / 100)];
    };
    f->latencyP50 = pick(50);
    f->latencyP90 = pick(90);
    f->latencyP99 = pick(99);
    f->latencyMax = latencies.back();
  }
};

}  // namespace tvktest

#endif  // TVK_TESTS_SUPPORT_RTMPSLOWREADER_H
