/*
 * Generates test media with ffmpeg once per build directory and reads the HEVC and AV1 clips back
 * as per-frame coded units. EnsureTestClip writes raw H.264 and ADTS AAC files. LoadHevcClip and
 * LoadAv1Clip each first encode a reference file (MPEG-TS or IVF), then stream-copy it to an
 * elementary file, then parse the reference to fill CodedClip::frames with 90 kHz times and
 * key-frame flags. Every file name is built from the ClipFormat fields, so a cached file is reused
 * only for identical parameters.
 */
#include "support/posix/TestMediaFiles.h"

#include <unistd.h>

#include <cstdio>

#include "support/EnhancedFlv.h"
#include "support/TsPackets.h"
#include "support/posix/PeerProcess.h"
#include "support/posix/TempDir.h"

namespace tvktest {
namespace {

// Writes through a private temporary name and renames, so parallel test
// programs never read a half-written file.
bool Generate(const std::string& path, std::vector<std::string> argv, std::string* error) {
  // An existing file is taken as complete, because only a finished temporary file is ever renamed
  // onto this name.
  if (FileExists(path)) return true;
  // The pid suffix keeps parallel test programs from writing the same temporary file; the output
  // path is appended last to ffmpeg's arguments.
  std::string temp = path + ".part" + std::to_string(getpid());
  argv.push_back(temp);
  std::string err;
  // A 300 s limit; RunProgram's -1 (could not start, or timed out) also takes the failure branch
  // below.
  int code = RunProgram(argv, 300000, nullptr, &err);
  if (code != 0 || rename(temp.c_str(), path.c_str()) != 0) {
    remove(temp.c_str());
    *error = "ffmpeg failed (" + std::to_string(code) + "): " + err;
    return false;
  }
  return true;
}

}  // namespace

bool EnsureTestClip(const ClipFormat& s, ClipFiles* files, std::string* error) {
  std::string dir = BuildCacheDir();
  // With the default format the video key is "640x360-25fps-10s-k50".
  std::string video = std::to_string(s.width) + "x" + std::to_string(s.height) + "-" +
                      std::to_string(s.fps) + "fps-" + std::to_string(s.seconds) + "s-k" +
                      std::to_string(s.keyInterval);
  std::string audio = std::to_string(s.sampleRate) + "hz-" + std::to_string(s.channels) + "ch-" +
                      std::to_string(s.seconds) + "s";
  // keyint and min-keyint both get this value, so key frames come at a fixed interval.
  std::string key = std::to_string(s.keyInterval);
  std::vector<std::string> encode = {
      "ffmpeg",
      "-nostdin",
      "-v",
      "error",
      "-y",
      "-f",
      "lavfi",
      "-i",
      "testsrc2=size=" + std::to_string(s.width) + "x" + std::to_string(s.height) +
          ":rate=" + std::to_string(s.fps),
      "-t",
      std::to_string(s.seconds),
      "-c:v",
      "libx264",
      "-preset",
      "veryfast",
      "-pix_fmt",
      "yuv420p",
      "-x264-params",
      "keyint=" + key + ":min-keyint=" + key + ":scenecut=0:bframes=0",
      "-f",
      "h264"};
  if (s.videoKbit != 0) {
    const std::string rate = std::to_string(s.videoKbit) + "k";
    // Each bitrate gets its own cache file, e.g. "640x360-25fps-10s-k50-800k".
    video += "-" + rate;
    // Inserting before the last four arguments puts the filter and rate options ahead of
    // "-x264-params", its value, "-f" and "h264".
    encode.insert(encode.end() - 4, {"-vf", "noise=alls=12:allf=t", "-b:v", rate, "-maxrate", rate,
                                     "-bufsize", rate});
    // After the insert, the element three from the end is still the x264 parameter string, which
    // now gains repeat-headers.
    encode[encode.size() - 3] += ":repeat-headers=1";
  }
  files->h264 = dir + "/video-" + video + ".h264";
  // The audio name does not depend on the video fields, so all video renditions share one AAC
  // file.
  files->aac = dir + "/audio-" + audio + ".aac";
  if (!Generate(files->h264, encode, error)) return false;
  return Generate(files->aac,
                  {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                   "sine=frequency=440:sample_rate=" + std::to_string(s.sampleRate), "-t",
                   std::to_string(s.seconds), "-ac", std::to_string(s.channels), "-c:a", "aac",
                   "-b:a", "128k", "-f", "adts"},
                  error);
}

namespace {

std::string ClipName(const ClipFormat& s) {
  return std::to_string(s.width) + "x" + std::to_string(s.height) + "-" + std::to_string(s.fps) +
         "fps-" + std::to_string(s.seconds) + "s-k" + std::to_string(s.keyInterval);
}

std::vector<std::string> TestSource(const ClipFormat& s) {
  return {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
          "testsrc2=size=" + std::to_string(s.width) + "x" + std::to_string(s.height) +
              ":rate=" + std::to_string(s.fps),
          "-t", std::to_string(s.seconds), "-pix_fmt", "yuv420p"};
}

// Reads n bytes (at most 4) as a little-endian unsigned value, starting from the last byte so that
// the first byte ends up least significant; for example, bytes 0x20 0x03 give 0x0320 = 800.
uint32_t Le(const std::string& b, size_t at, int n) {
  uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(b[at + static_cast<size_t>(i)]);
  return v;
}

}  // namespace

bool LoadHevcClip(const ClipFormat& s, CodedClip* clip, std::string* error) {
  const std::string dir = BuildCacheDir();
  const std::string key = std::to_string(s.keyInterval);
  clip->reference = dir + "/hevc-" + ClipName(s) + ".ts";
  clip->elementary = dir + "/hevc-" + ClipName(s) + ".hevc";
  std::vector<std::string> encode = TestSource(s);
  // x265's defaults otherwise: open groups of pictures (CRA key frames with
  // leading pictures) and B-frames.
  for (const char* a : {"-c:v", "libx265", "-preset", "ultrafast", "-x265-params"}) encode.push_back(a);
  encode.push_back("keyint=" + key + ":min-keyint=" + key + ":scenecut=0:bframes=3:log-level=error");
  encode.push_back("-f");
  encode.push_back("mpegts");
  if (!Generate(clip->reference, encode, error)) return false;
  // The elementary file is a stream copy of the reference, so both hold the same coded units.
  if (!Generate(clip->elementary,
                {"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", clip->reference, "-c", "copy",
                 "-f", "hevc"},
                error)) {
    return false;
  }
  std::string ts;
  if (!ReadWholeFile(clip->reference, &ts)) {
    *error = "cannot read " + clip->reference;
    return false;
  }
  const std::vector<const uint8_t*> packets =
      TsSplit(reinterpret_cast<const uint8_t*>(ts.data()), ts.size() / kTsPacketSize);
  clip->frames.clear();
  for (TsPesFrame& f : TsPesFrames(packets, 0x100)) {  // FFmpeg's first PID
    CodedFrame frame;
    frame.pts = f.pts;
    frame.dts = f.dts;
    // The key flag comes from the bitstream, not from the container's markings.
    frame.key = HevcAccessUnitHasIrap(f.payload.data(), f.payload.size());
    frame.data = std::move(f.payload);
    clip->frames.push_back(std::move(frame));
  }
  // error is written only when nothing was found, so a successful call leaves it unchanged.
  if (clip->frames.empty()) *error = "no HEVC access units in " + clip->reference;
  return !clip->frames.empty();
}

bool LoadAv1Clip(const ClipFormat& s, CodedClip* clip, std::string* error) {
  const std::string dir = BuildCacheDir();
  clip->reference = dir + "/av1-" + ClipName(s) + ".ivf";
  clip->elementary = dir + "/av1-" + ClipName(s) + ".obu";
  std::vector<std::string> encode = TestSource(s);
  for (const char* a : {"-c:v", "libsvtav1", "-preset", "12", "-g"}) encode.push_back(a);
  encode.push_back(std::to_string(s.keyInterval));
  encode.push_back("-f");
  encode.push_back("ivf");
  if (!Generate(clip->reference, encode, error)) return false;
  if (!Generate(clip->elementary,
                {"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", clip->reference, "-c", "copy",
                 "-f", "obu"},
                error)) {
    return false;
  }
  std::string ivf;
  // The file must be at least 32 bytes long and start with the DKIF signature before any header
  // field is read.
  if (!ReadWholeFile(clip->reference, &ivf) || ivf.size() < 32 || ivf.compare(0, 4, "DKIF") != 0) {
    *error = "not an IVF file: " + clip->reference;
    return false;
  }
  // Header: time base as rate (den) and scale (num); frames: size, pts, data.
  const uint32_t rate = Le(ivf, 16, 4), scale = Le(ivf, 20, 4);
  clip->frames.clear();
  // Frames begin at the header length stored at offset 6; each frame header has 12 bytes (4 for
  // the size, 8 for the pts), and the loop runs only while a whole frame header remains.
  for (size_t at = Le(ivf, 6, 2); at + 12 <= ivf.size();) {
    const size_t n = Le(ivf, at, 4);
    const long long pts = static_cast<long long>(Le(ivf, at + 4, 4)) |
                          static_cast<long long>(Le(ivf, at + 8, 4)) << 32;
    // Stops at a frame whose data would run past the end of the file, and on a zero rate, which
    // would divide by zero below.
    if (at + 12 + n > ivf.size() || rate == 0) break;
    CodedFrame frame;
    frame.data.assign(ivf.begin() + static_cast<long>(at + 12), ivf.begin() + static_cast<long>(at + 12 + n));
    // Converts from units of scale/rate seconds to 90 kHz, multiplying before dividing; with rate
    // 25, scale 1 and pts 3 this gives 3*90000/25 = 10800. IVF stores one time per frame, so it is
    // used for both pts and dts.
    frame.pts = frame.dts = pts * 90000 * scale / rate;
    frame.key = Av1TemporalUnitHasShownKeyFrame(frame.data.data(), frame.data.size());
    clip->frames.push_back(std::move(frame));
    at += 12 + n;
  }
  if (clip->frames.empty()) *error = "no AV1 frames in " + clip->reference;
  return !clip->frames.empty();
}

}  // namespace tvktest
