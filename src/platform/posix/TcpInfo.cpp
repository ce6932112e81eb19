#include "platform/TcpInfo.h"

#include <linux/sockios.h>

#include <cstdint>

unsigned TvkTcpRoundTripUs(SOCKET s) {
  if (s == INVALID_SOCKET) return 0;
  struct tcp_info info;
  socklen_t length = sizeof info;
  // The system call itself (parenthesised past the Winsock-style macro).
  if ((::getsockopt)(s, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 ||
      length < offsetof(struct tcp_info, tcpi_rtt) + sizeof info.tcpi_rtt) {
    return 0;
  }
  return info.tcpi_rtt;
}

bool TvkTcpLimitUnsent(SOCKET s, unsigned bytes) {
  if (s == INVALID_SOCKET) return false;
  const int value = static_cast<int>(bytes);
  return setsockopt(s, IPPROTO_TCP, TCP_NOTSENT_LOWAT, reinterpret_cast<const char*>(&value),
                    sizeof value) == 0;
}

bool TvkTcpUnackedBytes(SOCKET s, unsigned* bytes) {
  if (s == INVALID_SOCKET) return false;
  int unacked = 0;
  if (::ioctl(s, SIOCOUTQ, &unacked) != 0 || unacked < 0) return false;
  *bytes = static_cast<unsigned>(unacked);
  return true;
}

namespace {

// The system's record continues past the C library's copy of it (which ends
// at tcpi_total_retrans); these are its next fields, in its own layout.
struct TcpInfoWithBytes {
  struct tcp_info base;
  uint64_t pacingRate;
  uint64_t maxPacingRate;
  uint64_t bytesAcked;
};
static_assert(offsetof(TcpInfoWithBytes, bytesAcked) == 120, "the system's tcp_info layout");

}  // namespace

bool TvkTcpAckedBytes(SOCKET s, uint64_t* bytes) {
  if (s == INVALID_SOCKET) return false;
  TcpInfoWithBytes info;
  socklen_t length = sizeof info;
  if ((::getsockopt)(s, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 ||
      length < offsetof(TcpInfoWithBytes, bytesAcked) + sizeof info.bytesAcked) {
    return false;  // a system older than 4.1
  }
  *bytes = info.bytesAcked;
  return true;
}

bool TvkTcpLimitRate(SOCKET s, uint64_t bytesPerSecond) {
  if (s == INVALID_SOCKET) return false;
  // Without a queueing discipline that paces, the system paces the
  // connection itself once a limit is set.
  unsigned long value = bytesPerSecond != 0 ? static_cast<unsigned long>(bytesPerSecond) : ~0UL;
  return setsockopt(s, SOL_SOCKET, SO_MAX_PACING_RATE, reinterpret_cast<const char*>(&value),
                    sizeof value) == 0;
}

namespace {

bool SetTcpInt(SOCKET s, int level, int name, int value) {
  return setsockopt(s, level, name, reinterpret_cast<const char*>(&value), sizeof value) == 0;
}

}  // namespace

bool TvkTcpGiveUpAfter(SOCKET s, unsigned ms) {
  if (s == INVALID_SOCKET || ms == 0) return false;
  // Unacknowledged data: the system gives up once it has waited ms (and
  // spaces its last retransmissions to end there).
  const bool user = SetTcpInt(s, IPPROTO_TCP, TCP_USER_TIMEOUT, static_cast<int>(ms));
  // Idle: a probe after a third of the time, then four more a sixth apart;
  // with the user timeout set, the system ends the connection once probes
  // have gone unanswered for that long.
  const int idle = ms >= 3000 ? static_cast<int>(ms / 3000) : 1;
  const int interval = ms >= 6000 ? static_cast<int>(ms / 6000) : 1;
  const bool keepAlive = SetTcpInt(s, SOL_SOCKET, SO_KEEPALIVE, 1) &&
                         SetTcpInt(s, IPPROTO_TCP, TCP_KEEPIDLE, idle) &&
                         SetTcpInt(s, IPPROTO_TCP, TCP_KEEPINTVL, interval) &&
                         SetTcpInt(s, IPPROTO_TCP, TCP_KEEPCNT, 4);
  return user || keepAlive;
}

bool TvkTcpResetOnClose(SOCKET s) {
  if (s == INVALID_SOCKET) return false;
  struct linger value = {1, 0};
  return setsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&value),
                    sizeof value) == 0;
}
