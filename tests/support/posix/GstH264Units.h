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

// The same count for any container and parser (`tsdemux`, `h265parse`):
// `filesrc ! DEMUX ! PARSE ! identity silent=false ! fakesink`.
GstH264Units ReadParsedUnitsWithGstreamer(const std::string& path, const std::string& demux,
                                          const std::string& parse, int timeoutMs);

}  // namespace tvktest

#endif  // TVK_TESTS_SUPPORT_POSIX_GSTH264UNITS_H
