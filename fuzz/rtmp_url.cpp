// libFuzzer target for the extended RTMP URL form (rtmp:// and rtmps://, host
// names, IPv4, [IPv6], optional ports, application instances).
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string url(reinterpret_cast<const char*>(data), size);
  RtmpConnectParams p;
  std::memset(&p, 0x55, sizeof p);
  RtmpUrlInfo info{};
  if (ParseRtmpUrlEx(url.c_str(), &p, &info)) {
    if (!Terminated(p.host) || !Terminated(p.app) || !Terminated(p.streamName) ||
        p.host[0] == '\0' || p.app[0] == '\0' || p.streamName[0] == '\0' || p.port < 1 ||
        p.port > 65535 || std::strchr(p.host, '/') != nullptr) {
      std::abort();
    }
  }
  return 0;
}
