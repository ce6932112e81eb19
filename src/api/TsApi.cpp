// Transport stream sending: thin forwarders to CTSSender.
#include "api/ApiGuard.h"
#include "tavik.h"
#include "ts/TSSender.h"

void* TVK_CreateTSSender(const char* destinations, int hasAudio) {
  return TvkCreateHandle<CTSSender>(
      [&](CTSSender& sender) { return sender.Init(destinations, hasAudio) != 0; });
}

void TVK_DestroyTSSender(void* handle) {
  TvkDestroyHandle<CTSSender>(handle, [](CTSSender& sender) { sender.Uninit(); });
}

int TVK_WriteTSData(void* handle, int isVideo, const unsigned char* data, int length,
                    const unsigned char* frameInfo, int /*frameInfoLength*/) {
  return TvkWithHandle<CTSSender>(handle, 0, [&](CTSSender& sender) {
    return sender.WriteData(isVideo, data, length, frameInfo);
  });
}
