// tvkcast's Annex-B reader over arbitrary file contents: the NAL units and
// access units it finds must lie inside the data, in order, and cover it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "AnnexBReader.h"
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
  if (!SplitAccessUnits(bytes.data(), size, stream, error)) {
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
