// libFuzzer target for telling key frames from the H.264 access unit a host
// hands the transport stream sender.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "FuzzQuiet.h"
#include "ts/H264KeyFrame.h"

TVK_FUZZ_QUIET_STDOUT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size copy, so a read past the length is caught.
  std::vector<unsigned char> unit(data, data + size);
  const bool key = H264StartsWithIdrSlice(unit.data(), unit.size());
  // A longer unit with the same beginning keeps its answer once the first
  // slice has been found inside the shorter one.
  if (key) {
    unit.push_back(0x41);
    if (!H264StartsWithIdrSlice(unit.data(), unit.size())) std::abort();
  }
  return 0;
}
