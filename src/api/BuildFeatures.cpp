// Which optional parts this build of the library has.
#include "api/BuildFeatures.h"

#include "tavik.h"
#include "tls/TlsTransport.h"

unsigned int TvkBuildFeatures() {
  unsigned int features = 0;
  if (CTlsTransport::IsAvailable()) {
    features |= TVK_FEATURE_TLS;
  }
  return features;
}
