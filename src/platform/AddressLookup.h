// Blocking lookup of a host's stream-socket addresses, IPv6 and IPv4, in the
// order the system prefers them (getaddrinfo on both systems). It cannot be
// interrupted: callers that must stay responsive run it on a thread of their
// own (net/AddressResolver).
#ifndef TVK_PLATFORM_ADDRESSLOOKUP_H
#define TVK_PLATFORM_ADDRESSLOOKUP_H

#include <cstddef>

#include "platform/Platform.h"

struct TvkResolvedAddress {
  sockaddr_storage storage;  // sockaddr_in or sockaddr_in6, the port set
  int length;
};

// Fills up to `capacity` addresses and stores their number.
// numericOnly: the host must be an address literal (no name service is asked).
// Returns 0, or a Winsock error code (WSAHOST_NOT_FOUND for an unknown name).
int TvkLookupHost(const char* host, unsigned short port, bool numericOnly,
                  TvkResolvedAddress* addresses, int capacity, int* pCount);

// getaddrinfo with its result as 0 or a Winsock error code (one file per OS).
int TvkGetAddrInfo(const char* host, const addrinfo* hints, addrinfo** result);

// Delays every later non-numeric lookup by delayMs before it starts (tests of
// a slow resolver, or of one that never answers). 0 turns the delay off and
// ends the delays under way.
void TvkSetLookupTestDelay(unsigned long delayMs);

#endif  // TVK_PLATFORM_ADDRESSLOOKUP_H
