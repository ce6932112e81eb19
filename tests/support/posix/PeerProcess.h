// Child programs (nginx, ffmpeg, ffprobe) that a test starts and stops by pid.
#ifndef TVK_TESTS_SUPPORT_POSIX_PEERPROCESS_H
#define TVK_TESTS_SUPPORT_POSIX_PEERPROCESS_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace tvktest {

class PeerProcess {
 public:
  PeerProcess() = default;
  ~PeerProcess() { Stop(); }
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  // Starts argv[0] (searched in PATH) with stdin from /dev/null and stdout and
  // stderr appended to logPath (/dev/null when empty).
  bool Start(const std::vector<std::string>& argv, const std::string& logPath = "");
  // Waits up to timeoutMs for the child to end; on true, *exitCode holds its exit
  // code (128 + signal number when a signal ended it).
  bool Wait(int timeoutMs, int* exitCode = nullptr);
  bool Running();
  // SIGTERM, SIGKILL after graceMs, and reaps the child. Safe to call twice.
  void Stop(int graceMs = 5000);
  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int exitCode_ = -1;
};

// Runs a program to its end and returns its exit code, or -1 when it could not be
// started or was killed after timeoutMs. stdout and stderr go to *out and *err.
int RunProgram(const std::vector<std::string>& argv, int timeoutMs, std::string* out = nullptr,
               std::string* err = nullptr);

// A free TCP port on 127.0.0.1 (bound once with port 0 and released again).
int FreeTcpPort();

// True once a TCP connection to 127.0.0.1:port succeeds, false after timeoutMs.
bool WaitForTcpPort(int port, int timeoutMs);

// True once something listens on the TCP port (read from /proc/net/tcp, without
// connecting: a one-shot server such as `ffmpeg -listen 1` takes only one).
bool WaitForListeningPort(int port, int timeoutMs);

// True once a UDP socket is bound to the port (from /proc/net/udp): a receiver
// such as `ffmpeg -i rtp://...` is ready for datagrams.
bool WaitForUdpPort(int port, int timeoutMs);

}  // namespace tvktest

#endif  // TVK_TESTS_SUPPORT_POSIX_PEERPROCESS_H
