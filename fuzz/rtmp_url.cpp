// libFuzzer target for both RTMP URL forms: the extended one (rtmp:// and
// rtmps://, host names, IPv4, [IPv6], optional ports, application instances)
// and the classic one (a port always).
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "FuzzQuiet.h"
#include "rtmp/RtmpUrl.h"

TVK_FUZZ_QUIET_STDOUT

namespace {

bool Terminated(const char* field) {
  return strnlen(field, kRtmpTextSize) < static_cast<size_t>(kRtmpTextSize);
}

// Compared without regard to case.
bool HasPrefix(const std::string& text, const char* prefix) {
  const size_t n = std::strlen(prefix);
  if (text.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string url(reinterpret_cast<const char*>(data), size);
  RtmpConnectParams p;
  std::memset(&p, 0x55, sizeof p);
  RtmpUrlInfo info{};
  RtmpUrlFault fault{0, nullptr};
  if (ParseRtmpUrlEx(url.c_str(), &p, &info, &fault)) {
    if (!Terminated(p.host) || !Terminated(p.app) || !Terminated(p.streamName) ||
        p.host[0] == '\0' || p.app[0] == '\0' || p.streamName[0] == '\0' || p.port < 1 ||
        p.port > 65535 || std::strchr(p.host, '/') != nullptr) {
      std::abort();
    }
  } else if (fault.text == nullptr) {
    std::abort();  // every refusal says why
  }
  // The classic form: rtmp:// or rtmps:// only, a port of 1-65535 always.
  std::memset(&p, 0x55, sizeof p);
  fault = RtmpUrlFault{0, nullptr};
  if (ParseRtmpUrl(url.c_str(), &p, &fault)) {
    if (!Terminated(p.host) || !Terminated(p.app) || !Terminated(p.streamName) ||
        p.host[0] == '\0' || p.port < 1 || p.port > 65535 ||
        (!HasPrefix(url, "rtmp://") && !HasPrefix(url, "rtmps://"))) {
      std::abort();
    }
  } else if (fault.text == nullptr) {
    std::abort();
  }
  return 0;
}
