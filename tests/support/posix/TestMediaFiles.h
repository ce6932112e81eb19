// Elementary-stream test media generated with ffmpeg at test time and cached in
// the build directory: H.264 Annex-B from libx264 and AAC-LC with ADTS headers;
// HEVC from libx265 (with B-frames) and AV1 from SVT-AV1 with the encoder's
// timestamps.
#ifndef TVK_TESTS_SUPPORT_POSIX_TESTMEDIAFILES_H
#define TVK_TESTS_SUPPORT_POSIX_TESTMEDIAFILES_H

#include <cstdint>
#include <string>
#include <vector>

namespace tvktest {

struct ClipFormat {
  int width = 640;
  int height = 360;
  int fps = 25;
  int seconds = 10;
  int keyInterval = 50;  // frames between IDR pictures
  // 0: x264's default quality. Otherwise a rendition at this video bitrate
  // (kbit/s, held by the rate control over a noisy picture so that every
  // rendition fills its rate) with SPS and PPS in front of every IDR, so that
  // a stream may switch between renditions of one format at any key frame.
  int videoKbit = 0;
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

// A video clip as an encoder hands it to a host: one access unit (HEVC,
// Annex-B) or temporal unit (AV1, OBUs) per frame, in decoding order, with
// its 90 kHz times and whether the bitstream makes it a key frame.
struct CodedFrame {
  std::vector<uint8_t> data;
  long long pts = 0;
  long long dts = 0;
  bool key = false;
};
struct CodedClip {
  std::vector<CodedFrame> frames;
  std::string elementary;  // the whole stream as a file: .hevc (Annex-B) or .obu
  std::string reference;   // the file the encoder wrote (.ts for HEVC, .ivf for AV1)
};
// keyInterval and fps, size and seconds from clipFormat; HEVC with up to
// three B-frames between references. False, with the reason, when ffmpeg
// or the encoder is missing.
bool LoadHevcClip(const ClipFormat& clipFormat, CodedClip* clip, std::string* error);
bool LoadAv1Clip(const ClipFormat& clipFormat, CodedClip* clip, std::string* error);

}  // namespace tvktest

#endif  // TVK_TESTS_SUPPORT_POSIX_TESTMEDIAFILES_H
