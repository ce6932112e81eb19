/*
 * Splits a URL into host, port and path in an UpgradeUrl, refusing anything that would not fit its
 * fixed buffers.
 */
#include "upgrade/UpgradeUrl.h"

#include <cstdlib>
#include <cstring>

int ParseUpgradeUrl(const char* url, UpgradeUrl* out) {
  // The host is a piece of the URL, so this bound also keeps the host copy below within szHost.
  if (url == nullptr || std::strlen(url) > sizeof(out->szHost) - 1) {
    return 0;
  }
  const char* hostStart = std::strstr(url, "//");
  hostStart = hostStart != nullptr ? hostStart + 2 : url;
  const char* slash = std::strchr(hostStart, '/');
  const char* hostEnd = slash != nullptr ? slash : hostStart + std::strlen(hostStart);
  if (slash != nullptr) {
    if (std::strlen(slash) > sizeof(out->szPath) - 1) {
      return 0;
    }
    std::strcpy(out->szPath, slash);
  } else {
    std::strcpy(out->szPath, "/");
  }
  // The port is looked for in the host part only: a ":" in the path is not one.
  const char* colon = static_cast<const char*>(std::memchr(hostStart, ':', hostEnd - hostStart));
  out->nPort = 80;
  if (colon != nullptr) {
    char* digitsEnd = nullptr;
    const long port = std::strtol(colon + 1, &digitsEnd, 10);
    // The number must end exactly where the host ends: "h:80x/path" stops at 'x' and is refused.
    if (digitsEnd != hostEnd || port < 1 || port > 65535) {
      return 0;
    }
    out->nPort = static_cast<int>(port);
    hostEnd = colon;
  }
  const size_t hostLength = static_cast<size_t>(hostEnd - hostStart);
  if (hostLength == 0) {
    return 0;
  }
  // Zeroing first supplies the terminator, which memcpy does not copy.
  std::memset(out->szHost, 0, sizeof(out->szHost));
  std::memcpy(out->szHost, hostStart, hostLength);
  return 1;
}
