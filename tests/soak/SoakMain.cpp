// tvk_soak RUN [--option value ...]; see Soak.h and scripts/soak.sh.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "soak/Soak.h"

namespace {

// Prints the form of every run on stderr and returns 2, the exit code for a command line that
// cannot be run.
int Usage() {
  std::fprintf(stderr,
               "usage: tvk_soak live --url URL --record-dir DIR --seconds N [--kills-file FILE]\n"
               "       tvk_soak churn --target nginx|refused|silent|silent-dns|ts --url URL "
               "[--cycles N] [--seconds N]\n"
               "       tvk_soak silent-server [--udp 1] --port N --seconds N\n"
               "       tvk_soak hostile --seconds N --seed N [--progress FILE]\n"
               "       tvk_soak hostile --replay RTMP|TLS|upgrade --seed CASE_SEED [--control 1]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // After the program name and the run, the options come in name/value pairs, so argc must be
  // even. For example, 'tvk_soak churn --target ts' has argc 4 and passes.
  if (argc < 2 || (argc % 2) != 0) return Usage();
  const std::string run = argv[1];
  std::map<std::string, std::string> args;
  // A repeated option keeps its last value. Names are not checked, so an unknown option is
  // silently ignored.
  for (int i = 2; i + 1 < argc; i += 2) args[argv[i]] = argv[i + 1];
  auto text = [&](const char* name) { return args.count(name) ? args[name] : std::string(); };
  auto number = [&](const char* name, long fallback) {
    // strtol is used without an end check, so a non-numeric value reads as 0 rather than as the
    // fallback.
    return args.count(name) ? std::strtol(args[name].c_str(), nullptr, 10) : fallback;
  };
  if (run == "live") {
    tvksoak::LiveOptions o;
    o.url = text("--url");
    o.recordDir = text("--record-dir");
    o.seconds = static_cast<int>(number("--seconds", o.seconds));
    o.killsFile = text("--kills-file");
    // Only the URL and the recording directory are required. --kills-file may stay empty, and
    // --seconds defaults to LiveOptions' 120.
    if (o.url.empty() || o.recordDir.empty()) return Usage();
    return tvksoak::RunLivePublish(o);
  }
  if (run == "churn") {
    tvksoak::ChurnOptions o;
    o.target = text("--target");
    o.url = text("--url");
    o.cycles = static_cast<int>(number("--cycles", o.cycles));
    o.seconds = static_cast<int>(number("--seconds", o.seconds));
    // Only the target is checked here; an empty --url still goes on to RunChurn.
    if (o.target.empty()) return Usage();
    return tvksoak::RunChurn(o);
  }
  if (run == "silent-server") {
    const long port = number("--port", 0);
    if (port <= 0) return Usage();
    // Without --seconds the silent server runs for 600 s. --udp counts as true for any nonzero
    // number.
    return tvksoak::RunSilentServer(static_cast<int>(port), static_cast<int>(number("--seconds", 600)),
                                    number("--udp", 0) != 0);
  }
  if (run == "hostile") {
    tvksoak::HostileOptions o;
    o.seconds = static_cast<int>(number("--seconds", o.seconds));
    o.seed = static_cast<uint64_t>(number("--seed", 1));
    o.progressFile = text("--progress");
    o.replayKind = text("--replay");
    o.replayControl = number("--control", 0) != 0;
    // Every hostile option is optional, so this run has no Usage path. It defaults to 120 seconds
    // and seed 1.
    return tvksoak::RunHostile(o);
  }
  return Usage();
}
