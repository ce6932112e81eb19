#include "support/posix/TestMediaFiles.h"

#include <unistd.h>

#include <cstdio>

#include "support/posix/PeerProcess.h"
#include "support/posix/TempDir.h"

namespace tvktest {
namespace {

// Writes through a private temporary name and renames, so parallel test
// programs never read a half-written file.
bool Generate(const std::string& path, std::vector<std::string> argv, std::string* error) {
  if (FileExists(path)) return true;
  std::string temp = path + ".part" + std::to_string(getpid());
  argv.push_back(temp);
  std::string err;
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
  std::string video = std::to_string(s.width) + "x" + std::to_string(s.height) + "-" +
                      std::to_string(s.fps) + "fps-" + std::to_string(s.seconds) + "s-k" +
                      std::to_string(s.keyInterval);
  std::string audio = std::to_string(s.sampleRate) + "hz-" + std::to_string(s.channels) + "ch-" +
                      std::to_string(s.seconds) + "s";
  files->h264 = dir + "/video-" + video + ".h264";
  files->aac = dir + "/audio-" + audio + ".aac";
  std::string key = std::to_string(s.keyInterval);
  if (!Generate(files->h264,
                {"ffmpeg",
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
                 "h264"},
                error))
    return false;
  return Generate(files->aac,
                  {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                   "sine=frequency=440:sample_rate=" + std::to_string(s.sampleRate), "-t",
                   std::to_string(s.seconds), "-ac", std::to_string(s.channels), "-c:a", "aac",
                   "-b:a", "128k", "-f", "adts"},
                  error);
}

}  // namespace tvktest
