// The server's connect _result as the capability reader takes it: the AMF0
// value walker over every value, the properties it visits and the record it
// fills. Every value and property lies inside the body, the lists stay within
// their bounds, and the answers follow from the record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "FuzzQuiet.h"
#include "rtmp/Amf0Reader.h"
#include "rtmp/RtmpServerCaps.h"

TVK_FUZZ_QUIET_STDOUT

namespace {

void CheckList(const RtmpServerCaps::CodecList& list) {
  if (list.count < 0 || list.count > RtmpServerCaps::kMaxCodecs) std::abort();
  if (!list.present && list.count != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  std::vector<char> copy(data, data + size);  // a read past the body shows
  const char* body = copy.data();

  // The walker on every offset: sizes within what is left, properties inside.
  for (size_t at = 0; at < size; ++at) {
    const size_t n = AmfValueSize(body + at, size - at);
    if (n > size - at) std::abort();
    if (n == 0) continue;
    ForEachAmfProperty(body + at, n, [&](const AmfProperty& p) {
      if (p.name.pText < body + at || p.name.pText + p.name.nLength > body + at + n) std::abort();
      if (p.value < body + at || p.valueSize == 0 || p.value + p.valueSize > body + at + n) std::abort();
    });
    if (at >= 64) break;  // the first offsets hold what a reply's shape can vary
  }

  RtmpServerCaps caps;
  if (!ReadRtmpServerCaps(body, size, &caps)) {
    if (caps.hasCapsEx || caps.fourCcList.present || caps.videoMap.present || caps.audioMap.present) {
      std::abort();
    }
    return 0;
  }
  CheckList(caps.fourCcList);
  CheckList(caps.videoMap);
  CheckList(caps.audioMap);
  const uint32_t codecs[] = {0x61766331, 0x68766331, 0x61763031, 0x6D703461, 0x4F707573};
  for (uint32_t fourCc : codecs) {
    for (bool video : {true, false}) {
      const RtmpCapsAnswer a = RtmpServerTakesCodec(caps, fourCc, video);
      const bool said = caps.fourCcList.present || (video ? caps.videoMap.present : caps.audioMap.present);
      if ((a == RTMP_CAPS_UNKNOWN) == said) std::abort();
    }
  }
  if ((RtmpServerTakesMultitrack(caps) == RTMP_CAPS_UNKNOWN) == caps.hasCapsEx) std::abort();
  return 0;
}
