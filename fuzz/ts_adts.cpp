// libFuzzer target for the transport stream sender's audio check: whatever
// it takes is a run of ADTS frames, each with its sync word and a length
// that covers its header, ending exactly at the buffer's end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "FuzzQuiet.h"
#include "ts/AdtsFrames.h"

TVK_FUZZ_QUIET_STDOUT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);  // nothing past the end
  if (!IsWholeAdtsFrames(bytes.data(), size)) return 0;
  size_t at = 0;
  while (at < size) {
    if (size - at < 7 || bytes[at] != 0xFF || (bytes[at + 1] & 0xF0) != 0xF0) std::abort();
    const size_t frame = (static_cast<size_t>(bytes[at + 3] & 0x03) << 11) |
                         (static_cast<size_t>(bytes[at + 4]) << 3) | (bytes[at + 5] >> 5);
    if (frame < 7 || frame > size - at) std::abort();
    at += frame;
  }
  if (at != size) std::abort();
  return 0;
}
