// Create/publish/destroy cycles, and a server that accepts and never answers.
// Resident memory, descriptors and threads are read after a warm-up (the first
// cycles fill caches and the allocator's pools for good) and again at the end;
// the end must be within a small margin of the warm state.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "soak/Soak.h"
#include "support/RtmpTestMedia.h"
#include "tavik.h"

namespace tvksoak {
namespace {

using tvktest::Bytes;

const int kWarmUpCycles = 20;
const long kRssMarginKb = 4096;  // allocator slack, not growth per cycle
const int kDescriptorMargin = 0;
const int kThreadMargin = 0;
// Against a name server that never answers, the lookups under way at the end
// may differ from those at the warm start: at most this many run at once,
// each with its thread and the system's socket to the name server.
const int kLookupsRunning = 4;

struct Counters {
  std::atomic<int> connected{0}, connectFailed{0}, closed{0};
};

void OnEvent(TVK_EVENT event, void* user) {
  Counters* c = static_cast<Counters*>(user);
  if (event == TVK_EVENT_CONNECTED) ++c->connected;
  if (event == TVK_EVENT_CONNECT_FAILED) ++c->connectFailed;
  if (event == TVK_EVENT_DISCONNECTED || event == TVK_EVENT_DISCONNECTED_ERROR) ++c->closed;
}

bool WaitFor(const std::atomic<int>& value, int atLeast, int timeoutMs) {
  const uint64_t end = NowMs() + timeoutMs;
  while (value.load() < atLeast) {
    if (NowMs() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

int WriteFrame(void* h, bool video, const Bytes& data, bool key) {
  TVK_FRAME_INFO info = {key ? 1 : 0, 0, 0, 0};
  return TVK_WriteRTMPData(h, video ? 1 : 0, data.data(), static_cast<int>(data.size()),
                           reinterpret_cast<const unsigned char*>(&info), sizeof info);
}

// One RTMP cycle; false when it could not do its part (publish against nginx).
bool RtmpCycle(const ChurnOptions& o, int cycle, Random& random, uint64_t* destroyMs) {
  Counters counters;
  std::string url = o.url;
  if (o.target == "nginx") url += std::to_string(cycle % 8);  // a few stream names in turn
  void* h = nullptr;
  if (o.target == "silent-dns") {
    // Host names are looked up by the extended create only.
    TVK_RTMP_OPTIONS options = {};
    options.cbSize = sizeof options;
    h = TVK_CreateRTMPClientEx(url.c_str(), &options, OnEvent, &counters);
  } else {
    h = TVK_CreateRTMPClient(url.c_str(), nullptr, nullptr, 0, OnEvent, &counters);
  }
  if (h == nullptr) return false;
  TVK_SetRTMPVideoFormat(h, 640, 360, 400000, 50);
  TVK_SetRTMPAudioFormat(h, 48000, 2, 1024);
  // Half the cycles reconnect by themselves, so destroy also meets a reconnect wait.
  if (cycle % 2 == 1) TVK_SetRTMPAutoReconnect(h, 50);
  bool ok = true;
  if (o.target == "nginx") {
    const Bytes key = tvktest::SyntheticKeyFrame(cycle);
    const uint64_t end = NowMs() + 10000;
    while (WriteFrame(h, true, key, true) != 1) {
      if (NowMs() > end) {
        ok = false;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (int i = 1; ok && i <= 10; ++i) {
      WriteFrame(h, true, tvktest::SyntheticDeltaFrame(i), false);
      WriteFrame(h, false, tvktest::SyntheticAdtsFrame(i), false);
    }
  } else if (o.target == "silent") {
    ok = WaitFor(counters.connected, 1, 5000);  // TCP accepted; nothing will follow
  } else if (o.target == "silent-dns") {
    // The lookup gets no answer: destroyed while it is under way or waiting.
  } else {
    if (random.OneIn(2)) WaitFor(counters.connectFailed, 1, 5000);
  }
  // Destroy at a varying moment of the connection's life.
  std::this_thread::sleep_for(std::chrono::milliseconds(random.Below(20)));
  const uint64_t start = NowMs();
  TVK_DestroyRTMPClient(h);
  *destroyMs = NowMs() - start;
  return ok;
}

void TsCycle(const ChurnOptions& o, int cycle, uint64_t* destroyMs) {
  void* h = TVK_CreateTSSender(o.url.c_str(), 1);
  if (h == nullptr) return;
  const Bytes key = tvktest::SyntheticKeyFrame(cycle, 3000);
  const Bytes audio = tvktest::SyntheticAdtsFrame(cycle);
  for (int i = 0; i < 10; ++i) {
    TVK_FRAME_INFO info = {i == 0 ? 1 : 0, 0, 3600LL * i, 3600LL * i};
    const Bytes& video = i == 0 ? key : tvktest::SyntheticDeltaFrame(i, 1500);
    TVK_WriteTSData(h, 1, video.data(), static_cast<int>(video.size()),
                    reinterpret_cast<const unsigned char*>(&info), sizeof info);
    TVK_WriteTSData(h, 0, audio.data(), static_cast<int>(audio.size()),
                    reinterpret_cast<const unsigned char*>(&info), sizeof info);
  }
  const uint64_t start = NowMs();
  TVK_DestroyTSSender(h);
  *destroyMs = NowMs() - start;
}

}  // namespace

int RunChurn(const ChurnOptions& o) {
  const std::string what = o.target == "ts" ? "TS sender create/write/destroy"
                                            : "RTMP create/publish/destroy, " + o.target;
  TVK_Initialize();
  Random random(static_cast<uint64_t>(o.cycles) * 7919u + o.target.size());
  const uint64_t deadline = NowMs() + static_cast<uint64_t>(o.seconds) * 1000;
  const ProcessFigures cold = ReadProcessFigures();
  ProcessFigures warm, peak;
  uint64_t slowest = 0, total = 0;
  int cycle = 0, failed = 0;
  bool timedOut = false;
  for (; cycle < o.cycles; ++cycle) {
    if (NowMs() > deadline) {
      timedOut = true;
      break;
    }
    if (cycle == kWarmUpCycles) warm = ReadProcessFigures();
    uint64_t destroyMs = 0;
    if (o.target == "ts")
      TsCycle(o, cycle, &destroyMs);
    else if (!RtmpCycle(o, cycle, random, &destroyMs))
      ++failed;
    slowest = std::max(slowest, destroyMs);
    total += destroyMs;
    if (cycle % 50 == 0) {
      const ProcessFigures f = ReadProcessFigures();
      peak.rssKb = std::max(peak.rssKb, f.rssKb);
      peak.descriptors = std::max(peak.descriptors, f.descriptors);
      peak.threads = std::max(peak.threads, f.threads);
    }
  }
  // Give worker threads that were told to end a moment to be gone from /proc.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const ProcessFigures end = ReadProcessFigures();
  TVK_Uninitialize();
  const int lookups = o.target == "silent-dns" ? kLookupsRunning : 0;
  const bool grew = end.rssKb > warm.rssKb + kRssMarginKb ||
                    end.descriptors > warm.descriptors + kDescriptorMargin + lookups ||
                    end.threads > warm.threads + kThreadMargin + lookups;
  char figures[500];
  std::snprintf(figures, sizeof figures,
                "RSS %ld -> %ld KiB (peak %ld; %ld before the first cycle), descriptors %d -> %d, "
                "threads %d -> %d (from cycle %d to the end); destroy slowest %llu ms, mean %.2f ms%s%s",
                warm.rssKb, end.rssKb, peak.rssKb, cold.rssKb, warm.descriptors, end.descriptors, warm.threads,
                end.threads, kWarmUpCycles, static_cast<unsigned long long>(slowest),
                cycle ? static_cast<double>(total) / cycle : 0.0,
                failed ? ("; cycles that failed their part: " + std::to_string(failed)).c_str() : "",
                timedOut ? "; stopped at the time limit" : "");
  return Report(what, cycle, !grew && failed == 0 && !timedOut && cycle > kWarmUpCycles, figures);
}

// A UDP port on loopback that takes every datagram and answers none (a name
// server that never answers).
int RunSilentUdp(int port, int seconds) {
  const int s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    std::perror("silent UDP server");
    return 1;
  }
  pollfd fd = {s, POLLIN, 0};
  const uint64_t end = NowMs() + static_cast<uint64_t>(seconds) * 1000;
  char sink[4096];
  while (NowMs() < end) {
    if (poll(&fd, 1, 200) > 0 && recv(s, sink, sizeof sink, 0) < 0) break;
  }
  close(s);
  return 0;
}

int RunSilentServer(int port, int seconds, bool udp) {
  if (udp) return RunSilentUdp(port, seconds);
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listener, 64) != 0) {
    std::perror("silent server");
    return 1;
  }
  std::vector<pollfd> fds = {{listener, POLLIN, 0}};
  const uint64_t end = NowMs() + static_cast<uint64_t>(seconds) * 1000;
  char sink[4096];
  while (NowMs() < end) {
    if (poll(fds.data(), fds.size(), 200) <= 0) continue;
    for (size_t i = fds.size(); i-- > 1;) {
      if (fds[i].revents == 0) continue;
      // Read and discard; close once the client has gone.
      if (read(fds[i].fd, sink, sizeof sink) <= 0) {
        close(fds[i].fd);
        fds.erase(fds.begin() + static_cast<long>(i));
      }
    }
    if (fds[0].revents & POLLIN) {
      const int s = accept(listener, nullptr, nullptr);
      if (s >= 0) fds.push_back({s, POLLIN, 0});
    }
  }
  return 0;
}

}  // namespace tvksoak
