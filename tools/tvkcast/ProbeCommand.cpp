// tvkcast probe: the library's TCP connection test.
#include <cstdio>

#include "Commands.h"
#include "MediaPump.h"
#include "TargetText.h"
#include "tavik.h"

namespace tvkcast {

int RunProbe(const Options& options) {
  Endpoint endpoint;
  std::string error;
  if (!ParseProbeUrl(options.target, endpoint, error)) {
    PrintError(error);
    return kExitUsage;
  }
  const unsigned long timeoutMs = options.hasTimeout ? options.timeoutMs : kDefaultProbeTimeoutMs;
  TVK_Initialize();
  const uint64_t start = MonotonicMs();
  const int connected = TVK_TestConnect(options.target.c_str(), timeoutMs);
  const uint64_t took = MonotonicMs() - start;
  TVK_Uninitialize();
  const std::string where = endpoint.address + ":" + std::to_string(endpoint.port);
  if (connected == 1) {
    std::printf("reachable: %s (%llu ms)\n", where.c_str(), static_cast<unsigned long long>(took));
    return kExitOk;
  }
  std::printf("not reachable: %s (refused, unreachable or no answer within %lu ms)\n",
              where.c_str(), timeoutMs);
  return kExitUnreachable;
}

}  // namespace tvkcast
