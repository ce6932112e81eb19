// The upgrade server's reply as the client chains it: HTTP framing, the body
// parsed as JSON for its "api" member, unscrambling, and the result JSON. The
// fuzz build compiles JsonCpp with the same sanitizers, so a fault inside it
// (or an exception it throws) shows here.
//
// The input is also taken as a bare body, a bare scrambled text and a bare
// result JSON, so each step is reached without the ones before it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "FuzzQuiet.h"
#include "upgrade/UpgradeReply.h"
#include "upgrade/UpgradeText.h"

TVK_FUZZ_QUIET_STDOUT

namespace {

constexpr unsigned kPlainSize = 1024;  // as the client's unscrambled reply buffer

void CheckRecord(const char* plainJson) {
  tag_TVK_UPGRADE_RECEIVE_INFO record;
  if (ParseUpgradeReply(plainJson, &record) &&
      (strnlen(record.urlConn, sizeof(record.urlConn)) >= sizeof(record.urlConn) ||
       strnlen(record.addTime, sizeof(record.addTime)) >= sizeof(record.addTime))) {
    std::abort();
  }
}

// Body text (zero-terminated) -> "api" -> unscrambled -> record.
void FollowBody(const char* body) {
  char api[kUpgradeApiTextSize];
  if (ExtractUpgradeApiText(body, api) != kUpgradeApiFound) return;
  if (strnlen(api, sizeof(api)) >= sizeof(api)) std::abort();
  char plain[kPlainSize];
  if (!DecodeUpgradeText(api, static_cast<unsigned>(std::strlen(api)) + 1, plain, kPlainSize)) {
    return;
  }
  if (strnlen(plain, sizeof(plain)) >= sizeof(plain)) std::abort();
  CheckRecord(plain);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  // The bytes exactly as received: no terminator, nothing past the end.
  std::string bytes(reinterpret_cast<const char*>(data), size);
  bytes.shrink_to_fit();
  UpgradeHttpReply reply;
  const int status = FindUpgradeHttpReply(bytes.data(), static_cast<int>(size), &reply);
  if (status == kUpgradeReplyComplete) {
    if (reply.nBodyOffset < 4 || reply.nBodyLength < 0 ||
        static_cast<size_t>(reply.nBodyOffset) + reply.nBodyLength > size) {
      std::abort();
    }
    const std::string body(bytes.data() + reply.nBodyOffset,
                           static_cast<size_t>(reply.nBodyLength));
    FollowBody(body.c_str());
  }
  // The whole input as a body, as a scrambled text and as a result JSON.
  const std::string text(bytes.c_str());
  FollowBody(text.c_str());
  char plain[kPlainSize];
  if (DecodeUpgradeText(text.c_str(), static_cast<unsigned>(text.size() + 1), plain, kPlainSize)) {
    if (strnlen(plain, sizeof(plain)) >= sizeof(plain)) std::abort();
    CheckRecord(plain);
  }
  CheckRecord(text.c_str());
  return 0;
}
