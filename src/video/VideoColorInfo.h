// A video stream's colour information as Enhanced RTMP's colorInfo carries
// it: the ITU-T H.273 colour description, the bit depth and range, the
// mastering display's colour volume and the content light levels. Filled by
// the host or read from the bitstream (HevcColorInfo, Av1ColorInfo).
#ifndef TVK_VIDEO_VIDEOCOLORINFO_H
#define TVK_VIDEO_VIDEOCOLORINFO_H

#include <cstdint>

// The mastering display's colour volume (SMPTE ST 2086).
struct VideoMasteringDisplay {
  // CIE 1931 xy chromaticities of the primaries and the white point.
  double redX = 0, redY = 0, greenX = 0, greenY = 0, blueX = 0, blueY = 0;
  double whitePointX = 0, whitePointY = 0;
  double maxLuminance = 0;  // cd/m2
  double minLuminance = 0;  // cd/m2
};

// Content light levels (CTA-861.3).
struct VideoContentLight {
  uint32_t maxCll = 0;   // brightest pixel of the stream, cd/m2
  uint32_t maxFall = 0;  // brightest frame average, cd/m2
};

struct VideoColorInfo {
  bool hasColorDescription = false;
  uint8_t colorPrimaries = 2;           // H.273 code points; 2: unspecified
  uint8_t transferCharacteristics = 2;  // 16: PQ, 18: HLG
  uint8_t matrixCoefficients = 2;
  uint8_t bitDepth = 0;  // luma bits per sample; 0: unknown
  bool hasRange = false;
  bool fullRange = false;
  bool hasMasteringDisplay = false;
  VideoMasteringDisplay masteringDisplay;
  bool hasContentLight = false;
  VideoContentLight contentLight;
};

// Whether there is anything to send.
inline bool HasVideoColorInfo(const VideoColorInfo& c) {
  return c.hasColorDescription || c.bitDepth != 0 || c.hasMasteringDisplay || c.hasContentLight;
}

// Takes into *into each group of fields that from has.
inline void MergeVideoColorInfo(const VideoColorInfo& from, VideoColorInfo* into) {
  if (from.hasColorDescription) {
    into->hasColorDescription = true;
    into->colorPrimaries = from.colorPrimaries;
    into->transferCharacteristics = from.transferCharacteristics;
    into->matrixCoefficients = from.matrixCoefficients;
  }
  if (from.bitDepth != 0) into->bitDepth = from.bitDepth;
  if (from.hasRange) {
    into->hasRange = true;
    into->fullRange = from.fullRange;
  }
  if (from.hasMasteringDisplay) {
    into->hasMasteringDisplay = true;
    into->masteringDisplay = from.masteringDisplay;
  }
  if (from.hasContentLight) {
    into->hasContentLight = true;
    into->contentLight = from.contentLight;
  }
}

#endif  // TVK_VIDEO_VIDEOCOLORINFO_H
