// Drains UDP ports on 127.0.0.1 for the transport stream benchmark and counts
// the TS packets that arrived (datagrams of 188 bytes or a multiple) and the
// datagrams of any other size. Linux only; built by
// bench/ts_send.py. Prints "ready" once bound; after SIGTERM it drains what is
// queued, prints "port count bad" lines and exits.
//
// usage: ts_sink [--rcvbuf BYTES] [--batch N] PORT ...
//   --rcvbuf  socket buffer (default 256 MiB: a sink that never overflows;
//             4 MiB is a receiver of the size a player or gateway has)
//   --batch   datagrams per receive call (default 256; players such as
//             FFmpeg's UDP input read one per call)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

static volatile sig_atomic_t g_stop = 0;

static void OnTerm(int) {
  g_stop = 1;
}

int main(int argc, char** argv) {
  std::vector<int> fds;
  std::vector<int> ports;
  int size = 256 << 20;
  int batch = 256;
  int first = 1;
  while (first + 1 < argc && argv[first][0] == '-') {
    if (std::strcmp(argv[first], "--rcvbuf") == 0) size = std::atoi(argv[first + 1]);
    if (std::strcmp(argv[first], "--batch") == 0) batch = std::atoi(argv[first + 1]);
    first += 2;
  }
  if (batch < 1 || batch > 256) batch = 256;
  for (int i = first; i < argc; ++i) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof(size)) != 0) {
      setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    }
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[i])));
    a.sin_addr.s_addr = inet_addr("127.0.0.1");
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
      std::perror("bind");
      return 1;
    }
    fds.push_back(fd);
    ports.push_back(std::atoi(argv[i]));
  }
  signal(SIGTERM, OnTerm);
  std::printf("ready\n");
  std::fflush(stdout);

  const int kBatch = 256;
  static char buffers[kBatch][2048];
  mmsghdr msgs[kBatch];
  iovec iov[kBatch];
  std::vector<unsigned long long> counts(fds.size()), bad(fds.size());
  std::vector<pollfd> pfds(fds.size());
  for (size_t i = 0; i < fds.size(); ++i) {
    pfds[i] = {fds[i], POLLIN, 0};
  }
  for (;;) {
    int r = poll(pfds.data(), pfds.size(), g_stop ? 300 : 1000);
    if (r == 0 && g_stop) {
      break;
    }
    for (size_t i = 0; i < fds.size(); ++i) {
      for (;;) {
        for (int k = 0; k < kBatch; ++k) {
          iov[k] = {buffers[k], sizeof(buffers[k])};
          std::memset(&msgs[k], 0, sizeof(msgs[k]));
          msgs[k].msg_hdr.msg_iov = &iov[k];
          msgs[k].msg_hdr.msg_iovlen = 1;
        }
        int n = recvmmsg(fds[i], msgs, batch, MSG_DONTWAIT, nullptr);
        if (n <= 0) {
          break;
        }
        for (int k = 0; k < n; ++k) {
          const bool whole = msgs[k].msg_len > 0 && msgs[k].msg_len % 188 == 0;
          counts[i] += whole ? msgs[k].msg_len / 188 : 0;
          bad[i] += whole ? 0 : 1;
        }
      }
    }
  }
  for (size_t i = 0; i < fds.size(); ++i) {
    std::printf("%d %llu %llu\n", ports[i], counts[i], bad[i]);
  }
  return 0;
}
