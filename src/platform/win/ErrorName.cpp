// Error names as Windows names them.
#include "platform/ErrorName.h"

const char* TvkErrorName(int code) {
  for (std::size_t i = 0; i < kTvkErrorNameCount; ++i) {
    if (kTvkErrorNames[i].code == code) return kTvkErrorNames[i].windows;
  }
  return nullptr;
}
