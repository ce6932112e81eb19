// libFuzzer target for the transport stream destination text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzQuiet.h"
#include "ts/DestinationText.h"

TVK_FUZZ_QUIET_STDOUT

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
