#include "platform/TcpInfo.h"

#include <mstcpip.h>

#include <cstdint>

namespace {

// SIO_TCP_INFO (Windows 10 1703 and later) with version 0 of its record, as
// documented; spelled out here because the SDK headers declare it only for
// newer target versions than the library builds for.
#ifndef SIO_TCP_INFO
#define SIO_TCP_INFO _WSAIORW(IOC_VENDOR, 39)
#endif

struct TcpInfoV0 {
  int32_t state;
  ULONG mss;
  ULONG64 connectionTimeMs;
  BOOLEAN timestampsEnabled;
  ULONG rttUs;
  ULONG minRttUs;
  ULONG bytesInFlight;
  ULONG cwnd;
  ULONG sndWnd;
  ULONG rcvWnd;
  ULONG rcvBuf;
  ULONG64 bytesOut;
  ULONG64 bytesIn;
  ULONG bytesReordered;
  ULONG bytesRetrans;
  ULONG fastRetrans;
  ULONG dupAcksIn;
  ULONG timeoutEpisodes;
  UCHAR synRetrans;
};

bool QueryTcpInfo(SOCKET s, TcpInfoV0* info) {
  if (s == INVALID_SOCKET) return false;
  DWORD version = 0;
  DWORD returned = 0;
  // Older systems (and wine) refuse the query.
  return WSAIoctl(s, SIO_TCP_INFO, &version, sizeof version, info, sizeof *info, &returned,
                  nullptr, nullptr) == 0 &&
         returned >= sizeof *info;
}

}  // namespace

unsigned TvkTcpRoundTripUs(SOCKET s) {
  TcpInfoV0 info = {};
  return QueryTcpInfo(s, &info) ? info.rttUs : 0;
}

bool TvkTcpAckedBytes(SOCKET s, uint64_t* bytes) {
  TcpInfoV0 info = {};
  if (!QueryTcpInfo(s, &info) || info.bytesOut < info.bytesInFlight) return false;
  *bytes = info.bytesOut - info.bytesInFlight;
  return true;
}

bool TvkTcpLimitRate(SOCKET s, uint64_t bytesPerSecond) {
  // Windows has no pacing per socket.
  (void)s, (void)bytesPerSecond;
  return false;
}

// The ideal send backlog query (Windows 7 and later): the bytes the
// connection needs outstanding to keep the link busy. Spelled out with the
// documented values: the mingw-w64 headers do not declare it.
#ifndef SIO_IDEAL_SEND_BACKLOG_QUERY
#define SIO_IDEAL_SEND_BACKLOG_QUERY _IOR('t', 123, ULONG)
#endif

bool TvkTcpLimitUnsent(SOCKET s, unsigned bytes) {
  if (s == INVALID_SOCKET) return false;
  // The backlog follows the link; the caller asks again now and then rather
  // than waiting on SIO_IDEAL_SEND_BACKLOG_CHANGE, which needs an overlapped
  // socket the engine does not use.
  ULONG backlog = 0;
  DWORD returned = 0;
  if (WSAIoctl(s, SIO_IDEAL_SEND_BACKLOG_QUERY, nullptr, 0, &backlog, sizeof backlog, &returned,
               nullptr, nullptr) != 0 ||
      returned < sizeof backlog) {
    return false;
  }
  // The backlog alone: it is what keeps the link busy, and a larger buffer
  // would hide the congestion that the caller's bytes limit means to show.
  (void)bytes;
  if (backlog == 0) return false;
  int value = static_cast<int>(backlog);
  return setsockopt(s, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&value),
                    sizeof value) == 0;
}

bool TvkTcpUnackedBytes(SOCKET s, unsigned* bytes) {
  // Those on their way; what the system has not sent yet stays within the
  // send buffer, which is sized to the ideal backlog.
  TcpInfoV0 info = {};
  if (!QueryTcpInfo(s, &info)) return false;
  *bytes = info.bytesInFlight;
  return true;
}

// TCP_MAXRT (Windows Vista and later): seconds of retransmission before the
// connection is given up. Spelled out with its documented value.
#ifndef TCP_MAXRT
#define TCP_MAXRT 5
#endif

bool TvkTcpGiveUpAfter(SOCKET s, unsigned ms) {
  if (s == INVALID_SOCKET || ms == 0) return false;
  const DWORD seconds = ms >= 1000 ? ms / 1000 : 1;
  const bool maxRt = setsockopt(s, IPPROTO_TCP, TCP_MAXRT, reinterpret_cast<const char*>(&seconds),
                                sizeof seconds) == 0;
  // Idle: a probe after a third of the time, then the system's ten more a
  // fifteenth apart. Wine takes these as the host's keep-alive settings.
  tcp_keepalive values = {};
  values.onoff = 1;
  values.keepalivetime = ms / 3 != 0 ? ms / 3 : 1;
  values.keepaliveinterval = ms / 15 != 0 ? ms / 15 : 1;
  DWORD returned = 0;
  const bool keepAlive = WSAIoctl(s, SIO_KEEPALIVE_VALS, &values, sizeof values, nullptr, 0,
                                  &returned, nullptr, nullptr) == 0;
  return maxRt || keepAlive;
}

bool TvkTcpResetOnClose(SOCKET s) {
  if (s == INVALID_SOCKET) return false;
  LINGER value = {1, 0};
  return setsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&value),
                    sizeof value) == 0;
}
