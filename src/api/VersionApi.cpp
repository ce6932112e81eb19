// What the host can ask about the library it loaded: its version and features.
#include "tavik.h"

#include "api/BuildFeatures.h"

TVK_API int TVK_GetVersion(int* major, int* minor, int* patch) {
  if (major == nullptr || minor == nullptr || patch == nullptr) {
    return 0;
  }
  *major = TAVIK_VERSION_MAJOR;
  *minor = TAVIK_VERSION_MINOR;
  *patch = TAVIK_VERSION_PATCH;
  return 1;
}

TVK_API int TVK_GetFeatures(unsigned int* features) {
  if (features == nullptr) {
    return 0;
  }
  *features = TvkBuildFeatures();
  return 1;
}
