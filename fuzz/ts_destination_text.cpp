// libFuzzer target for the transport stream destination text.
//   clang++ -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -Isrc \
//     fuzz/ts_destination_text.cpp src/ts/DestinationText.cpp -o build/fuzz_ts_destination_text
//   build/fuzz_ts_destination_text -max_len=2048 -max_total_time=60
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ts/DestinationText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<TSDestinationEntry> entries;
  // The bytes as they are (no terminator inside the length needed)...
  int n = ParseTSDestinations(reinterpret_cast<const char*>(data), size, entries);
  // ...and as a zero-terminated text, which is refused above 1023 characters.
  std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<TSDestinationEntry> fromText;
  int m = ParseTSDestinationText(text.c_str(), fromText);
  if (n != static_cast<int>(entries.size()) || m != static_cast<int>(fromText.size())) {
    std::abort();
  }
  if (strlen(text.c_str()) > kTSDestinationTextMax && m != 0) {
    std::abort();
  }
  for (const TSDestinationEntry& e : entries) {
    if (strnlen(e.szHost, sizeof(e.szHost)) >= sizeof(e.szHost)) {
      std::abort();
    }
  }
  return 0;
}
