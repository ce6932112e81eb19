// Process-wide routing of the library's debug texts to the host.
#include "tavik.h"

#include "api/ApiGuard.h"
#include "common/DebugText.h"

TVK_API int TVK_SetLogCallback(TVK_LOG_CALLBACK callback, void* user) {
  return TvkGuard(0, [&] {
    TvkSetDebugCallback(callback, user);
    return 1;
  });
}
