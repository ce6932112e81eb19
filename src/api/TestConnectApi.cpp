// The connection test exports: thin forwarders to CTestClient.
#include <cstring>

#include "api/ApiGuard.h"
#include "net/TestClient.h"
#include "tavik.h"

namespace {

const unsigned long kDefaultTestTimeoutMs = 5000;

}  // namespace

TVK_API int TVK_TestConnect(const char* url, unsigned long timeoutMs) {
  return TvkGuard(0, [&] {
    TestConnectOptions options;
    options.timeoutMs = timeoutMs;
    CTestClient client;
    return client.Test(url, options);
  });
}

TVK_API int TVK_TestConnectEx(const char* url, const TVK_CONNECT_TEST_OPTIONS* options) {
  return TvkGuard(0, [&] {
    // Only the fields inside the host's cbSize are read; the rest stay zero.
    TVK_CONNECT_TEST_OPTIONS given;
    std::memset(&given, 0, sizeof given);
    if (options != nullptr) {
      if (options->cbSize < sizeof(unsigned int)) return 0;
      std::memcpy(&given, options, options->cbSize < sizeof given ? options->cbSize : sizeof given);
    }
    TestConnectOptions test;
    test.timeoutMs = given.timeoutMs == 0 ? kDefaultTestTimeoutMs : given.timeoutMs;
    test.classicUrl = false;
    CTestClient client;
    return client.Test(url, test);
  });
}
