// tvkcast probe: the library's TCP connection test, with host names and
// IPv6 literals (every address of a name is tried within the limit).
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
  TVK_CONNECT_TEST_OPTIONS test = {};
  test.cbSize = sizeof test;
  // 0 in the record means the library's default; the shortest limit it takes
  // stands for "no waiting".
  test.timeoutMs = timeoutMs == 0 ? 1u : static_cast<unsigned int>(timeoutMs);
  TVK_Initialize();
  const uint64_t start = MonotonicMs();
  const int connected = TVK_TestConnectEx(options.target.c_str(), &test);
  const uint64_t took = MonotonicMs() - start;
  TVK_Uninitialize();
  const std::string host = endpoint.ipv6 ? "[" + endpoint.address + "]" : endpoint.address;
  const std::string where = host + ":" + std::to_string(endpoint.port);
  if (connected == 1) {
    std::printf("reachable: %s (%llu ms)\n", where.c_str(), static_cast<unsigned long long>(took));
    return kExitOk;
  }
  std::printf("not reachable: %s (unknown name, refused, unreachable or no answer within %lu ms)\n",
              where.c_str(), timeoutMs);
  return kExitUnreachable;
}

}  // namespace tvkcast
