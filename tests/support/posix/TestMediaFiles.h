// Elementary-stream test media generated with ffmpeg at test time and cached in
// the build directory: H.264 Annex-B from libx264 and AAC-LC with ADTS headers.
#ifndef TVK_TESTS_SUPPORT_POSIX_TESTMEDIAFILES_H
#define TVK_TESTS_SUPPORT_POSIX_TESTMEDIAFILES_H

#include <string>

namespace tvktest {

struct ClipFormat {
  int width = 640;
  int height = 360;
  int fps = 25;
  int seconds = 10;
  int keyInterval = 50;  // frames between IDR pictures
  int sampleRate = 48000;
  int channels = 2;
};

struct ClipFiles {
  std::string h264;  // Annex-B, no B-frames, SPS/PPS in front of the first IDR
  std::string aac;   // ADTS frames of 1024 samples
};

// Generates the clip once per build directory; false (with the reason in *error)
// when ffmpeg is missing or fails.
bool EnsureTestClip(const ClipFormat& clipFormat, ClipFiles* files, std::string* error);

}  // namespace tvktest

#endif  // TVK_TESTS_SUPPORT_POSIX_TESTMEDIAFILES_H
