// The WHIP endpoint's reply bytes: read open and closed, the body found lies
// inside the bytes, the limits hold, and the Location resolves to an absolute
// URL on the endpoint or as given.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "FuzzQuiet.h"
#include "webrtc/WhipReply.h"

TVK_FUZZ_QUIET_STDOUT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const char endpoint[] = "http://127.0.0.1:8080/whip/endpoint?x=1";
  for (bool closed : {false, true}) {
    WhipReply reply;
    std::string error;
    const WhipReplyRead read = ReadWhipReply(bytes.data(), size, closed, endpoint, reply, error);
    if ((read == WhipReplyRead::kMalformed) == error.empty()) std::abort();
    if (read == WhipReplyRead::kComplete &&
        (reply.bodyOffset + reply.bodyLength > size || reply.status < 100 || reply.status > 999)) {
      std::abort();
    }
    if (reply.iceServers.size() > kWhipMaxIceServers) std::abort();
  }
  const std::string resolved = ResolveWhipLocation(endpoint, bytes);
  if (resolved.empty()) std::abort();
  return 0;
}
