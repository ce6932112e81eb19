#include "VideoCodec.h"

#include <cstring>

namespace tvkcast {

const char* CodecName(VideoCodec codec) {
  switch (codec) {
    case VideoCodec::kHevc:
      return "HEVC";
    case VideoCodec::kAv1:
      return "AV1";
    default:
      return "H.264";
  }
}

bool ParseCodecName(const std::string& text, VideoCodec& codec) {
  if (text == "h264" || text == "avc") {
    codec = VideoCodec::kH264;
  } else if (text == "hevc" || text == "h265") {
    codec = VideoCodec::kHevc;
  } else if (text == "av1") {
    codec = VideoCodec::kAv1;
  } else {
    return false;
  }
  return true;
}

VideoCodec DetectVideoCodec(const uint8_t* data, size_t length) {
  if (length >= 4 && std::memcmp(data, "DKIF", 4) == 0) return VideoCodec::kAv1;
  if (length >= 2 && data[0] == 0x12 && data[1] == 0x00) return VideoCodec::kAv1;
  // The NAL units behind the first few start codes.
  int seen = 0;
  for (size_t i = 0; i + 4 < length && seen < 8; ++i) {
    if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) continue;
    ++seen;
    const uint8_t a = data[i + 3], b = data[i + 4];
    // nal_unit_type 32, 33 or 35, layer 0, temporal id 0: an H.264 header
    // byte 40, 42 or 46 would be an unused type or an SEI with a reference.
    if (b == 0x01 && (a == 0x40 || a == 0x42 || a == 0x46)) return VideoCodec::kHevc;
    i += 3;
  }
  return VideoCodec::kH264;
}

}  // namespace tvkcast
