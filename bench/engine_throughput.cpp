// One-way loopback throughput through CAsyncClientSocket, against a plain
// blocking send loop over the same connection set-up (the kernel's floor).
// A sink thread in the same process drains the other end.
//
//   bench_engine_throughput [--mode engine|raw] [--mb N] [--size BYTES] [--window N]
//
// Prints MB/s over wall time and CPU seconds per GB of the whole process
// (sender, worker and sink together; std::clock).
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "net/AsyncClientSocket.h"
#include "platform/Platform.h"

namespace {

// The defaults send 1024 MiB as 64 KiB buffers with eight buffers in flight.
struct Options {
  std::string mode = "engine";
  long long megabytes = 1024;
  int size = 65536;
  int window = 8;
};

// The address is zeroed, so port 0 lets the kernel choose a free loopback port, which getsockname
// then reads back into *port. Any failing step returns INVALID_SOCKET.
SOCKET Listen(unsigned short* port) {
  SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr;
  memset(&addr, 0, sizeof(addr));
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(0x7F000001);
  int length = sizeof(addr);
  if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(s, 4) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
    return INVALID_SOCKET;
  }
  *port = ntohs(addr.sin_port);
  return s;
}

// Drains one accepted connection until the sender closes it.
void Sink(SOCKET listener, std::atomic<long long>* received) {
  // Accepts exactly one connection and blocks until it arrives. recv returns 0 when the sender
  // closes and a negative value on error, and both end the loop. main reads the count only after
  // joining this thread.
  SOCKET s = accept(listener, nullptr, nullptr);
  std::vector<char> buffer(1 << 18);
  for (;;) {
    int got = recv(s, buffer.data(), static_cast<int>(buffer.size()), 0);
    if (got <= 0) {
      break;
    }
    *received += got;
  }
  closesocket(s);
}

class Pump : public CAsyncClientSocket, public CAsyncClientSocket::ICallback {
 public:
  Pump(long long total, int size) : m_remaining(total), m_size(size) {
    m_hConnected = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    m_hFinished = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  }
  ~Pump() override {
    Close();
    Stop();
    CloseHandle(m_hConnected);
    CloseHandle(m_hFinished);
  }

  void OnConnected() override { SetEvent(m_hConnected); }
  void OnConnectFailed(int) override { SetEvent(m_hFinished); }
  void OnSendFailed(int) override { SetEvent(m_hFinished); }
  // Each buffer goes straight back into the queue until the total is sent.
  void OnSendBufferDone(char* buffer, int length) override {
    m_sent += length;
    if (m_queued < m_remaining) {
      m_queued += length;
      Send(buffer, length);
    } else if (m_sent >= m_remaining) {
      SetEvent(m_hFinished);
    }
  }

  // Runs on the worker, so the counters stay on one thread.
  int OnRequest(int, int, int) override {
    // Queues every window buffer once to prime the pipeline. m_pBuffers must already be set when
    // the request is posted.
    for (auto& buffer : *m_pBuffers) {
      m_queued += m_size;
      Send(buffer.data(), m_size);
    }
    return 0;
  }

  std::vector<std::vector<char>>* m_pBuffers = nullptr;

  HANDLE m_hConnected;
  HANDLE m_hFinished;
  long long m_remaining;
  long long m_queued = 0;  // worker thread once connected
  long long m_sent = 0;
  int m_size;
};

bool Parse(int argc, char** argv, Options* options) {
  // Arguments are read in key/value pairs, so a trailing lone argument is ignored. An unknown key
  // fails, and a non-numeric value parses as 0, which the final check rejects.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string key = argv[i];
    const char* value = argv[i + 1];
    if (key == "--mode") {
      options->mode = value;
    } else if (key == "--mb") {
      options->megabytes = atoll(value);
    } else if (key == "--size") {
      options->size = atoi(value);
    } else if (key == "--window") {
      options->window = atoi(value);
    } else {
      return false;
    }
  }
  return options->size > 0 && options->window > 0 && options->megabytes > 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!Parse(argc, argv, &options)) {
    fprintf(stderr, "usage: %s [--mode engine|raw] [--mb N] [--size BYTES] [--window N]\n",
            argv[0]);
    return 2;
  }
  WSADATA wsa;
  WSAStartup(0x0202, &wsa);
  unsigned short port = 0;
  SOCKET listener = Listen(&port);
  if (listener == INVALID_SOCKET) {
    fprintf(stderr, "cannot listen on loopback\n");
    return 1;
  }
  // For example, 1024 << 20 gives 1,073,741,824 bytes.
  const long long total = options.megabytes << 20;
  std::vector<std::vector<char>> buffers(options.window, std::vector<char>(options.size, 'b'));
  std::atomic<long long> received{0};
  // The sink starts before either mode connects, so its accept is already waiting.
  std::thread sink(Sink, listener, &received);

  clock_t cpuStart = 0;
  std::chrono::steady_clock::time_point wallStart;
  if (options.mode == "raw") {
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr;
    memset(&addr, 0, sizeof(addr));
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(0x7F000001);
    addr.sin_port = htons(port);
    if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
      fprintf(stderr, "connect failed\n");
      return 1;
    }
    // Both modes start the clocks after the connection is made, so set-up time is not measured.
    cpuStart = clock();
    wallStart = std::chrono::steady_clock::now();
    long long sent = 0;
    // Cycles through the same buffers as the engine mode. send may write only part of a buffer,
    // hence the inner loop.
    for (size_t next = 0; sent < total; next = (next + 1) % buffers.size()) {
      const char* p = buffers[next].data();
      int left = options.size;
      while (left > 0) {
        int n = send(s, p, left, 0);
        if (n <= 0) {
          fprintf(stderr, "send failed\n");
          return 1;
        }
        p += n;
        left -= n;
      }
      // Counts whole buffers, so it overshoots the total when the total is not a multiple of the
      // size.
      sent += options.size;
    }
    // Closing makes the sink's recv return 0, which ends its thread.
    closesocket(s);
  } else {
    Pump pump(total, options.size);
    if (pump.Start() != 1 || pump.Create() != 0) {
      fprintf(stderr, "socket start failed\n");
      return 1;
    }
    pump.SetCallback(&pump);
    pump.AsyncConnect(htonl(0x7F000001), port);
    if (WaitForSingleObject(pump.m_hConnected, 10000) != WAIT_OBJECT_0) {
      fprintf(stderr, "connect failed\n");
      return 1;
    }
    cpuStart = clock();
    wallStart = std::chrono::steady_clock::now();
    // Set before PostRequest so the worker sees the buffers in OnRequest.
    pump.m_pBuffers = &buffers;
    pump.PostRequest(1, 0, 0, nullptr, nullptr);
    // Connect and send failures also set this event; a short run shows up in the exit status.
    WaitForSingleObject(pump.m_hFinished, INFINITE);
    pump.Close();
  }
  // Joining means the wall time includes the sink draining the last bytes.
  sink.join();
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
  double cpu = static_cast<double>(clock() - cpuStart) / CLOCKS_PER_SEC;
  // GB here is 2^30 bytes, and MB/s uses 2^20.
  double gigabytes = static_cast<double>(received.load()) / (1 << 30);
  printf("mode=%s size=%d window=%d bytes=%lld wall=%.3fs MB/s=%.1f cpu=%.3fs cpu_s_per_GB=%.3f\n",
         options.mode.c_str(), options.size, options.window, received.load(), wall,
         static_cast<double>(received.load()) / (1 << 20) / wall, cpu, cpu / gigabytes);
  closesocket(listener);
  WSACleanup();
  // Returns 1 when fewer bytes arrived than requested, for example after a send failure.
  return received.load() >= total ? 0 : 1;
}
