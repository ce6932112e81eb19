// getaddrinfo, whose results are Winsock codes already.
#include "platform/AddressLookup.h"

int TvkGetAddrInfo(const char* host, const addrinfo* hints, addrinfo** result) {
  return getaddrinfo(host, nullptr, hints, result);
}
