// Which optional parts this build of the library has.
#include "api/BuildFeatures.h"

#include "tavik.h"
#include "srt/SrtLinkSet.h"
#include "tls/TlsTransport.h"

unsigned int TvkBuildFeatures() {
  // HEVC and AV1 over Enhanced RTMP are part of every build.
  unsigned int features = TVK_FEATURE_ENHANCED_RTMP;
  if (CTlsTransport::IsAvailable()) {
    features |= TVK_FEATURE_TLS;
  }
  if (CSrtLinkSet::IsAvailable()) {
    features |= TVK_FEATURE_SRT;
  }
  return features;
}
