#include "platform/TcpInfo.h"

#include <linux/sockios.h>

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
