// What an RTMPS connection costs before RTMP starts: the time from the
// extended create to TVK_EVENT_CONNECTED (TCP connect, the TLS handshake and
// the certificate check), and the process's CPU per connection, over a
// number of connections made one after another. Only the public header, so
// the same file measures any build of the library.
//
// usage: bench_tls_handshake rtmps://HOST:PORT/app/name [count] [CA file]
//        (no CA file: no verification)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

#include "tavik.h"

namespace {

std::atomic<int> g_connected{0};
std::atomic<int> g_failed{0};

void OnEvent(TVK_EVENT event, void*) {
  if (event == TVK_EVENT_CONNECTED) ++g_connected;
  if (event == TVK_EVENT_CONNECT_FAILED) ++g_failed;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s rtmps://HOST:PORT/app/name [count] [CA file]\n", argv[0]);
    return 2;
  }
  const int count = argc > 2 ? std::atoi(argv[2]) : 50;
  TVK_Initialize();
  std::vector<double> wallMs;
  const std::clock_t cpuStart = std::clock();
  for (int i = 0; i < count; ++i) {
    TVK_RTMP_OPTIONS options;
    std::memset(&options, 0, sizeof options);
    options.cbSize = sizeof options;
    options.certPolicy = argc > 3 ? TVK_CERT_VERIFY_CA_FILE : TVK_CERT_NO_VERIFY;
    options.caFile = argc > 3 ? argv[3] : nullptr;
    options.reconnectWaitMs = -1;
    const int before = g_connected.load();
    const auto start = std::chrono::steady_clock::now();
    void* h = TVK_CreateRTMPClientEx(argv[1], &options, OnEvent, nullptr);
    if (h == nullptr) {
      std::fprintf(stderr, "create failed\n");
      return 1;
    }
    while (g_connected.load() == before && g_failed.load() == 0) {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    const auto end = std::chrono::steady_clock::now();
    TVK_DestroyRTMPClient(h);
    if (g_failed.load() != 0) {
      std::fprintf(stderr, "connection %d failed\n", i);
      return 1;
    }
    wallMs.push_back(std::chrono::duration<double, std::milli>(end - start).count());
  }
  const double cpuMs = 1000.0 * static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
  TVK_Uninitialize();
  std::sort(wallMs.begin(), wallMs.end());
  std::printf("connections %d: create to CONNECTED median %.2f ms (min %.2f, p90 %.2f); "
              "process CPU %.2f ms per connection\n",
              count, wallMs[wallMs.size() / 2], wallMs.front(), wallMs[wallMs.size() * 9 / 10],
              cpuMs / count);
  return 0;
}
