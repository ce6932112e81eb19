// The colour information readers over host bytes: an HEVC access unit (SPS
// VUI, mastering display and content light SEI) and an AV1 temporal unit
// (sequence header, HDR metadata OBUs), each unit also read on its own. What
// they find stays within the fields' ranges, and its colorInfo body always
// fits the room the RTMP side gives it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "FuzzQuiet.h"
#include "rtmp/RtmpColorInfo.h"
#include "video/Av1ColorInfo.h"
#include "video/HevcColorInfo.h"

TVK_FUZZ_QUIET_STDOUT

namespace {

void Check(const VideoColorInfo& c) {
  if (c.bitDepth != 0 && (c.bitDepth < 8 || c.bitDepth > 16)) std::abort();
  if (c.hasContentLight && (c.contentLight.maxCll > 0xFFFF || c.contentLight.maxFall > 0xFFFF)) {
    std::abort();
  }
  if (c.hasMasteringDisplay) {
    const VideoMasteringDisplay& d = c.masteringDisplay;
    for (double v : {d.redX, d.redY, d.greenX, d.greenY, d.blueX, d.blueY, d.whitePointX, d.whitePointY}) {
      if (!(v >= 0 && v <= 1.3108)) std::abort();  // 65535 steps of 0.00002
    }
    if (!(d.maxLuminance >= 0) || !(d.minLuminance >= 0)) std::abort();
  }
  char body[kRtmpColorInfoMaxSize];
  if (BuildRtmpColorInfoBody(c, 0x68766331, 255, body, sizeof body) == 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  const std::vector<uint8_t> bytes(data, data + size);  // nothing past the end
  const uint8_t* p = bytes.data();
  VideoColorInfo hevc;
  ReadHevcAccessUnitColor(p, size, &hevc);
  Check(hevc);
  VideoColorInfo unit;
  ReadHevcSpsColor(p, size, &unit);
  ReadHevcSeiColor(p, size, &unit);
  Check(unit);
  VideoColorInfo av1;
  ReadAv1TemporalUnitColor(p, size, &av1);
  Check(av1);
  VideoColorInfo obu;
  ReadAv1SequenceColor(p, size, &obu);
  ReadAv1MetadataColor(p, size, &obu);
  Check(obu);
  return 0;
}
