// tvkcast's ADTS reader over arbitrary file contents: frames lie inside the
// data, follow each other without gaps and cover it up to a dropped tail.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "AdtsReader.h"
#include "FuzzQuiet.h"

TVK_FUZZ_QUIET_STDOUT

using namespace tvkcast;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);  // nothing past the end
  AdtsHeader header;
  ParseAdtsHeader(bytes.data(), size, header);
  AdtsStream stream;
  std::string error;
  if (!SplitAdtsFrames(bytes.data(), size, stream, error)) {
    if (error.empty()) std::abort();
    return 0;
  }
  size_t next = 0;
  for (const AdtsFrame& frame : stream.frames) {
    if (frame.offset != next || frame.length < 7 || frame.offset + frame.length > size) {
      std::abort();
    }
    next = frame.offset + frame.length;
  }
  if (next + stream.droppedTailBytes != size) std::abort();
  return 0;
}
