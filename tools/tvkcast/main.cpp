// tvkcast: a command-line host of the Tavik library, using only its public
// header, the way a capture application does.
#include <cstdio>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "Commands.h"

namespace tvkcast {

// Every error and warning goes to stderr with the tool's name in front, and is flushed before
// returning.
void PrintError(const std::string& message) {
  std::fprintf(stderr, "tvkcast: %s\n", message.c_str());
  std::fflush(stderr);
}

// Loads the named video and audio, or prints the error and returns false with fps untouched. On
// success the frame rate comes from ChooseFrameRate, using the given fps when hasFps is set and
// otherwise the SPS, and input warnings are printed without failing the load.
bool LoadCommandMedia(const Options& options, MediaInput& input, double& fps) {
  std::string error;
  if (!LoadMedia(options.videoPath, options.audioPath, options.codec, input, error)) {
    PrintError(error);
    return false;
  }
  fps = ChooseFrameRate(options.hasFps, options.fps, input.sps);
  for (const std::string& warning : InputWarnings(input)) PrintError(warning);
  return true;
}

}  // namespace tvkcast

int main(int argc, char** argv) {
  using namespace tvkcast;
  std::vector<std::string> args(argv + 1, argv + argc);
  Options options;
  std::string error;
  // A bad command line prints the error and then the usage to stderr, with kExitUsage; asking for
  // help prints the usage to stdout, with kExitOk.
  if (!ParseCommandLine(args, options, error)) {
    PrintError(error);
    std::fputs(UsageText(), stderr);
    return kExitUsage;
  }
  // Each Run function's result is the process exit code.
  switch (options.command) {
    case Command::kRtmp:
      return RunRtmp(options);
    case Command::kTs:
      return RunTs(options);
    case Command::kProbe:
      return RunProbe(options);
    case Command::kUpgradeCheck:
      return RunUpgradeCheck(options);
    case Command::kHelp:
    default:
      std::fputs(UsageText(), stdout);
      return kExitOk;
  }
}
