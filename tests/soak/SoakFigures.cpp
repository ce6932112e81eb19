/*
 * Reads the figures a soak run reports about its own process from /proc, gives a monotonic
 * millisecond clock for timing runs, and prints the one result line the script collects. No state
 * is kept between calls.
 */
#include <dirent.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "soak/Soak.h"

namespace tvksoak {
namespace {

// Counts the names that do not start with a dot, which skips . and .. as well as any hidden name;
// returns -1 if the directory cannot be opened.
int CountEntries(const char* dir) {
  DIR* d = opendir(dir);
  if (d == nullptr) return -1;
  int n = 0;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] != '.') ++n;
  }
  closedir(d);
  return n - (std::string(dir) == "/proc/self/fd" ? 1 : 0);  // the one opendir holds
}

}  // namespace

ProcessFigures ReadProcessFigures() {
  ProcessFigures f;
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // VmRSS is given in kB: stol skips the spaces after the tag and stops at the unit. A missing
    // line leaves the field at 0.
    if (line.rfind("VmRSS:", 0) == 0) f.rssKb = std::stol(line.substr(6));
    if (line.rfind("Threads:", 0) == 0) f.threads = std::stoi(line.substr(8));
  }
  f.descriptors = CountEntries("/proc/self/fd");
  return f;
}

uint64_t NowMs() {
  using namespace std::chrono;
  return static_cast<uint64_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

int Report(const std::string& what, long count, bool pass, const std::string& figures) {
  // On a line of its own, whatever the library last printed.
  std::printf("\nSOAK|%s|%ld|%s|%s\n", what.c_str(), count, pass ? "PASS" : "FAIL", figures.c_str());
  // Flushed at once so the line is already out if the process ends abruptly afterwards.
  std::fflush(stdout);
  // 0 for PASS and 1 for FAIL; Usage returns 2, so a bad command line can be told apart from a
  // failed run.
  return pass ? 0 : 1;
}

}  // namespace tvksoak
