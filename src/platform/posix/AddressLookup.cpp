// getaddrinfo, with its EAI_* results turned into Winsock codes.
#include "platform/AddressLookup.h"

namespace {

// Each not-found variant becomes WSAHOST_NOT_FOUND, the code on which TvkLookupHost retries
// without AI_ADDRCONFIG; any unlisted code becomes WSANO_RECOVERY.
int ToWinsockError(int gaiError) {
  switch (gaiError) {
    case EAI_NONAME:
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
#endif
      return WSAHOST_NOT_FOUND;
    case EAI_AGAIN:
      return WSATRY_AGAIN;
    case EAI_MEMORY:
      return WSAENOBUFS;
    default:
      return WSANO_RECOVERY;
  }
}

}  // namespace

int TvkGetAddrInfo(const char* host, const addrinfo* hints, addrinfo** result) {
  // No service is passed: TvkLookupHost writes the port into each address itself.
  const int rc = getaddrinfo(host, nullptr, hints, result);
  return rc == 0 ? 0 : ToWinsockError(rc);
}
