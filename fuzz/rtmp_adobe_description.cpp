// The description text of an _error, as the client reads it for Adobe and
// llnw authentication: the reason markers, the salt, challenge and opaque
// values (cut to their buffers) and the response computed from them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "FuzzQuiet.h"
#include "rtmp/RtmpConnectParams.h"
#include "rtmp/RtmpResponse.h"

TVK_FUZZ_QUIET_STDOUT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  std::vector<char> copy(data, data + size);  // no terminator, nothing past the end
  const char* text = copy.data();
  const int n = static_cast<int>(size);
  for (const char* marker : {"authmod=adobe", "code=403 need auth", "?reason=needauth",
                             "?reason=authfailed", "?reason=nosuchuser", "authmod=llnw"}) {
    RtmpTextContains(text, n, marker);
  }
  char salt[kRtmpTextSize];
  char challenge[kRtmpTextSize];
  char opaque[kRtmpTextSize];
  ExtractAuthValue(text, n, "salt=", salt, sizeof salt);
  ExtractAuthValue(text, n, "challenge=", challenge, sizeof challenge);
  ExtractAuthValue(text, n, "opaque=", opaque, sizeof opaque);
  for (const char* value : {salt, challenge, opaque}) {
    if (strnlen(value, kRtmpTextSize) >= static_cast<size_t>(kRtmpTextSize)) std::abort();
  }
  char tiny[2];
  ExtractAuthValue(text, n, "salt=", tiny, sizeof tiny);
  if (tiny[1] != '\0' && tiny[0] != '\0') std::abort();
  const char* second = RtmpTextContains(text, n, "opaque=") ? opaque : challenge;
  char clientChallenge[16];
  EncodeClientChallenge(static_cast<unsigned>(size) * 2654435761u, clientChallenge);
  char response[32];
  ComputeAdobeResponse("user", "password", salt, second, clientChallenge, response);
  if (std::strlen(response) != 24) std::abort();
  return 0;
}
