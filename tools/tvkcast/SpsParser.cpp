/*
 * Reads the fields of an H.264 sequence parameter set that the tool needs: profile, level,
 * frame-only coding, the cropped picture size and, when the VUI carries timing, the frame rate.
 * ParseSps strips emulation-prevention bytes with NalToRbsp, then reads the syntax elements in
 * order with a CBitReader and skips the ones it does not keep. The helpers consume the scaling
 * lists and the VUI fields that come before the timing info. False means the NAL is not an SPS, a
 * field is out of range or the bits ran out.
 */
#include "SpsParser.h"

#include "BitReader.h"

namespace tvkcast {

namespace {

// True for the profile_idc values whose SPS carries chroma_format_idc, the bit depths and the
// scaling matrix; for every other profile ParseSps keeps chroma_format_idc at 1.
bool HasChromaFormatFields(int profileIdc) {
  switch (profileIdc) {
    case 100:
    case 110:
    case 122:
    case 244:
    case 44:
    case 83:
    case 86:
    case 118:
    case 128:
    case 138:
    case 139:
    case 134:
    case 135:
      return true;
    default:
      return false;
  }
}

// delta_scale lies in -128..127; a larger one is no valid SPS (and would
// overflow the sum below).
bool SkipScalingList(CBitReader& bits, int size) {
  int lastScale = 8;
  int nextScale = 8;
  for (int j = 0; j < size && bits.Ok(); ++j) {
    if (nextScale != 0) {
      const int32_t delta = bits.ReadSe();
      if (delta < -128 || delta > 127) return false;
      // Once nextScale reaches 0, no more deltas are read and the remaining entries repeat
      // lastScale, so the number of bits consumed depends on the values.
      nextScale = (lastScale + delta + 256) % 256;
    }
    lastScale = (nextScale == 0) ? lastScale : nextScale;
  }
  return true;
}

// The frame rate from the VUI's timing information, when the encoder wrote it
// (time_scale counts field ticks: two per frame). Leaves 0 otherwise.
void ReadVuiFrameRate(CBitReader& bits, SpsInfo& info) {
  const uint32_t kExtendedSar = 255;
  // An aspect_ratio_idc of 255 is followed by a 16-bit width and a 16-bit height.
  if (bits.ReadBit() && bits.ReadBits(8) == kExtendedSar) bits.SkipBits(32);  // sar
  if (bits.ReadBit()) bits.ReadBit();                                         // overscan
  if (bits.ReadBit()) {                     // video_signal_type_present_flag
    bits.SkipBits(4);                       // video_format, video_full_range_flag
    if (bits.ReadBit()) bits.SkipBits(24);  // colour description
  }
  if (bits.ReadBit()) {  // chroma_loc_info_present_flag
    bits.ReadUe();
    bits.ReadUe();
  }
  if (!bits.ReadBit()) return;  // timing_info_present_flag
  const uint32_t unitsInTick = bits.ReadBits(32);
  const uint32_t timeScale = bits.ReadBits(32);
  if (!bits.Ok() || unitsInTick == 0 || timeScale == 0) return;
  // Example: time_scale 60000 with num_units_in_tick 1001 gives 60000 / 2002 = 29.97 fps.
  const double rate = static_cast<double>(timeScale) / (2.0 * unitsInTick);
  if (rate >= 1.0 && rate <= 240.0) info.frameRate = rate;
}

}  // namespace

// Drops each 0x03 that follows two zero bytes. The zero count restarts after a dropped byte, so 00
// 00 03 03 becomes 00 00 03.
std::vector<uint8_t> NalToRbsp(const uint8_t* nal, size_t length) {
  std::vector<uint8_t> rbsp;
  rbsp.reserve(length);
  int zeros = 0;
  for (size_t i = 0; i < length; ++i) {
    if (zeros >= 2 && nal[i] == 3) {
      zeros = 0;
      continue;
    }
    zeros = (nal[i] == 0) ? zeros + 1 : 0;
    rbsp.push_back(nal[i]);
  }
  return rbsp;
}

bool ParseSps(const uint8_t* nal, size_t length, SpsInfo& info) {
  // The low five bits of the first byte are the NAL type, 7 for an SPS. The header byte is then
  // dropped, and 4 bytes guarantee that the profile, constraint and level bytes exist.
  if (nal == nullptr || length < 4 || (nal[0] & 0x1F) != 7) return false;
  std::vector<uint8_t> rbsp = NalToRbsp(nal + 1, length - 1);
  CBitReader bits(rbsp.data(), rbsp.size());

  info = SpsInfo();
  info.profileIdc = static_cast<int>(bits.ReadBits(8));
  bits.SkipBits(8);  // constraint flags and reserved bits
  info.levelIdc = static_cast<int>(bits.ReadBits(8));
  if (bits.ReadUe() > 31) return false;  // seq_parameter_set_id

  uint32_t chromaFormatIdc = 1;
  if (HasChromaFormatFields(info.profileIdc)) {
    chromaFormatIdc = bits.ReadUe();
    if (chromaFormatIdc > 3) return false;
    bool separateColourPlanes = chromaFormatIdc == 3 && bits.ReadBit();
    if (separateColourPlanes) chromaFormatIdc = 0;  // each plane coded as monochrome
    bits.ReadUe();                                  // bit_depth_luma_minus8
    bits.ReadUe();                                  // bit_depth_chroma_minus8
    bits.ReadBit();                                 // qpprime_y_zero_transform_bypass_flag
    if (bits.ReadBit()) {                           // seq_scaling_matrix_present_flag
      // A 4:4:4 stream has 12 lists; the first six have 16 entries, the rest 64.
      int lists = (chromaFormatIdc == 3) ? 12 : 8;
      for (int i = 0; i < lists && bits.Ok(); ++i) {
        if (bits.ReadBit() && !SkipScalingList(bits, i < 6 ? 16 : 64)) return false;
      }
    }
  }

  bits.ReadUe();  // log2_max_frame_num_minus4
  uint32_t pocType = bits.ReadUe();
  if (pocType == 0) {
    bits.ReadUe();  // log2_max_pic_order_cnt_lsb_minus4
  } else if (pocType == 1) {
    bits.ReadBit();  // delta_pic_order_always_zero_flag
    bits.ReadSe();   // offset_for_non_ref_pic
    bits.ReadSe();   // offset_for_top_to_bottom_field
    uint32_t cycle = bits.ReadUe();
    if (cycle > 255) return false;
    for (uint32_t i = 0; i < cycle && bits.Ok(); ++i) bits.ReadSe();
  } else if (pocType != 2) {
    return false;
  }
  bits.ReadUe();   // max_num_ref_frames
  bits.ReadBit();  // gaps_in_frame_num_value_allowed_flag
  // Both sizes are coded minus one. Without frame-only coding the height in map units is doubled
  // through fieldFactor below.
  uint32_t widthMbs = bits.ReadUe() + 1;
  uint32_t heightMapUnits = bits.ReadUe() + 1;
  info.frameMbsOnly = bits.ReadBit() != 0;
  if (!info.frameMbsOnly) bits.ReadBit();  // mb_adaptive_frame_field_flag
  bits.ReadBit();                          // direct_8x8_inference_flag
  uint32_t cropLeft = 0, cropRight = 0, cropTop = 0, cropBottom = 0;
  if (bits.ReadBit()) {
    cropLeft = bits.ReadUe();
    cropRight = bits.ReadUe();
    cropTop = bits.ReadUe();
    cropBottom = bits.ReadUe();
  }
  if (!bits.Ok()) return false;
  if (bits.ReadBit()) ReadVuiFrameRate(bits, info);  // vui_parameters_present_flag
  // Levels cap real streams far below this; it also keeps the products in range.
  if (widthMbs > 1024 || heightMapUnits > 1024) return false;

  // Crop offsets count in chroma units: 4:2:0 (chroma_format_idc 1) crops in steps of 2 both ways,
  // 4:2:2 in steps of 2 horizontally, and the vertical step doubles for field coding.
  const uint32_t fieldFactor = info.frameMbsOnly ? 1 : 2;
  uint32_t cropUnitX = 1;
  uint32_t cropUnitY = fieldFactor;
  if (chromaFormatIdc == 1) {
    cropUnitX = 2;
    cropUnitY = 2 * fieldFactor;
  } else if (chromaFormatIdc == 2) {
    cropUnitX = 2;
  }
  // Example: 1920x1080 is coded as 120 x 68 macroblocks, 1920x1088, with a bottom crop of 4 in
  // 4:2:0, which removes 8 rows.
  const uint64_t fullWidth = widthMbs * 16ull;
  const uint64_t fullHeight = heightMapUnits * 16ull * fieldFactor;
  const uint64_t cropX = (static_cast<uint64_t>(cropLeft) + cropRight) * cropUnitX;
  const uint64_t cropY = (static_cast<uint64_t>(cropTop) + cropBottom) * cropUnitY;
  // A crop that would leave no picture is rejected before the unsigned subtraction.
  if (cropX >= fullWidth || cropY >= fullHeight) return false;
  info.width = static_cast<int>(fullWidth - cropX);
  info.height = static_cast<int>(fullHeight - cropY);
  return true;
}

}  // namespace tvkcast
