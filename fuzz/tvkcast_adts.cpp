// tvkcast's ADTS reader over arbitrary file contents: frames lie inside the
// data, follow each other without gaps and cover it up to a dropped tail; read
// through a small window a few bytes at a time it must find the same frames
// and fail with the same reason.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "AdtsReader.h"
#include "support/ChunkReader.h"
#include "FuzzQuiet.h"

TVK_FUZZ_QUIET_STDOUT

using namespace tvkcast;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);  // nothing past the end
  AdtsHeader header;
  ParseAdtsHeader(bytes.data(), size, header);
  AdtsStream stream;
  std::string error;
  const bool whole = SplitAdtsFrames(bytes.data(), size, stream, error);
  tvktest::ChunkReader reader(bytes, 1 + size % 37);
  CByteWindow window;
  window.Attach(&reader, 16 + size % 64);
  CAdtsSplitter splitter;
  std::string windowError;
  if (splitter.Start(window, windowError)) {
    AdtsFrame frame{};
    size_t i = 0;
    SplitStep step;
    while ((step = splitter.NextUnit(frame, windowError)) == SplitStep::kUnit) {
      if (whole && (i >= stream.frames.size() || frame.offset != stream.frames[i].offset ||
                    frame.length != stream.frames[i].length)) {
        std::abort();
      }
      if (!std::equal(bytes.begin() + static_cast<long>(frame.offset),
                      bytes.begin() + static_cast<long>(frame.offset + frame.length),
                      window.Pointer(frame.offset))) {
        std::abort();
      }
      window.Release(frame.offset + frame.length);
      ++i;
    }
    if ((step == SplitStep::kEnd) != whole) std::abort();
    if (!whole && windowError != error) std::abort();
  }
  if (!whole) {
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
