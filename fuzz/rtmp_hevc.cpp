// The host's HEVC access units as the RTMP client and the TS sender read
// them: the SPS parser, the parameter-set record with its change detection
// and the HEVCDecoderConfigurationRecord, and the HEVC packer. The record
// holds exactly what its header counts and fits its room; every packed unit
// lies inside the input behind its length; the frame prefix is one of the
// two forms; a key frame is one with an IRAP unit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "FuzzQuiet.h"
#include "rtmp/RtmpHevcPacker.h"
#include "video/AnnexBScanner.h"
#include "video/HevcParameterSets.h"

TVK_FUZZ_QUIET_STDOUT

namespace {

uint32_t Be(const uint8_t* p, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = v << 8 | p[i];
  return v;
}

// Walks the record's arrays; aborts unless they end exactly at its end.
void CheckRecord(const uint8_t* r, size_t n) {
  if (n < CHevcParameterSets::kRecordHeaderSize || r[0] != 1 || (r[21] & 3) != 3) std::abort();
  size_t at = CHevcParameterSets::kRecordHeaderSize;
  for (int a = 0; a < r[22]; ++a) {
    if (at + 3 > n) std::abort();
    const size_t count = Be(r + at + 1, 2);
    at += 3;
    for (size_t i = 0; i < count; ++i) {
      if (at + 2 > n) std::abort();
      at += 2 + Be(r + at, 2);
    }
  }
  if (at != n) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);  // nothing past the end
  const uint8_t* begin = bytes.data();

  // The SPS parser on the input as one unit, and on every unit of it.
  HevcSpsInfo sps;
  if (ParseHevcSps(begin, size, &sps) && (sps.width == 0 || sps.height == 0)) std::abort();
  CHevcParameterSets sets;
  sets.BeginAccessUnit();
  CAnnexBScanner scanner(begin, size);
  const uint8_t* nal;
  size_t n;
  bool irap = false;
  size_t units = 0;
  while (scanner.Next(&nal, &n)) {
    sets.Add(nal, n);
    irap = irap || HevcIsIrap(HevcNalTypeOf(nal[0]));
    units += HevcNalTypeOf(nal[0]) != HEVC_NAL_AUD;
  }
  sets.EndAccessUnit();
  uint8_t record[4 * CHevcParameterSets::kMaxUnitsPerKind * CHevcParameterSets::kMaxUnitSize + 64];
  const size_t recordLength = sets.BuildDecoderConfigurationRecord(record, sizeof record);
  if (sets.IsComplete() != (recordLength > 0)) std::abort();
  if (recordLength > 0) CheckRecord(record, recordLength);

  CRtmpHevcPacker packer;
  packer.TakeConfiguration(begin, size);
  char header[kRtmpVideoSequenceHeaderMaxSize];
  const size_t headerLength = packer.BuildSequenceHeader(header, sizeof header);
  if (headerLength > 0) {
    if (static_cast<uint8_t>(header[0]) != 0x90) std::abort();
    CheckRecord(reinterpret_cast<const uint8_t*>(header) + kRtmpExHeaderSize,
                headerLength - kRtmpExHeaderSize);
  }
  RtmpBodyParts parts;
  RtmpFrameFacts facts;
  const int32_t composition = static_cast<int32_t>(size % 7) - 3;
  const bool packed = packer.PackFrame(begin, size, (size & 1) != 0, composition, &parts, &facts);
  if (packed != (units > 0)) std::abort();
  if (packed) {
    if (facts.keyFrame != irap || packer.IsKeyFrame(begin, size, false) != irap) std::abort();
    const size_t prefix = composition != 0 ? 8 : 5;
    if (parts.empty() || parts[0].nLength != prefix || parts.size() != 1 + 2 * units) std::abort();
    for (size_t i = 1; i + 1 < parts.size(); i += 2) {
      const uint32_t length = Be(reinterpret_cast<const uint8_t*>(parts[i].pData), 4);
      if (parts[i].nLength != 4 || length != parts[i + 1].nLength) std::abort();
      const uint8_t* unit = reinterpret_cast<const uint8_t*>(parts[i + 1].pData);
      if (unit < begin || unit + parts[i + 1].nLength > begin + size) std::abort();
    }
  }
  return 0;
}
