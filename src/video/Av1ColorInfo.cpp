/*
 * Fills a VideoColorInfo from AV1 OBUs: the sequence header's colour configuration comes through
 * ParseAv1SequenceHeader, and the two HDR metadata types are read from their fixed big-endian
 * layouts. ReadAv1TemporalUnitColor walks a temporal unit with CAv1ObuReader and hands each
 * sequence header or metadata payload to the matching reader, so later OBUs overwrite what earlier
 * ones set in the same info.
 */
#include "video/Av1ColorInfo.h"

#include <cmath>

#include "video/Av1Obu.h"

namespace {

constexpr uint32_t kMetadataHdrCll = 1;
constexpr uint32_t kMetadataHdrMdcv = 2;

// Big-endian over n bytes, with n 2 or 4 here so the value fits 32 bits: 03 E8 gives 1000.
uint32_t ReadBE(const uint8_t* p, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = v << 8 | p[i];
  return v;
}

// 0.16 fixed-point chromaticities, given to four decimals.
double Chromaticity(uint32_t v) { return std::round(v * 10000.0 / 65536.0) / 10000.0; }

}  // namespace

bool ReadAv1SequenceColor(const uint8_t* payload, size_t length, VideoColorInfo* info) {
  Av1SequenceInfo s;
  if (!ParseAv1SequenceHeader(payload, length, &s)) return false;
  // A sequence header always codes its range, so hasRange is set; the colour description fields
  // keep their old values when the header has none.
  info->bitDepth = s.bitDepth;
  info->hasRange = true;
  info->fullRange = s.fullRange;
  if (s.hasColorDescription) {
    info->hasColorDescription = true;
    info->colorPrimaries = s.colorPrimaries;
    info->transferCharacteristics = s.transferCharacteristics;
    info->matrixCoefficients = s.matrixCoefficients;
  }
  return true;
}

bool ReadAv1MetadataColor(const uint8_t* payload, size_t length, VideoColorInfo* info) {
  uint32_t type;
  size_t n;
  if (payload == nullptr || !ReadLeb128(payload, length, &type, &n)) return false;
  const uint8_t* p = payload + n;
  // ReadLeb128 succeeded, so n is at most length and left cannot wrap.
  const size_t left = length - n;
  if (type == kMetadataHdrCll && left >= 4) {
    info->contentLight.maxCll = ReadBE(p, 2);
    info->contentLight.maxFall = ReadBE(p + 2, 2);
    info->hasContentLight = true;
    return true;
  }
  if (type == kMetadataHdrMdcv && left >= 24) {
    // Primaries red, green, blue, then the white point; luminances in 24.8
    // (maximum) and 18.14 (minimum) fixed point.
    VideoMasteringDisplay& d = info->masteringDisplay;
    d.redX = Chromaticity(ReadBE(p, 2));
    d.redY = Chromaticity(ReadBE(p + 2, 2));
    d.greenX = Chromaticity(ReadBE(p + 4, 2));
    d.greenY = Chromaticity(ReadBE(p + 6, 2));
    d.blueX = Chromaticity(ReadBE(p + 8, 2));
    d.blueY = Chromaticity(ReadBE(p + 10, 2));
    d.whitePointX = Chromaticity(ReadBE(p + 12, 2));
    d.whitePointY = Chromaticity(ReadBE(p + 14, 2));
    // Worked values: a maximum of 256000 gives 256000 / 256 = 1000 cd/m2; a minimum of 16384 gives
    // 1.0 cd/m2.
    d.maxLuminance = ReadBE(p + 16, 4) / 256.0;
    d.minLuminance = ReadBE(p + 20, 4) / 16384.0;
    info->hasMasteringDisplay = true;
    return true;
  }
  return false;
}

bool ReadAv1TemporalUnitColor(const uint8_t* data, size_t length, VideoColorInfo* info) {
  CAv1ObuReader reader(data, length);
  Av1Obu obu;
  bool any = false;
  while (reader.Next(&obu) == CAv1ObuReader::OBU_OK) {
    if (obu.type == AV1_OBU_SEQUENCE_HEADER) {
      // The call stands before || any, so every OBU is still read after an earlier one gave
      // something.
      any = ReadAv1SequenceColor(obu.payload, obu.payloadSize, info) || any;
    } else if (obu.type == AV1_OBU_METADATA) {
      any = ReadAv1MetadataColor(obu.payload, obu.payloadSize, info) || any;
    }
  }
  return any;
}
