// The distribution's CA bundle: Debian and its derivatives first, then the
// Red Hat and SUSE locations.
#include "platform/SystemRoots.h"

#include <cstdio>
#include <vector>

namespace {

// Tried in this order; the first file that opens and is non-empty is the only one used.
const char* const kBundles[] = {
    "/etc/ssl/certs/ca-certificates.crt",
    "/etc/pki/tls/certs/ca-bundle.crt",
    "/etc/ssl/ca-bundle.pem",
};

// Appends 16 KiB chunks until fread returns 0, so a read error looks like end of file; false for a
// missing or empty file.
bool ReadFile(const char* path, std::vector<unsigned char>* pData) {
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return false;
  unsigned char chunk[16384];
  size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
    pData->insert(pData->end(), chunk, chunk + n);
  }
  std::fclose(f);
  return !pData->empty();
}

}  // namespace

int TvkForEachSystemRoot(int (*add)(void* context, const unsigned char* data, size_t length),
                         void* context) {
  for (const char* path : kBundles) {
    std::vector<unsigned char> data;
    if (!ReadFile(path, &data)) continue;
    // The terminator counts in the length passed to add; add's nonzero result becomes 1, and 0 is
    // returned when no bundle is found.
    data.push_back('\0');
    return add(context, data.data(), data.size()) != 0 ? 1 : 0;
  }
  return 0;
}
