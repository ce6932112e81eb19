// libFuzzer target for the transport stream destination text, in both
// readings: the classic create's and the extended create's (srt:// included).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzQuiet.h"
#include "ts/DestinationText.h"

TVK_FUZZ_QUIET_STDOUT

namespace {

// Reads the same bytes twice, once by length and once as a zero-terminated string. Each returned
// count must match its vector's size, and every entry must have a host terminated inside its
// buffer and a nonzero port.
void CheckClassic(const uint8_t* data, size_t size) {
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
  // strlen stops at the first zero byte, so the text is measured only up to it. For 2000 input
  // bytes beginning "a\0", the length is 1 and no entries are required to be refused.
  if (strlen(text.c_str()) > kTSDestinationTextMax && m != 0) {
    std::abort();
  }
  for (const TSDestinationEntry& e : entries) {
    if (strnlen(e.szHost, sizeof(e.szHost)) >= sizeof(e.szHost) || e.port == 0) {
      std::abort();
    }
  }
}

// On success, at least one destination must come back with no error code. Each one must be UDP or
// SRT with a nonzero port.
void CheckExtended(const uint8_t* data, size_t size) {
  std::vector<TSDestination> destinations;
  TSDestinationError error;
  const bool ok = ParseTSDestinationList(reinterpret_cast<const char*>(data), size, SrtLinkConfig(),
                                         destinations, error);
  if (ok) {
    if (destinations.empty() || error.code != TSDestinationError::kNone) std::abort();
    for (const TSDestination& d : destinations) {
      if (d.port == 0 || (d.kind != TSDestination::kUdp && d.kind != TSDestination::kSrt)) {
        std::abort();
      }
      // An SRT destination's settings must pass Check() and carry the entry's own port.
      if (d.kind == TSDestination::kSrt && (d.srt.Check() != nullptr || d.srt.port != d.port)) {
        std::abort();
      }
    }
    return;
  }
  // The entry count is semicolons plus one, so "a;b;c" gives 3 and error.entry may be anywhere
  // from 0 to 3.
  const size_t entries = static_cast<size_t>(std::count(data, data + size, ';')) + 1;
  // A refusal returns no destinations and a code from kUnreadable to kOption. Its text must be
  // non-empty and under 192 characters.
  if (!destinations.empty() || error.code < TSDestinationError::kUnreadable ||
      error.code > TSDestinationError::kOption || error.text.empty() || error.text.size() >= 192 ||
      error.entry < 0 || static_cast<size_t>(error.entry) > entries) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CheckClassic(data, size);
  CheckExtended(data, size);
  return 0;
}
