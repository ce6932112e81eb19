// Which optional parts this build of the library has.
#include "api/BuildFeatures.h"

#include "tavik.h"
#include "srt/SrtLinkSet.h"
#include "tls/TlsTransport.h"

unsigned int TvkBuildFeatures() {
  unsigned int features = 0;
  if (CTlsTransport::IsAvailable()) {
    features |= TVK_FEATURE_TLS;
  }
  if (CSrtLinkSet::IsAvailable()) {
    features |= TVK_FEATURE_SRT;
  }
  return features;
}
