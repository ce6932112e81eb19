// Host lookup over the system's getaddrinfo, the same on both systems.
#include "platform/AddressLookup.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

std::atomic<unsigned long> g_testDelayMs{0};

}  // namespace

int TvkLookupHost(const char* host, unsigned short port, bool numericOnly,
                  TvkResolvedAddress* addresses, int capacity, int* pCount) {
  *pCount = 0;
  const unsigned long delayMs = g_testDelayMs.load();
  if (!numericOnly && delayMs > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
  }
  addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = numericOnly ? AI_NUMERICHOST : AI_ADDRCONFIG;
  addrinfo* result = nullptr;
  int rc = TvkGetAddrInfo(host, &hints, &result);
  if (rc == WSAHOST_NOT_FOUND && !numericOnly) {
    // AI_ADDRCONFIG hides loopback-only families on a host without other
    // addresses; ask once more without it.
    hints.ai_flags = 0;
    rc = TvkGetAddrInfo(host, &hints, &result);
  }
  if (rc != 0) return rc;
  for (const addrinfo* p = result; p != nullptr && *pCount < capacity; p = p->ai_next) {
    TvkResolvedAddress& out = addresses[*pCount];
    if (p->ai_family == AF_INET && p->ai_addrlen == sizeof(sockaddr_in)) {
      std::memcpy(&out.storage, p->ai_addr, sizeof(sockaddr_in));
      reinterpret_cast<sockaddr_in*>(&out.storage)->sin_port = htons(port);
    } else if (p->ai_family == AF_INET6 && p->ai_addrlen == sizeof(sockaddr_in6)) {
      std::memcpy(&out.storage, p->ai_addr, sizeof(sockaddr_in6));
      reinterpret_cast<sockaddr_in6*>(&out.storage)->sin6_port = htons(port);
    } else {
      continue;
    }
    out.length = static_cast<int>(p->ai_addrlen);
    ++*pCount;
  }
  freeaddrinfo(result);
  return *pCount > 0 ? 0 : WSANO_DATA;
}

void TvkSetLookupTestDelay(unsigned long delayMs) {
  g_testDelayMs = delayMs;
}
