/*
 * Reads the HEVC SPS fields a publisher needs and keeps the newest VPS, SPS and PPS units of a
 * stream so it can build an HEVCDecoderConfigurationRecord. ParseHevcSps runs CopyRbsp on the
 * bytes after the 2-byte header, putting the result in a fixed stack buffer, and walks that buffer
 * with CBitReader; ReadProfileTierLevel takes the general profile and skips the sub-layer part.
 * CHevcParameterSets collects each access unit's parameter sets into pending lists between
 * BeginAccessUnit and EndAccessUnit. End copies every changed kind into the stored lists and
 * parses the first SPS into m_sps. BuildDecoderConfigurationRecord then writes the stored lists
 * behind a 23-byte header built from m_sps.
 */
#include "video/HevcParameterSets.h"

#include <cstring>

#include "video/BitReader.h"

namespace {

// The SPS fields read here lie well inside its first bytes: even seven sub-layers
// with every profile add under a hundred.
constexpr size_t kSpsReadSize = 512;

// Fills ptl from the general fields, then skips the sub-layer part: two presence bits per
// sub-layer, 2-bit reserved padding up to eight entries when there are sub-layers, then the
// profile and level bits of each sub-layer that has them. Returns false when the reader ran past
// its data.
bool ReadProfileTierLevel(CBitReader& r, int maxSubLayersMinus1, HevcProfileTierLevel* ptl) {
  ptl->profileSpace = static_cast<uint8_t>(r.ReadBits(2));
  ptl->tierFlag = static_cast<uint8_t>(r.ReadBit());
  ptl->profileIdc = static_cast<uint8_t>(r.ReadBits(5));
  ptl->compatibilityFlags = r.ReadBits(32);
  for (uint8_t& b : ptl->constraintFlags) b = static_cast<uint8_t>(r.ReadBits(8));
  ptl->levelIdc = static_cast<uint8_t>(r.ReadBits(8));
  bool profilePresent[8] = {};
  bool levelPresent[8] = {};
  for (int i = 0; i < maxSubLayersMinus1; ++i) {
    profilePresent[i] = r.ReadBit() != 0;
    levelPresent[i] = r.ReadBit() != 0;
  }
  if (maxSubLayersMinus1 > 0) {
    // Example: with three sub-layers (minus1 = 2), the four flag bits plus six padding pairs make
    // exactly 16 bits.
    for (int i = maxSubLayersMinus1; i < 8; ++i) r.SkipBits(2);  // reserved_zero_2bits
  }
  for (int i = 0; i < maxSubLayersMinus1; ++i) {
    // 88 bits are the same 2+1+5+32+48 profile bits read above for the general profile.
    if (profilePresent[i]) r.SkipBits(88);
    if (levelPresent[i]) r.SkipBits(8);
  }
  return r.Ok();
}

// Writes the low 16 bits of v big-endian; any higher bits are dropped.
void PutBE16(uint8_t* p, size_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

}  // namespace

// Needs the 2-byte header plus at least one payload byte. Results go into a zeroed local copy, and
// *info is assigned only on success, so on false the caller's record is left as it was.
bool ParseHevcSps(const uint8_t* nal, size_t length, HevcSpsInfo* info) {
  if (nal == nullptr || length < 3 || HevcNalTypeOf(nal[0]) != HEVC_NAL_SPS) return false;
  uint8_t rbsp[kSpsReadSize];
  const size_t n = CopyRbsp(nal + 2, length - 2, rbsp, sizeof rbsp);
  CBitReader r(rbsp, n);
  HevcSpsInfo s;
  std::memset(&s, 0, sizeof s);
  r.SkipBits(4);  // sps_video_parameter_set_id
  const int maxSubLayersMinus1 = static_cast<int>(r.ReadBits(3));
  // The 3-bit field allows 0..7; 7 is refused, so 1..7 sub-layers are accepted.
  if (maxSubLayersMinus1 > 6) return false;
  s.maxSubLayers = static_cast<uint8_t>(maxSubLayersMinus1 + 1);
  s.temporalIdNesting = r.ReadBit() != 0;
  if (!ReadProfileTierLevel(r, maxSubLayersMinus1, &s.ptl)) return false;
  if (r.ReadUe() > 15) return false;  // sps_seq_parameter_set_id
  const uint32_t chroma = r.ReadUe();
  if (chroma > 3) return false;
  s.chromaFormatIdc = static_cast<uint8_t>(chroma);
  // separate_colour_plane_flag is present only for 4:4:4; the && keeps the bit from being read for
  // other formats.
  const bool separatePlanes = chroma == 3 && r.ReadBit() != 0;
  const uint32_t width = r.ReadUe();
  const uint32_t height = r.ReadUe();
  uint32_t crop[4] = {0, 0, 0, 0};  // left, right, top, bottom
  if (r.ReadBit() != 0) {
    for (uint32_t& c : crop) c = r.ReadUe();
  }
  const uint32_t depthLuma = r.ReadUe();
  const uint32_t depthChroma = r.ReadUe();
  // Checked after all the reads up to the bit depths, so a unit cut short anywhere before this
  // point is refused here.
  if (!r.Ok() || depthLuma > 8 || depthChroma > 8 || width == 0 || height == 0) return false;
  s.bitDepthLumaMinus8 = static_cast<uint8_t>(depthLuma);
  s.bitDepthChromaMinus8 = static_cast<uint8_t>(depthChroma);
  // The window's offsets count in chroma samples.
  const int effectiveChroma = separatePlanes ? 0 : static_cast<int>(chroma);
  // Example: 4:2:0 (chroma 1) with a bottom offset of 4 gives cropY = 8, so 1088 coded rows become
  // a height of 1080.
  const uint64_t unitX = effectiveChroma == 1 || effectiveChroma == 2 ? 2 : 1;
  const uint64_t unitY = effectiveChroma == 1 ? 2 : 1;
  const uint64_t cropX = unitX * (static_cast<uint64_t>(crop[0]) + crop[1]);
  const uint64_t cropY = unitY * (static_cast<uint64_t>(crop[2]) + crop[3]);
  // The 64-bit sums keep two large offsets from wrapping. A window that removes the whole picture
  // is refused.
  if (cropX >= width || cropY >= height) return false;
  s.width = static_cast<uint32_t>(width - cropX);
  s.height = static_cast<uint32_t>(height - cropY);
  s.separateColourPlanes = separatePlanes;
  // From here on, a failed read does not make the parse fail; it only leaves hasPictureOrder
  // false.
  const uint32_t pocLsbMinus4 = r.ReadUe();
  const bool perSubLayer = r.ReadBit() != 0;
  uint32_t reorder = 0;
  // Without the per-sub-layer flag, only the highest sub-layer's triple is present. Either way,
  // reorder ends up holding the highest sub-layer's value.
  for (int i = perSubLayer ? 0 : maxSubLayersMinus1; i <= maxSubLayersMinus1; ++i) {
    r.ReadUe();  // sps_max_dec_pic_buffering_minus1
    reorder = r.ReadUe();
    r.ReadUe();  // sps_max_latency_increase_plus1
  }
  // pocLsbMinus4 up to 12 gives log2MaxPocLsb in 4..16.
  if (r.Ok() && pocLsbMinus4 <= 12 && reorder <= 16) {
    s.hasPictureOrder = true;
    s.log2MaxPocLsb = static_cast<uint8_t>(pocLsbMinus4 + 4);
    s.maxNumReorderPics = static_cast<uint8_t>(reorder);
  }
  *info = s;
  return true;
}

// Only counts and flags are reset; a list's bytes are read only below its count, so they need no
// clearing.
CHevcParameterSets::CHevcParameterSets() : m_sps(), m_bSpsValid(false) {
  for (int k = 0; k < kKinds; ++k) {
    m_stored[k].count = 0;
    m_stored[k].overflow = false;
    m_pending[k].count = 0;
    m_pending[k].overflow = false;
  }
}

// Only the pending lists are cleared; the stored lists carry over from one access unit to the
// next.
void CHevcParameterSets::BeginAccessUnit() {
  for (Units& units : m_pending) {
    units.count = 0;
    units.overflow = false;
  }
}

// Units are packed back to back in bytes, with each offset set to the end of the previous unit;
// four units of up to kMaxUnitSize fill the buffer exactly. The duplicate check comes before the
// capacity check, so a repeat of a kept unit never sets overflow. Once overflow is set, the kind
// is ignored until the next Begin.
void CHevcParameterSets::Append(Units* units, const uint8_t* nal, size_t length) {
  if (units->overflow) return;
  // A unit repeated inside one access unit is kept once.
  for (int i = 0; i < units->count; ++i) {
    if (units->length[i] == length &&
        std::memcmp(units->bytes + units->offset[i], nal, length) == 0) {
      return;
    }
  }
  if (units->count == kMaxUnitsPerKind || length > kMaxUnitSize) {
    units->overflow = true;
    return;
  }
  const size_t offset = units->count == 0
                            ? 0
                            : units->offset[units->count - 1] + units->length[units->count - 1];
  std::memcpy(units->bytes + offset, nal, length);
  units->offset[units->count] = offset;
  units->length[units->count] = length;
  ++units->count;
}

// Units shorter than 3 bytes are dropped, the same minimum ParseHevcSps needs.
void CHevcParameterSets::Add(const uint8_t* nal, size_t length) {
  if (nal == nullptr || length < 3) return;
  switch (HevcNalTypeOf(nal[0])) {
    case HEVC_NAL_VPS:
      Append(&m_pending[kVps], nal, length);
      break;
    case HEVC_NAL_SPS:
      Append(&m_pending[kSps], nal, length);
      break;
    case HEVC_NAL_PPS:
      Append(&m_pending[kPps], nal, length);
      break;
    default:
      break;
  }
}

// Order matters: the same units in another order count as different.
bool CHevcParameterSets::SameUnits(const Units& a, const Units& b) {
  if (a.count != b.count) return false;
  for (int i = 0; i < a.count; ++i) {
    if (a.length[i] != b.length[i] ||
        std::memcmp(a.bytes + a.offset[i], b.bytes + b.offset[i], a.length[i]) != 0) {
      return false;
    }
  }
  return true;
}

// A kind that is absent, has overflowed or is unchanged in this access unit keeps its stored
// units.
bool CHevcParameterSets::EndAccessUnit() {
  bool changed = false;
  for (int k = 0; k < kKinds; ++k) {
    const Units& pending = m_pending[k];
    if (pending.count == 0 || pending.overflow || SameUnits(pending, m_stored[k])) continue;
    if (k == kSps) {
      // The record copies its fields from the first SPS: one it cannot read
      // does not replace a readable one.
      HevcSpsInfo sps;
      // Only the first SPS of the access unit is parsed; if it is unreadable, the whole SPS kind
      // is skipped.
      if (!ParseHevcSps(pending.bytes + pending.offset[0], pending.length[0], &sps)) continue;
      m_sps = sps;
      m_bSpsValid = true;
    }
    std::memcpy(&m_stored[k], &pending, sizeof pending);
    changed = true;
  }
  return changed;
}

// The size is totalled before anything is written, so a buffer that is too small is left
// untouched. Example: VPS 24, SPS 40 and PPS 8 bytes give 23 + 3*3 + 26 + 42 + 10 = 110.
size_t CHevcParameterSets::BuildDecoderConfigurationRecord(uint8_t* out, size_t size) const {
  if (!IsComplete()) return 0;
  size_t total = kRecordHeaderSize;
  for (const Units& units : m_stored) {
    total += 3;  // array header
    for (int i = 0; i < units.count; ++i) total += 2 + units.length[i];
  }
  if (out == nullptr || size < total) return 0;
  const HevcProfileTierLevel& ptl = m_sps.ptl;
  uint8_t* p = out;
  *p++ = 0x01;  // configurationVersion
  *p++ = static_cast<uint8_t>((ptl.profileSpace << 6) | (ptl.tierFlag << 5) | ptl.profileIdc);
  *p++ = static_cast<uint8_t>(ptl.compatibilityFlags >> 24);
  *p++ = static_cast<uint8_t>(ptl.compatibilityFlags >> 16);
  *p++ = static_cast<uint8_t>(ptl.compatibilityFlags >> 8);
  *p++ = static_cast<uint8_t>(ptl.compatibilityFlags);
  std::memcpy(p, ptl.constraintFlags, sizeof ptl.constraintFlags);
  p += sizeof ptl.constraintFlags;
  *p++ = ptl.levelIdc;
  *p++ = 0xF0;  // reserved, min_spatial_segmentation_idc 0 (not given)
  *p++ = 0x00;
  *p++ = 0xFC;  // reserved, parallelismType 0 (unknown)
  *p++ = static_cast<uint8_t>(0xFC | m_sps.chromaFormatIdc);
  *p++ = static_cast<uint8_t>(0xF8 | m_sps.bitDepthLumaMinus8);
  *p++ = static_cast<uint8_t>(0xF8 | m_sps.bitDepthChromaMinus8);
  *p++ = 0x00;  // avgFrameRate 0 (not given)
  *p++ = 0x00;
  // constantFrameRate 0, numTemporalLayers, temporalIdNested, lengthSizeMinusOne 3
  *p++ = static_cast<uint8_t>((m_sps.maxSubLayers << 3) | (m_sps.temporalIdNesting ? 0x04 : 0) |
                              0x03);
  *p++ = kKinds;  // numOfArrays
  // The bytes written so far are 23, equal to the kRecordHeaderSize used in the total.
  static const uint8_t kTypes[kKinds] = {HEVC_NAL_VPS, HEVC_NAL_SPS, HEVC_NAL_PPS};
  for (int k = 0; k < kKinds; ++k) {
    const Units& units = m_stored[k];
    *p++ = static_cast<uint8_t>(0x80 | kTypes[k]);  // array_completeness 1: all of them are here
    // count is at most kMaxUnitsPerKind and each length at most kMaxUnitSize, so both fit in 16
    // bits.
    PutBE16(p, static_cast<size_t>(units.count));
    p += 2;
    for (int i = 0; i < units.count; ++i) {
      PutBE16(p, units.length[i]);
      std::memcpy(p + 2, units.bytes + units.offset[i], units.length[i]);
      p += 2 + units.length[i];
    }
  }
  return total;
}
