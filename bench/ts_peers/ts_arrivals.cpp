// Receiver for the pacing benchmark, modelled on a small set-top box: a UDP
// socket on 127.0.0.1 with a small receive buffer that is serviced only every
// few milliseconds. Records the kernel's arrival time of every RTP datagram
// (SO_TIMESTAMPNS), groups them by RTP timestamp (one frame each) and counts
// what was lost: sequence gaps and the kernel's overflow counter
// (SO_RXQ_OVFL). Linux only; built by bench/ts_pacing.py.
//
// usage: ts_arrivals PORT RCVBUF_BYTES SERVICE_MS
// Prints "ready" once bound; after SIGTERM prints one line of figures:
//   datagrams N lost N overflow N frames N spread_median_ms X spread_p95_ms X
//   peak_per_ms N max_gap_ms X
// (max_gap_ms: the longest the receiver itself was away from its socket, to
// tell a starved receiver from a bursty sender on a busy machine)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

static volatile sig_atomic_t g_stop = 0;

static void OnTerm(int) {
  g_stop = 1;
}

struct Frame {
  int64_t first = INT64_MAX;
  int64_t last = 0;
};

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s PORT RCVBUF_BYTES SERVICE_MS\n", argv[0]);
    return 2;
  }
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
  int size = std::atoi(argv[2]);
  setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof(size));
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &one, sizeof(one));
  setsockopt(fd, SOL_SOCKET, SO_RXQ_OVFL, &one, sizeof(one));
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[1])));
  a.sin_addr.s_addr = inet_addr("127.0.0.1");
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    std::perror("bind");
    return 1;
  }
  const int serviceMs = std::atoi(argv[3]);
  signal(SIGTERM, OnTerm);
  std::printf("ready\n");
  std::fflush(stdout);

  std::map<uint32_t, Frame> frames;
  std::vector<int64_t> arrivals;  // nanoseconds
  unsigned long long datagrams = 0;
  unsigned long long lost = 0;
  uint32_t overflow = 0;
  int lastSeq = -1;
  char data[2048];
  char control[256];
  int64_t lastService = 0;
  int64_t maxGap = 0;
  for (;;) {
    pollfd p = {fd, POLLIN, 0};
    int r = poll(&p, 1, g_stop ? 300 : 1000);
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const int64_t serviced = static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
    if (lastService != 0 && datagrams > 0 && !g_stop) {
      maxGap = std::max(maxGap, serviced - lastService);
    }
    lastService = serviced;
    if (r == 0 && g_stop) {
      break;
    }
    for (;;) {
      iovec iov = {data, sizeof(data)};
      msghdr msg = {};
      msg.msg_iov = &iov;
      msg.msg_iovlen = 1;
      msg.msg_control = control;
      msg.msg_controllen = sizeof(control);
      ssize_t n = recvmsg(fd, &msg, 0);
      if (n < 0) {
        break;
      }
      int64_t t = 0;
      for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_TIMESTAMPNS) {
          timespec ts;
          std::memcpy(&ts, CMSG_DATA(c), sizeof(ts));
          t = static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
        } else if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_RXQ_OVFL) {
          std::memcpy(&overflow, CMSG_DATA(c), sizeof(overflow));
        }
      }
      if (n < 12) {
        continue;
      }
      const unsigned char* u = reinterpret_cast<const unsigned char*>(data);
      const int seq = u[2] << 8 | u[3];
      const uint32_t stamp = static_cast<uint32_t>(u[4]) << 24 | u[5] << 16 | u[6] << 8 | u[7];
      if (lastSeq >= 0) {
        lost += static_cast<unsigned>((seq - lastSeq - 1) & 0xFFFF);
      }
      lastSeq = seq;
      ++datagrams;
      Frame& f = frames[stamp];
      f.first = std::min(f.first, t);
      f.last = std::max(f.last, t);
      arrivals.push_back(t);
    }
    // A receiver that gets to its socket only now and then.
    if (serviceMs > 0 && !g_stop) {
      usleep(static_cast<useconds_t>(serviceMs) * 1000);
    }
  }

  std::vector<double> spreads;
  for (const auto& entry : frames) {
    spreads.push_back(static_cast<double>(entry.second.last - entry.second.first) / 1e6);
  }
  std::sort(spreads.begin(), spreads.end());
  // The busiest millisecond: most arrivals within any 1 ms window.
  std::sort(arrivals.begin(), arrivals.end());
  size_t peak = 0;
  for (size_t i = 0, j = 0; i < arrivals.size(); ++i) {
    while (arrivals[i] - arrivals[j] >= 1000000) {
      ++j;
    }
    peak = std::max(peak, i - j + 1);
  }
  auto at = [&](double q) {
    return spreads.empty() ? 0.0 : spreads[static_cast<size_t>(q * (spreads.size() - 1))];
  };
  std::printf(
      "datagrams %llu lost %llu overflow %u frames %zu spread_median_ms %.2f "
      "spread_p95_ms %.2f peak_per_ms %zu max_gap_ms %.1f\n",
      datagrams, lost, overflow, frames.size(), at(0.5), at(0.95), peak,
      static_cast<double>(maxGap) / 1e6);
  return 0;
}
