// The host's H.264 access units as the RTMP client reads them: the Annex-B
// scanner, the parameter-set capture and the AVC packer. Every unit lies
// inside the input, never starts a start code or ends in a zero byte; the
// packed body is the tag prefix followed by each unit behind its length, and
// the sequence header fits its room.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "FuzzQuiet.h"
#include "video/AnnexBScanner.h"
#include "rtmp/RtmpAvcPacker.h"

TVK_FUZZ_QUIET_STDOUT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);  // nothing past the end
  const uint8_t* begin = bytes.data();
  CAnnexBScanner scanner(begin, size);
  const uint8_t* nal;
  size_t n;
  size_t units = 0, payload = 0, lastEnd = 0;
  while (scanner.Next(&nal, &n)) {
    const size_t at = static_cast<size_t>(nal - begin);
    if (n == 0 || at < lastEnd + 3 || at + n > size || nal[n - 1] == 0) std::abort();
    if (begin[at - 1] != 1 || begin[at - 2] != 0 || begin[at - 3] != 0) std::abort();
    lastEnd = at + n;
    ++units;
    if ((nal[0] & 0x1F) != AVC_NAL_AUD) payload += 4 + n;
  }

  // A buffer that begins with a start code begins with zeros up to its first
  // 00 00 01, and holds a unit exactly when the scanner finds one.
  if (CAnnexBScanner::BeginsWithUnit(begin, size) !=
      (CAnnexBScanner::BeginsWithStartCode(begin, size) && units > 0)) {
    std::abort();
  }
  if (CAnnexBScanner::BeginsWithStartCode(begin, size)) {
    const size_t end = CAnnexBScanner::FindStartCodeEnd(begin, size, 0);
    if (end == CAnnexBScanner::kNone || end < 3) std::abort();
    for (size_t i = 0; i + 1 < end; ++i) {
      if (begin[i] != 0) std::abort();
    }
  }

  CRtmpAvcPacker packer;
  packer.TakeConfiguration(begin, size);
  char header[kRtmpVideoSequenceHeaderMaxSize];
  const size_t headerLength = packer.BuildSequenceHeader(header, sizeof header);
  if (packer.HasConfiguration() != (headerLength > 0)) std::abort();
  RtmpBodyParts parts;
  const bool packed = packer.PackFrame(begin, size, (size & 1) != 0, static_cast<int32_t>(size),
                                       &parts);
  if (packed != (payload > 0)) std::abort();
  if (packed) {
    size_t total = 0;
    for (const RtmpBodyPart& p : parts) total += p.nLength;
    if (total != kRtmpAvcFramePrefixSize + payload || parts.size() % 2 != 1) std::abort();
    for (size_t i = 1; i + 1 < parts.size(); i += 2) {
      uint32_t length = 0;
      for (int k = 0; k < 4; ++k) length = length << 8 | static_cast<uint8_t>(parts[i].pData[k]);
      if (parts[i].nLength != 4 || length != parts[i + 1].nLength) std::abort();
      const uint8_t* unit = reinterpret_cast<const uint8_t*>(parts[i + 1].pData);
      if (unit < begin || unit + parts[i + 1].nLength > begin + size) std::abort();
    }
  }
  (void)units;
  return 0;
}
