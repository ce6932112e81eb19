/*
 * Relays loopback UDP on a background thread. Datagrams that arrive on the front socket go out of
 * the back socket to the target port, and datagrams that arrive on the back socket go out of the
 * front socket to the address that sent last on the front. Each received datagram passes a seeded
 * random loss test and, if kept, waits in a queue until its fixed delay has passed. Start binds
 * both sockets before it starts the thread; Stop joins the thread before closing the sockets, so
 * the thread never uses a closed descriptor.
 */
#include "support/posix/UdpRelay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <string>

namespace tvktest {
namespace {

long long NowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

// Port 0 lets the kernel choose a port, and getsockname reads back the one it chose.
int BoundSocket(unsigned short port, unsigned short* bound) {
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  if (s < 0) return -1;
  // Asks for a 4 MiB (4 << 20) receive buffer; the result of setsockopt is not checked.
  int size = 4 << 20;  // bursts of key frames must not overflow the relay itself
  setsockopt(s, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  socklen_t length = sizeof(a);
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
    close(s);
    return -1;
  }
  *bound = ntohs(a.sin_port);
  return s;
}

struct Held {
  long long due;
  bool towardsTarget;
  std::string data;
};

}  // namespace

bool UdpRelay::Start(unsigned short targetPort, const Settings& settings) {
  settings_ = settings;
  targetPort_ = targetPort;
  unsigned short unused = 0;
  front_ = BoundSocket(0, &port_);
  back_ = BoundSocket(0, &unused);
  if (front_ < 0 || back_ < 0) {
    Stop();
    return false;
  }
  stop_ = false;
  thread_ = std::thread([this] { Run(); });
  return true;
}

void UdpRelay::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (front_ >= 0) close(front_);
  if (back_ >= 0) close(back_);
  front_ = back_ = -1;
}

void UdpRelay::Run() {
  // A 32-bit xorshift generator. A zero state would stay zero forever, so seed 0 is replaced with
  // 1.
  uint32_t random = settings_.seed != 0 ? settings_.seed : 1;
  auto lose = [&] {
    random ^= random << 13;
    random ^= random >> 17;
    random ^= random << 5;
    // With lossPermille 20, about 20 in 1000 datagrams are dropped.
    return random % 1000 < settings_.lossPermille;
  };
  sockaddr_in target = {};
  target.sin_family = AF_INET;
  target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  target.sin_port = htons(targetPort_);
  sockaddr_in client = {};
  bool haveClient = false;
  std::deque<Held> held;  // one delay for all: due times stay in order
  char buffer[65536];
  while (!stop_) {
    const long long now = NowMs();
    // Sends every datagram that is already due before polling again.
    while (!held.empty() && held.front().due <= now) {
      const Held& h = held.front();
      if (h.towardsTarget) {
        sendto(back_, h.data.data(), h.data.size(), 0, reinterpret_cast<sockaddr*>(&target),
               sizeof(target));
      } else if (haveClient) {
        sendto(front_, h.data.data(), h.data.size(), 0, reinterpret_cast<sockaddr*>(&client),
               sizeof(client));
      }
      held.pop_front();
    }
    // Waits at most 20 ms so that stop_ is checked regularly, and less when the next datagram is
    // due sooner; for example, one due in 7 ms gives a 7 ms wait.
    int waitMs = 20;
    if (!held.empty()) {
      const long long until = held.front().due - NowMs();
      waitMs = until < 0 ? 0 : (until < waitMs ? static_cast<int>(until) : waitMs);
    }
    pollfd fds[2] = {{front_, POLLIN, 0}, {back_, POLLIN, 0}};
    if (poll(fds, 2, waitMs) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if ((fds[i].revents & POLLIN) == 0) continue;
      sockaddr_in from = {};
      socklen_t length = sizeof(from);
      const ssize_t n = recvfrom(fds[i].fd, buffer, sizeof(buffer), 0,
                                 reinterpret_cast<sockaddr*>(&from), &length);
      if (n < 0) continue;
      if (i == 0) {
        // The client address is replaced on every front datagram, so answers go to whoever sent
        // last.
        client = from;
        haveClient = true;
      }
      // Loss is drawn for both directions from one generator, so a given seed drops the same
      // datagrams in a given order of arrival.
      if (lose()) {
        ++lost_;
        continue;
      }
      ++relayed_;
      // i == 0 means the datagram came in on the front socket and is bound for the target.
      held.push_back(
          {NowMs() + settings_.delayMs, i == 0, std::string(buffer, static_cast<size_t>(n))});
    }
  }
}

}  // namespace tvktest
