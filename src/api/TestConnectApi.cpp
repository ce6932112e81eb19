// The connection test export.
#include "api/ApiGuard.h"
#include "net/TestClient.h"
#include "tavik.h"

TVK_API int TVK_TestConnect(const char* url, unsigned long timeoutMs) {
  return TvkGuard(0, [&] {
    CTestClient client;
    return client.Test(url, timeoutMs);
  });
}
