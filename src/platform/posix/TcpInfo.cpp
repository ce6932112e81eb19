#include "platform/TcpInfo.h"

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
