// libFuzzer target for the upgrade server's reply: HTTP framing, the "api"
// member, unscrambling and the result JSON, as the client chains them.
//   clang++ -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -Isrc -Iinclude \
//     -I/usr/include/jsoncpp fuzz/upgrade_reply.cpp src/upgrade/UpgradeReply.cpp \
//     src/upgrade/UpgradeText.cpp src/codec/Hex.cpp src/platform/*.cpp src/platform/posix/*.cpp \
//     -ljsoncpp -o build/fuzz_upgrade_reply
//   build/fuzz_upgrade_reply -max_len=4096 -max_total_time=60
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "upgrade/UpgradeReply.h"
#include "upgrade/UpgradeText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The bytes exactly as received: no terminator, nothing past the end.
  std::string bytes(reinterpret_cast<const char*>(data), size);
  bytes.shrink_to_fit();
  UpgradeHttpReply reply;
  const int status = FindUpgradeHttpReply(bytes.data(), static_cast<int>(size), &reply);
  if (status == kUpgradeReplyComplete &&
      (reply.nBodyOffset < 4 || reply.nBodyLength < 0 ||
       static_cast<size_t>(reply.nBodyOffset) + reply.nBodyLength > size)) {
    std::abort();
  }
  // The whole input also as a body, as a reply text and as plain JSON.
  const std::string text(bytes.c_str());
  char api[kUpgradeApiTextSize];
  if (ExtractUpgradeApiText(text.c_str(), api) == kUpgradeApiFound &&
      std::strlen(api) >= sizeof(api)) {
    std::abort();
  }
  char plain[1024];
  if (DecodeUpgradeText(text.c_str(), static_cast<unsigned>(text.size() + 1), plain,
                        sizeof(plain)) &&
      std::strlen(plain) >= sizeof(plain)) {
    std::abort();
  }
  tag_TVK_UPGRADE_RECEIVE_INFO record;
  if (ParseUpgradeReply(text.c_str(), &record) &&
      (strnlen(record.urlConn, sizeof(record.urlConn)) >= sizeof(record.urlConn) ||
       strnlen(record.addTime, sizeof(record.addTime)) >= sizeof(record.addTime))) {
    std::abort();
  }
  return 0;
}
