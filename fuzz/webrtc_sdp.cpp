// An SDP answer from the WHIP server: whatever it holds, what is read stays
// within the limits and every candidate and fingerprint kept is well formed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "FuzzQuiet.h"
#include "webrtc/SdpAnswer.h"

TVK_FUZZ_QUIET_STDOUT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  SdpAnswer answer;
  std::string error;
  const bool ok = ReadSdpAnswer(text.data(), text.size(), answer, error);
  if (ok != error.empty()) std::abort();
  if (answer.media.size() > kSdpMaxMedia || answer.candidates.size() > kSdpMaxCandidates) {
    std::abort();
  }
  for (const SdpMedia& m : answer.media) {
    if (m.codecs.size() > kSdpMaxCodecsPerMedia || m.rejected != (m.port == 0)) std::abort();
    for (const SdpCodec& c : m.codecs) {
      if (c.payloadType > 127 || FindSdpCodec(m, c.payloadType) == nullptr) std::abort();
    }
  }
  for (const SdpCandidate& c : answer.candidates) {
    if ((c.family != 4 && c.family != 6) || c.port == 0 || c.address.empty()) std::abort();
  }
  if (!answer.fingerprint.empty() && answer.fingerprint.size() != 20 &&
      answer.fingerprint.size() != 32 && answer.fingerprint.size() != 48 &&
      answer.fingerprint.size() != 64) {
    std::abort();
  }
  return 0;
}
