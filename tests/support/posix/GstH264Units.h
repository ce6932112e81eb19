// GStreamer as a strict reader of H.264 in FLV: the access units its h264parse
// hands out from a file, and how many of them it marks as key frames (not
// delta units), as `flvdemux ! h264parse ! identity silent=false` prints them.
#ifndef TVK_TESTS_SUPPORT_POSIX_GSTH264UNITS_H
#define TVK_TESTS_SUPPORT_POSIX_GSTH264UNITS_H

#include <string>

namespace tvktest {

struct GstH264Units {
  bool ok = false;  // gst-launch-1.0 ran and ended cleanly
  int units = 0;
  int keyUnits = 0;
  std::string error;
};

GstH264Units ReadH264UnitsWithGstreamer(const std::string& flvPath, int timeoutMs);

}  // namespace tvktest

#endif  // TVK_TESTS_SUPPORT_POSIX_GSTH264UNITS_H
