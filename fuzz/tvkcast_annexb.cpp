// tvkcast's Annex-B reader over arbitrary file contents: the NAL units and
// access units it finds must lie inside the data, in order, and cover it; read
// through a small window a few bytes at a time it must find the same units.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "AnnexBReader.h"
#include "support/ChunkReader.h"
#include "FuzzQuiet.h"
#include "SpsParser.h"

TVK_FUZZ_QUIET_STDOUT

using namespace tvkcast;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);  // nothing past the end
  std::vector<NalUnit> nals;
  if (FindNalUnits(bytes.data(), size, nals)) {
    size_t last = 0;
    for (const NalUnit& n : nals) {
      if (n.startCode < last || n.payload <= n.startCode || n.end < n.payload || n.end > size) {
        std::abort();
      }
      last = n.payload;
    }
  }
  AnnexBStream stream;
  std::string error;
  const bool whole = SplitAccessUnits(bytes.data(), size, stream, error);
  // The same through a window: reads of 1 to 37 bytes, a buffer of 16 to 79.
  tvktest::ChunkReader reader(bytes, 1 + size % 37);
  CByteWindow window;
  window.Attach(&reader, 16 + size % 64);
  CAnnexBSplitter splitter;
  std::string windowError;
  if (splitter.Start(window, windowError)) {
    AccessUnit unit{};
    size_t i = 0;
    CAnnexBSplitter::Step step;
    while ((step = splitter.NextUnit(unit, windowError)) == CAnnexBSplitter::Step::kUnit) {
      if (!whole && i >= stream.units.size()) std::abort();
      if (whole && (i >= stream.units.size() || unit.offset != stream.units[i].offset ||
                    unit.length != stream.units[i].length ||
                    unit.keyFrame != stream.units[i].keyFrame)) {
        std::abort();
      }
      if (unit.offset < window.Base() || unit.offset + unit.length > window.End() ||
          !std::equal(bytes.begin() + static_cast<long>(unit.offset),
                      bytes.begin() + static_cast<long>(unit.offset + unit.length),
                      window.Pointer(unit.offset))) {
        std::abort();
      }
      window.Release(unit.offset + unit.length);
      ++i;
    }
    if ((step == CAnnexBSplitter::Step::kEnd) != whole) std::abort();
    if (whole && i != stream.units.size()) std::abort();
  } else if (whole) {
    std::abort();
  }
  if (!whole) {
    if (error.empty()) std::abort();
    return 0;
  }
  size_t next = 0;
  for (const AccessUnit& unit : stream.units) {
    if (unit.offset != next || unit.length == 0 || unit.offset + unit.length > size) std::abort();
    next = unit.offset + unit.length;
  }
  if (next + stream.droppedTailBytes != size) std::abort();
  if (stream.spsLength > 0) {
    if (stream.spsOffset + stream.spsLength > size) std::abort();
    SpsInfo info;
    if (ParseSps(bytes.data() + stream.spsOffset, stream.spsLength, info) &&
        (info.width <= 0 || info.height <= 0)) {
      std::abort();
    }
  }
  return 0;
}
