// Upgrade check: thin forwarders to CUpgradeClient.
#include "api/ApiGuard.h"
#include "tavik.h"
#include "upgrade/UpgradeClient.h"

void* TVK_CreateUpgradeClient(const char* url, unsigned long /*reserved*/,
                              void (*callback)(TVK_EVENT, void*), void* userData) {
  // The client is kept only when Open returns nonzero; otherwise it is deleted and null is
  // returned.
  return TvkCreateHandle<CUpgradeClient>(
      [&](CUpgradeClient& client) { return client.Open(url, callback, userData) != 0; });
}

void TVK_DestroyUpgradeClient(void* handle) {
  // Shutdown runs before deletion; a null handle is ignored.
  TvkDestroyHandle<CUpgradeClient>(handle, [](CUpgradeClient& client) { client.Shutdown(); });
}

int TVK_SendUpgradeData(void* handle, tag_TVK_UPGRADE_SEND_INFO* const info,
                        void (*onReceive)(tag_TVK_UPGRADE_RECEIVE_INFO* const, void*),
                        void* userData) {
  // Gives 0 for a null handle or a throw; otherwise SendRequestText's own result.
  return TvkWithHandle<CUpgradeClient>(handle, 0, [&](CUpgradeClient& client) {
    return client.SendRequestText(info, onReceive, userData);
  });
}
