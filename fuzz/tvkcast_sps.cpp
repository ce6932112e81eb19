// tvkcast's SPS reader on arbitrary NAL units: emulation prevention removal,
// exp-Golomb fields, scaling lists, cropping and the VUI frame rate.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "FuzzQuiet.h"
#include "SpsParser.h"

TVK_FUZZ_QUIET_STDOUT

using namespace tvkcast;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // As an SPS whatever its first byte says, and as it is.
  std::vector<uint8_t> nal(data, data + size);
  SpsInfo info;
  if (ParseSps(nal.data(), nal.size(), info) && (info.width <= 0 || info.height <= 0)) std::abort();
  if (!nal.empty()) {
    nal[0] = static_cast<uint8_t>((nal[0] & 0xE0) | 7);
    if (ParseSps(nal.data(), nal.size(), info) && (info.width <= 0 || info.height <= 0)) {
      std::abort();
    }
  }
  const std::vector<uint8_t> rbsp = NalToRbsp(nal.data(), nal.size());
  if (rbsp.size() > nal.size()) std::abort();
  return 0;
}
