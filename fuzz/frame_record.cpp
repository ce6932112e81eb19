// libFuzzer target for the frame record the write calls take from the host:
// whatever length up to the bytes there are it is told, nothing beyond it is
// read, and a record is taken exactly when it holds the fields asked for.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "FuzzQuiet.h"
#include "common/FrameRecord.h"

TVK_FUZZ_QUIET_STDOUT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const size_t needs[] = {0, kFrameRecordKeyFrame, kFrameRecordPts, kFrameRecordDts};
  const int lengths[] = {-1, 0, static_cast<int>(size / 2), static_cast<int>(size)};
  for (size_t need : needs) {
    for (int length : lengths) {
      TVK_FRAME_INFO record;
      const bool taken = ReadFrameRecord(data, length, need, &record);
      if (taken != (need == 0 || (length >= 0 && static_cast<size_t>(length) >= need))) {
        std::abort();
      }
      if (taken && std::memcmp(&record, data, need) != 0) std::abort();
    }
    TVK_FRAME_INFO none;
    if (!ReadFrameRecord(nullptr, 0, need, &none) || none.pts != 0 || none.keyFrame != 0) {
      std::abort();
    }
  }
  return 0;
}
