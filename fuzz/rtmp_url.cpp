// libFuzzer target for the extended RTMP URL form.
//   clang++ -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -Isrc \
//     fuzz/rtmp_url.cpp src/rtmp/RtmpUrl.cpp -o build/fuzz_rtmp_url
//   build/fuzz_rtmp_url -max_len=1024 -max_total_time=60
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "rtmp/RtmpUrl.h"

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
