// H.265 (HEVC) parameter sets as a publisher needs them: the NAL unit types,
// the fields of the sequence parameter set that describe the stream (profile,
// tier, level, chroma format, bit depths, picture size), the
// HEVCDecoderConfigurationRecord of ISO/IEC 14496-15 built from a stream's
// VPS, SPS and PPS, and the record of the parameter sets a stream has carried
// so far, which tells when they change. Pure readers over the host's bytes.
#ifndef TVK_VIDEO_HEVCPARAMETERSETS_H
#define TVK_VIDEO_HEVCPARAMETERSETS_H

#include <cstddef>
#include <cstdint>

enum HevcNalType : int {
  HEVC_NAL_IRAP_FIRST = 16,  // BLA_W_LP
  HEVC_NAL_IDR_W_RADL = 19,
  HEVC_NAL_CRA = 21,
  HEVC_NAL_IRAP_LAST = 23,  // reserved IRAP types included
  HEVC_NAL_VPS = 32,
  HEVC_NAL_SPS = 33,
  HEVC_NAL_PPS = 34,
  HEVC_NAL_AUD = 35,
  HEVC_NAL_SEI_PREFIX = 39,
};

// The type of a NAL unit from its first header byte.
inline int HevcNalTypeOf(uint8_t firstHeaderByte) { return (firstHeaderByte >> 1) & 0x3F; }
// A picture a decoder can start from: BLA, IDR or CRA (and the reserved IRAP types).
inline bool HevcIsIrap(int type) { return type >= HEVC_NAL_IRAP_FIRST && type <= HEVC_NAL_IRAP_LAST; }

// general_profile_space .. general_level_idc of profile_tier_level(), the
// part a decoder configuration record and an MPEG-2 descriptor copy.
struct HevcProfileTierLevel {
  uint8_t profileSpace;        // 2 bits
  uint8_t tierFlag;            // 1 bit
  uint8_t profileIdc;          // 5 bits
  uint32_t compatibilityFlags;  // general_profile_compatibility_flag[0..31], flag 0 in bit 31
  uint8_t constraintFlags[6];  // the 48 bits from general_progressive_source_flag on
  uint8_t levelIdc;
};

struct HevcSpsInfo {
  HevcProfileTierLevel ptl;
  uint8_t maxSubLayers;  // sps_max_sub_layers_minus1 + 1
  bool temporalIdNesting;
  uint8_t chromaFormatIdc;
  uint8_t bitDepthLumaMinus8;
  uint8_t bitDepthChromaMinus8;
  uint32_t width;  // luma samples inside the conformance window
  uint32_t height;
  // What picture order counts need, when the SPS is read that far.
  bool hasPictureOrder;
  bool separateColourPlanes;
  uint8_t log2MaxPocLsb;      // 4..16
  uint8_t maxNumReorderPics;  // of the highest sub-layer
};

// Reads an SPS NAL unit (its 2-byte header included, emulation-prevention
// bytes as in the stream) up to the bit depths, and on to the reordering
// limits where it can (hasPictureOrder). False when it is not an SPS,
// is cut short or holds values out of range.
bool ParseHevcSps(const uint8_t* nal, size_t length, HevcSpsInfo* info);

// The VPS, SPS and PPS units a stream has carried, newest set of each kind.
class CHevcParameterSets {
 public:
  static constexpr size_t kMaxUnitSize = 1024;  // largest unit kept, header included
  static constexpr int kMaxUnitsPerKind = 4;    // distinct units of one kind in one access unit
  static constexpr size_t kRecordHeaderSize = 23;

  CHevcParameterSets();

  // The parameter sets of one access unit: Begin, Add for each of its NAL
  // units (other types are ignored), then End, which makes every kind the
  // access unit carried replace the kind's stored units. End returns true
  // when that changed what is stored. A kind with a unit too large to keep,
  // or too many units, is left as it was.
  void BeginAccessUnit();
  void Add(const uint8_t* nal, size_t length);
  bool EndAccessUnit();

  // A VPS, a readable SPS and a PPS are known.
  bool IsComplete() const { return m_bSpsValid && m_stored[kVps].count > 0 && m_stored[kPps].count > 0; }
  const HevcSpsInfo& Sps() const { return m_sps; }

  // The HEVCDecoderConfigurationRecord (4-byte NAL lengths; arrays VPS, SPS,
  // PPS, each complete). 0 when incomplete or when it does not fit size bytes.
  size_t BuildDecoderConfigurationRecord(uint8_t* out, size_t size) const;

 private:
  enum Kind { kVps = 0, kSps = 1, kPps = 2, kKinds = 3 };
  struct Units {
    uint8_t bytes[kMaxUnitsPerKind * kMaxUnitSize];
    size_t offset[kMaxUnitsPerKind];
    size_t length[kMaxUnitsPerKind];
    int count;
    bool overflow;
  };
  static bool SameUnits(const Units& a, const Units& b);
  static void Append(Units* units, const uint8_t* nal, size_t length);

  Units m_stored[kKinds];
  Units m_pending[kKinds];
  HevcSpsInfo m_sps;
  bool m_bSpsValid;
};

#endif  // TVK_VIDEO_HEVCPARAMETERSETS_H
