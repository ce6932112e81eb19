// The soak driver behind scripts/soak.sh: long runs of the library through its
// public header against real peers (nginx-rtmp, ffprobe) and the scripted
// servers of the test tree. Each run prints one result line,
//   SOAK|what|count|PASS or FAIL|figures
// which the script gathers into its table; everything else goes to stderr.
#ifndef TVK_TESTS_SOAK_SOAK_H
#define TVK_TESTS_SOAK_SOAK_H

#include <cstdint>
#include <string>

namespace tvksoak {

// Resident memory, open descriptors and threads of this process, from /proc.
struct ProcessFigures {
  long rssKb = 0;
  int descriptors = 0;
  int threads = 0;
};
ProcessFigures ReadProcessFigures();

// Milliseconds of a monotonic clock.
uint64_t NowMs();

// Prints the result line on stdout (flushed) and returns the exit code of the run.
int Report(const std::string& what, long count, bool pass, const std::string& figures);

// A small deterministic generator, so a failing case can be replayed from its seed.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed * 2654435761u + 1) {}
  uint32_t Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return static_cast<uint32_t>(state_ >> 11);
  }
  // Uniform in [0, n); n > 0.
  uint32_t Below(uint32_t n) { return Next() % n; }
  bool OneIn(uint32_t n) { return Below(n) == 0; }

 private:
  uint64_t state_;
};

struct LiveOptions {
  std::string url;        // nginx's live application, stream name included
  std::string recordDir;  // where nginx writes one recording per publish
  int seconds = 120;      // publishing time
  std::string killsFile;  // holds the number of restarts the script made, read at the end
};
int RunLivePublish(const LiveOptions& options);

struct ChurnOptions {
  std::string target;  // "nginx", "refused", "silent", "silent-dns" or "ts"
  std::string url;     // RTMP URL (a destination list for "ts")
  int cycles = 1000;
  int seconds = 600;   // the run stops early when this is exceeded (and fails)
};
int RunChurn(const ChurnOptions& options);

// Accepts connections on 127.0.0.1:port and never answers (reads and discards
// what arrives), for at most `seconds`.
int RunSilentServer(int port, int seconds, bool udp);

struct HostileOptions {
  int seconds = 120;
  uint64_t seed = 1;
  std::string progressFile;  // the case under way, for a report after a crash
  std::string replayKind;    // "RTMP", "TLS" or "upgrade": run only the case of `seed`
  bool replayControl = false;
};
int RunHostile(const HostileOptions& options);

}  // namespace tvksoak

#endif  // TVK_TESTS_SOAK_SOAK_H
