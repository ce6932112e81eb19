// libFuzzer target for the upgrade server's URL.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "FuzzQuiet.h"
#include "upgrade/UpgradeUrl.h"

TVK_FUZZ_QUIET_STDOUT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Copying into a string gives the parser the zero-terminated text that the raw input bytes lack.
  const std::string url(reinterpret_cast<const char*>(data), size);
  UpgradeUrl parsed;
  if (ParseUpgradeUrl(url.c_str(), &parsed)) {
    // On success, host and path must each end inside their arrays, the host must be non-empty, the
    // path must start with '/', and the port must lie in 1-65535; otherwise the run aborts.
    if (strnlen(parsed.szHost, sizeof(parsed.szHost)) >= sizeof(parsed.szHost) ||
        strnlen(parsed.szPath, sizeof(parsed.szPath)) >= sizeof(parsed.szPath) ||
        parsed.szHost[0] == '\0' || parsed.szPath[0] != '/' || parsed.nPort < 1 ||
        parsed.nPort > 65535) {
      std::abort();
    }
  }
  return 0;
}
