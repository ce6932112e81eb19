/*
 * Reads colour information from H.265 NAL units: bit depth, range and colour description from an
 * SPS, and mastering display and content light levels from prefix SEI messages. Each payload is
 * first unescaped by CopyRbsp into a fixed stack buffer, so a longer unit is read only as far as
 * that buffer reaches. To reach the SPS's VUI every field before it is parsed or skipped,
 * including the short-term reference picture sets, whose later entries may be predicted from
 * earlier ones and so need their deltas kept. ReadHevcAccessUnitColor walks an Annex-B access unit
 * and lets later units overwrite what earlier ones set.
 */
#include "video/HevcColorInfo.h"

#include <algorithm>
#include <cmath>

#include "video/AnnexBScanner.h"
#include "video/BitReader.h"
#include "video/HevcParameterSets.h"

namespace {

// Room for an SPS read up to its VUI: scaling lists and reference picture
// sets can take a few hundred bytes before it.
constexpr size_t kSpsReadSize = 2048;
// Bounds each delta list: the PocDeltas arrays and the use flags are sized by it.
constexpr int kMaxPocDeltas = 16;    // pictures per reference picture set
constexpr uint32_t kMaxRpsSets = 64;  // num_short_term_ref_pic_sets
constexpr int kSeiMasteringDisplay = 137;
constexpr int kSeiContentLight = 144;

// Expects maxSubLayersMinus1 of 0 to 6, checked by the caller; the flag arrays hold 8. Sub-layer
// flags are padded with two reserved bits per unused slot up to 8: a value of 2 reads 4 flag bits
// and skips 12.
void SkipProfileTierLevel(CBitReader& r, int maxSubLayersMinus1) {
  r.SkipBits(88 + 8);  // general profile, tier and level
  bool profile[8] = {};
  bool level[8] = {};
  for (int i = 0; i < maxSubLayersMinus1; ++i) {
    profile[i] = r.ReadBit() != 0;
    level[i] = r.ReadBit() != 0;
  }
  if (maxSubLayersMinus1 > 0) r.SkipBits(2 * static_cast<size_t>(8 - maxSubLayersMinus1));
  for (int i = 0; i < maxSubLayersMinus1; ++i) {
    if (profile[i]) r.SkipBits(88);
    if (level[i]) r.SkipBits(8);
  }
}

void SkipScalingListData(CBitReader& r) {
  for (int sizeId = 0; sizeId < 4 && r.Ok(); ++sizeId) {
    // sizeId 3 has only matrixId 0 and 3. 4x4 lists carry 16 coefficients, the rest 64, and from
    // sizeId 2 up a DC value first.
    for (int matrixId = 0; matrixId < 6; matrixId += sizeId == 3 ? 3 : 1) {
      if (r.ReadBit() == 0) {
        r.ReadUe();  // scaling_list_pred_matrix_id_delta
        continue;
      }
      const int coefficients = sizeId == 0 ? 16 : 64;
      if (sizeId > 1) r.ReadSe();  // scaling_list_dc_coef_minus8
      for (int i = 0; i < coefficients; ++i) r.ReadSe();
    }
  }
}

// The picture order deltas of a short-term reference picture set, which a
// later set may be predicted from.
struct PocDeltas {
  int negative;
  int positive;
  int32_t s0[kMaxPocDeltas];
  int32_t s1[kMaxPocDeltas];
};

// Refuses a seventeenth entry, so a derived set that would grow past 16 fails instead of writing
// past the array.
bool Push(int32_t* list, int* count, int32_t v) {
  if (*count >= kMaxPocDeltas) return false;
  list[(*count)++] = v;
  return true;
}

// st_ref_pic_set(idx) of the SPS, with the derivation of its deltas.
bool ReadShortTermRefPicSet(CBitReader& r, uint32_t idx, const PocDeltas* sets, PocDeltas* out) {
  PocDeltas d{};
  // Set 0 cannot be predicted, so its flag is not read.
  if (idx != 0 && r.ReadBit() != 0) {  // inter_ref_pic_set_prediction_flag
    const PocDeltas& ref = sets[idx - 1];  // delta_idx_minus1 is only in slice headers
    const int32_t sign = r.ReadBit() != 0 ? -1 : 1;
    const uint32_t absMinus1 = r.ReadUe();
    if (absMinus1 > 32767) return false;
    const int32_t deltaRps = sign * static_cast<int32_t>(absMinus1 + 1);
    bool use[2 * kMaxPocDeltas + 1];
    // Both counts are at most 16, so total is at most 32 and use holds 33 flags; index total
    // stands for deltaRps itself.
    const int total = ref.negative + ref.positive;
    for (int j = 0; j <= total; ++j) {
      const bool used = r.ReadBit() != 0;
      use[j] = used || r.ReadBit() != 0;  // use_delta_flag, 1 when absent
    }
    bool ok = true;
    // Example: reference s0 {-1, -2}, no positives, deltaRps -1, all flags used: s0 becomes {-1,
    // -2, -3} and s1 stays empty.
    for (int j = ref.positive - 1; j >= 0; --j) {
      const int32_t p = ref.s1[j] + deltaRps;
      if (p < 0 && use[ref.negative + j]) ok = ok && Push(d.s0, &d.negative, p);
    }
    if (deltaRps < 0 && use[total]) ok = ok && Push(d.s0, &d.negative, deltaRps);
    for (int j = 0; j < ref.negative; ++j) {
      const int32_t p = ref.s0[j] + deltaRps;
      if (p < 0 && use[j]) ok = ok && Push(d.s0, &d.negative, p);
    }
    for (int j = ref.negative - 1; j >= 0; --j) {
      const int32_t p = ref.s0[j] + deltaRps;
      if (p > 0 && use[j]) ok = ok && Push(d.s1, &d.positive, p);
    }
    if (deltaRps > 0 && use[total]) ok = ok && Push(d.s1, &d.positive, deltaRps);
    for (int j = 0; j < ref.positive; ++j) {
      const int32_t p = ref.s1[j] + deltaRps;
      if (p > 0 && use[ref.negative + j]) ok = ok && Push(d.s1, &d.positive, p);
    }
    if (!ok) return false;
  } else {
    const uint32_t negative = r.ReadUe();
    const uint32_t positive = r.ReadUe();
    // Counts over 16 are rejected before any Push, so the Push results below need no check.
    if (negative > kMaxPocDeltas || positive > kMaxPocDeltas) return false;
    int32_t poc = 0;
    for (uint32_t i = 0; i < negative; ++i) {
      // Each delta is capped at 32767 so 16 steps stay within int32; coded values 0 then 1 give
      // -1, then -3.
      poc -= static_cast<int32_t>(std::min<uint32_t>(r.ReadUe(), 32767) + 1);
      r.SkipBits(1);  // used_by_curr_pic_s0_flag
      Push(d.s0, &d.negative, poc);
    }
    poc = 0;
    for (uint32_t i = 0; i < positive; ++i) {
      poc += static_cast<int32_t>(std::min<uint32_t>(r.ReadUe(), 32767) + 1);
      r.SkipBits(1);
      Push(d.s1, &d.positive, poc);
    }
  }
  *out = d;
  // *out is written even after an overrun; the false then stops the caller.
  return r.Ok();
}

uint32_t ReadBE(const uint8_t* p, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = v << 8 | p[i];
  return v;
}

// Chromaticities in steps of 0.00002, given to four decimals.
double Chromaticity(uint32_t v) { return std::round(v * 0.2) / 10000.0; }

}  // namespace

bool ReadHevcSpsColor(const uint8_t* nal, size_t length, VideoColorInfo* info) {
  // At least three bytes: the two-byte NAL header and one payload byte.
  if (nal == nullptr || length < 3 || HevcNalTypeOf(nal[0]) != HEVC_NAL_SPS) return false;
  uint8_t rbsp[kSpsReadSize];
  // A longer unit is cut at the buffer's end; if its VUI lies beyond, the reads overrun and the
  // function returns false.
  const size_t n = CopyRbsp(nal + 2, length - 2, rbsp, sizeof rbsp);
  CBitReader r(rbsp, n);
  r.SkipBits(4);  // sps_video_parameter_set_id
  const int maxSubLayersMinus1 = static_cast<int>(r.ReadBits(3));
  if (maxSubLayersMinus1 > 6) return false;
  r.SkipBits(1);  // sps_temporal_id_nesting_flag
  SkipProfileTierLevel(r, maxSubLayersMinus1);
  r.ReadUe();  // sps_seq_parameter_set_id
  const uint32_t chroma = r.ReadUe();
  if (chroma > 3) return false;
  if (chroma == 3) r.SkipBits(1);  // separate_colour_plane_flag
  r.ReadUe();                      // pic_width_in_luma_samples
  r.ReadUe();                      // pic_height_in_luma_samples
  if (r.ReadBit() != 0) {          // conformance_window_flag
    for (int i = 0; i < 4; ++i) r.ReadUe();
  }
  const uint32_t depthLuma = r.ReadUe();
  r.ReadUe();  // bit_depth_chroma_minus8
  const uint32_t pocLsbMinus4 = r.ReadUe();
  // Bit depth is limited to 8..16, and the order-count width to 16 bits because it sizes the
  // long-term fields below.
  if (!r.Ok() || depthLuma > 8 || pocLsbMinus4 > 12) return false;
  // Works on a copy so a failure leaves *info as it was; everything is committed together at the
  // end.
  VideoColorInfo found = *info;
  found.bitDepth = static_cast<uint8_t>(depthLuma + 8);
  const bool perSubLayer = r.ReadBit() != 0;
  // Without per-sub-layer info only the highest sub-layer's entry is coded.
  for (int i = perSubLayer ? 0 : maxSubLayersMinus1; i <= maxSubLayersMinus1; ++i) {
    r.ReadUe();  // sps_max_dec_pic_buffering_minus1
    r.ReadUe();  // sps_max_num_reorder_pics
    r.ReadUe();  // sps_max_latency_increase_plus1
  }
  for (int i = 0; i < 6; ++i) r.ReadUe();  // block sizes, transform hierarchy depths
  if (r.ReadBit() != 0 && r.ReadBit() != 0) SkipScalingListData(r);  // enabled, data present
  r.SkipBits(2);  // amp_enabled_flag, sample_adaptive_offset_enabled_flag
  if (r.ReadBit() != 0) {  // pcm_enabled_flag
    r.SkipBits(8);          // sample bit depths
    r.ReadUe();
    r.ReadUe();
    r.SkipBits(1);  // pcm_loop_filter_disabled_flag
  }
  const uint32_t sets = r.ReadUe();
  if (!r.Ok() || sets > kMaxRpsSets) return false;
  PocDeltas deltas[kMaxRpsSets];  // about 9 KB: read once per parameter set, not per frame
  for (uint32_t i = 0; i < sets; ++i) {
    // Set i may predict from set i - 1, so sets are filled strictly in order.
    if (!ReadShortTermRefPicSet(r, i, deltas, &deltas[i])) return false;
  }
  if (r.ReadBit() != 0) {  // long_term_ref_pics_present_flag
    const uint32_t longTerm = r.ReadUe();
    if (longTerm > 32) return false;
    // Each entry is an order-count LSB of pocLsbMinus4 + 4 bits plus a used flag: 9 bits when
    // pocLsbMinus4 is 4.
    for (uint32_t i = 0; i < longTerm; ++i) r.SkipBits(pocLsbMinus4 + 4 + 1);
  }
  r.SkipBits(2);  // sps_temporal_mvp_enabled_flag, strong_intra_smoothing_enabled_flag
  if (r.ReadBit() != 0) {  // vui_parameters_present_flag
    // aspect_ratio_idc 255 is followed by a 16-bit SAR width and height.
    if (r.ReadBit() != 0 && r.ReadBits(8) == 255) r.SkipBits(32);  // aspect ratio, SAR
    if (r.ReadBit() != 0) r.SkipBits(1);                           // overscan
    if (r.ReadBit() != 0) {                                        // video_signal_type_present_flag
      r.SkipBits(3);                                               // video_format
      found.hasRange = true;
      found.fullRange = r.ReadBit() != 0;
      if (r.ReadBit() != 0) {  // colour_description_present_flag
        found.hasColorDescription = true;
        found.colorPrimaries = static_cast<uint8_t>(r.ReadBits(8));
        found.transferCharacteristics = static_cast<uint8_t>(r.ReadBits(8));
        found.matrixCoefficients = static_cast<uint8_t>(r.ReadBits(8));
      }
    }
  }
  if (!r.Ok()) return false;
  *info = found;
  return true;
}

bool ReadHevcSeiColor(const uint8_t* nal, size_t length, VideoColorInfo* info) {
  if (nal == nullptr || length < 3 || HevcNalTypeOf(nal[0]) != HEVC_NAL_SEI_PREFIX) return false;
  uint8_t rbsp[1024];  // both messages lie in the first bytes of any SEI that has them
  const size_t n = CopyRbsp(nal + 2, length - 2, rbsp, sizeof rbsp);
  bool any = false;
  size_t pos = 0;
  // sei_message()s until the trailing bits (0x80) or the end.
  while (pos < n && rbsp[pos] != 0x80) {
    uint32_t type = 0;
    while (pos < n && rbsp[pos] == 0xFF && type < 0x10000) type += rbsp[pos++];
    if (pos >= n) break;
    type += rbsp[pos++];
    uint32_t size = 0;
    while (pos < n && rbsp[pos] == 0xFF && size < 0x10000) size += rbsp[pos++];
    if (pos >= n) break;
    size += rbsp[pos++];
    // A message running past the copied bytes ends the walk; messages already read keep their
    // values.
    if (size > n - pos) break;
    const uint8_t* p = rbsp + pos;
    if (type == kSeiMasteringDisplay && size >= 24) {
      // Primaries in the order green, blue, red, then the white point: steps
      // of 0.00002; luminances in steps of 0.0001 cd/m2.
      VideoMasteringDisplay& d = info->masteringDisplay;
      // 35400 in steps of 0.00002 gives 0.708.
      d.greenX = Chromaticity(ReadBE(p, 2));
      d.greenY = Chromaticity(ReadBE(p + 2, 2));
      d.blueX = Chromaticity(ReadBE(p + 4, 2));
      d.blueY = Chromaticity(ReadBE(p + 6, 2));
      d.redX = Chromaticity(ReadBE(p + 8, 2));
      d.redY = Chromaticity(ReadBE(p + 10, 2));
      d.whitePointX = Chromaticity(ReadBE(p + 12, 2));
      d.whitePointY = Chromaticity(ReadBE(p + 14, 2));
      // 10000000 in steps of 0.0001 gives 1000 cd/m2.
      d.maxLuminance = ReadBE(p + 16, 4) / 10000.0;
      d.minLuminance = ReadBE(p + 20, 4) / 10000.0;
      // Unlike the SPS reader, this writes into *info directly as each message is read.
      info->hasMasteringDisplay = any = true;
    } else if (type == kSeiContentLight && size >= 4) {
      info->contentLight.maxCll = ReadBE(p, 2);
      info->contentLight.maxFall = ReadBE(p + 2, 2);
      info->hasContentLight = any = true;
    }
    pos += size;
  }
  return any;
}

bool ReadHevcAccessUnitColor(const uint8_t* data, size_t length, VideoColorInfo* info) {
  CAnnexBScanner scanner(data, length);
  const uint8_t* nal;
  size_t n;
  bool any = false;
  while (scanner.Next(&nal, &n)) {
    // Next returns only non-empty units, so nal[0] exists.
    const int type = HevcNalTypeOf(nal[0]);
    if (type == HEVC_NAL_SPS) {
      // The call comes before || any, so every unit is still read after an earlier one gave
      // something.
      any = ReadHevcSpsColor(nal, n, info) || any;
    } else if (type == HEVC_NAL_SEI_PREFIX) {
      any = ReadHevcSeiColor(nal, n, info) || any;
    }
  }
  return any;
}
