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

}  // namespace

unsigned TvkTcpRoundTripUs(SOCKET s) {
  if (s == INVALID_SOCKET) return 0;
  DWORD version = 0;
  TcpInfoV0 info = {};
  DWORD returned = 0;
  // Older systems (and wine) refuse the query: no round-trip time then.
  if (WSAIoctl(s, SIO_TCP_INFO, &version, sizeof version, &info, sizeof info, &returned, nullptr,
               nullptr) != 0 ||
      returned < sizeof info) {
    return 0;
  }
  return info.rttUs;
}
