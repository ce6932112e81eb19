// Host lookup over the system's getaddrinfo, the same on both systems.
#include "platform/AddressLookup.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

namespace {

// The test delay: lookups sleep in it until it passes or is switched off.
// Never destroyed, since a lookup thread may outlive the statics.
struct TestDelay {
  std::mutex lock;
  std::condition_variable changed;
  unsigned long ms = 0;
};

TestDelay& Delay() {
  static TestDelay* delay = new TestDelay();
  return *delay;
}

}  // namespace

int TvkLookupHost(const char* host, unsigned short port, bool numericOnly,
                  TvkResolvedAddress* addresses, int capacity, int* pCount) {
  *pCount = 0;
  if (!numericOnly) {
    TestDelay& delay = Delay();
    std::unique_lock<std::mutex> lock(delay.lock);
    if (delay.ms > 0) {
      delay.changed.wait_for(lock, std::chrono::milliseconds(delay.ms),
                             [&delay] { return delay.ms == 0; });
    }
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
  TestDelay& delay = Delay();
  {
    std::lock_guard<std::mutex> guard(delay.lock);
    delay.ms = delayMs;
  }
  delay.changed.notify_all();
}
