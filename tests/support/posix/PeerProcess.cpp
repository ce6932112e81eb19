/*
 * Starts child programs with fork and execvp and waits for them by polling waitpid against a
 * monotonic clock. PeerProcess holds one long-running child and its last exit code, and stops it
 * with SIGTERM and then SIGKILL. RunProgram runs a program to completion and captures stdout and
 * stderr through unlinked temporary files. The port helpers poll connect attempts or the kernel's
 * /proc socket tables until a deadline.
 */
#include "support/posix/PeerProcess.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace tvktest {
namespace {

void SleepMs(int ms) {
  struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&ts, nullptr);
}

long long NowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Monotonic time, so deadlines do not move when the wall clock changes.
  return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

int DecodeStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // Death by a signal maps to 128 plus its number, so SIGKILL (9) gives 137; any other status
  // gives -1.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// fork/exec with stdin from /dev/null and the given descriptors for stdout/stderr.
pid_t Spawn(const std::vector<std::string>& argv, int outFd, int errFd) {
  if (argv.empty()) return -1;
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = fork();
  // A failed fork returns -1, and the parent gets the child's pid; only the child continues below.
  if (pid != 0) return pid;
  int nullFd = open("/dev/null", O_RDWR);
  dup2(nullFd, 0);
  dup2(outFd >= 0 ? outFd : nullFd, 1);
  dup2(errFd >= 0 ? errFd : nullFd, 2);
  // Own process group, so a terminal's signals meant for the test skip the peer.
  setpgid(0, 0);
  execvp(args[0], args.data());
  // Reached only when execvp fails, such as when the program is not on PATH; the caller then sees
  // exit code 127.
  _exit(127);
}

std::string ReadAll(int fd) {
  std::string text;
  // The child wrote through a duplicate of this descriptor that shares its file offset, so the
  // offset is rewound before reading.
  lseek(fd, 0, SEEK_SET);
  char buf[65536];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  return text;
}

int TempFile() {
  char name[] = "/tmp/tvk-out-XXXXXX";
  int fd = mkstemp(name);
  // Unlinked at once: the file lasts only as long as its open descriptors, so nothing is left
  // behind in /tmp.
  if (fd >= 0) unlink(name);
  return fd;
}

}  // namespace

bool PeerProcess::Start(const std::vector<std::string>& argv, const std::string& logPath) {
  // Any earlier child is stopped first, so one PeerProcess owns at most one process.
  Stop();
  int logFd = -1;
  if (!logPath.empty()) {
    logFd = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (logFd < 0) return false;
  }
  // stdout and stderr share one append-mode log; the parent closes its copy because the child
  // holds its own duplicates.
  pid_ = Spawn(argv, logFd, logFd);
  if (logFd >= 0) close(logFd);
  exitCode_ = -1;
  return pid_ > 0;
}

bool PeerProcess::Wait(int timeoutMs, int* exitCode) {
  // With no child this returns true at once and reports the last collected exit code, which is -1
  // when none was collected.
  if (pid_ <= 0) {
    if (exitCode) *exitCode = exitCode_;
    return true;
  }
  long long deadline = NowMs() + timeoutMs;
  for (;;) {
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      exitCode_ = DecodeStatus(status);
      pid_ = -1;
      if (exitCode) *exitCode = exitCode_;
      return true;
    }
    // A waitpid error, such as for a child that was already reaped, counts as gone and leaves the
    // stored exit code unchanged.
    if (r < 0) {
      pid_ = -1;
      if (exitCode) *exitCode = exitCode_;
      return true;
    }
    if (NowMs() >= deadline) return false;
    SleepMs(10);
  }
}

bool PeerProcess::Running() {
  // Wait(0) polls once and reaps the child if it has ended, storing its exit code.
  return pid_ > 0 && !Wait(0);
}

void PeerProcess::Stop(int graceMs) {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  // The child gets graceMs to exit after SIGTERM; otherwise it is killed and waited on for up to
  // 10 seconds.
  if (!Wait(graceMs)) {
    kill(pid_, SIGKILL);
    Wait(10000);
  }
}

int RunProgram(const std::vector<std::string>& argv, int timeoutMs, std::string* out,
               std::string* err) {
  int outFd = TempFile();
  int errFd = TempFile();
  // Stays -1 on a spawn failure, a waitpid error or a timeout; after a timeout the child is killed
  // and reaped, and its partial output is still returned.
  int result = -1;
  pid_t pid = Spawn(argv, outFd, errFd);
  if (pid > 0) {
    long long deadline = NowMs() + timeoutMs;
    int status = 0;
    for (;;) {
      pid_t r = waitpid(pid, &status, WNOHANG);
      if (r == pid) {
        result = DecodeStatus(status);
        break;
      }
      if (r < 0) break;
      if (NowMs() >= deadline) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        break;
      }
      SleepMs(10);
    }
  }
  if (out && outFd >= 0) *out = ReadAll(outFd);
  if (err && errFd >= 0) *err = ReadAll(errFd);
  if (outFd >= 0) close(outFd);
  if (errFd >= 0) close(errFd);
  return result;
}

int FreeTcpPort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return -1;
  sockaddr_in addr;
  memset(&addr, 0, sizeof addr);
  addr.sin_family = AF_INET;
  // Binding to port 0 lets the kernel choose a free loopback port; the socket is closed before
  // returning, so the port is free but not reserved.
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  int port = -1;
  socklen_t len = sizeof addr;
  if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  close(s);
  return port;
}

bool WaitForTcpPort(int port, int timeoutMs) {
  long long deadline = NowMs() + timeoutMs;
  for (;;) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr;
    memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = s >= 0 && connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    if (s >= 0) close(s);
    if (ok) return true;
    if (NowMs() >= deadline) return false;
    SleepMs(20);
  }
}

bool WaitForListeningPort(int port, int timeoutMs) {
  char local[16];
  // /proc/net/tcp lists local addresses as hex IP:PORT, so port 8080 becomes ":1F90 "; the space
  // added after each address makes the match end at the port. Only IPv4 sockets are listed here.
  snprintf(local, sizeof local, ":%04X ", port);
  long long deadline = NowMs() + timeoutMs;
  for (;;) {
    FILE* f = fopen("/proc/net/tcp", "r");
    if (f) {
      char line[512];
      bool found = false;
      while (!found && fgets(line, sizeof line, f)) {
        // "  sl  local_address rem_address   st ..." with st 0A for LISTEN.
        char address[64], remote[64], state[8];
        if (sscanf(line, "%*s %63s %63s %7s", address, remote, state) == 3 &&
            strcmp(state, "0A") == 0)
          found = (std::string(address) + " ").find(local) != std::string::npos;
      }
      fclose(f);
      if (found) return true;
    }
    if (NowMs() >= deadline) return false;
    SleepMs(20);
  }
}

}  // namespace tvktest

namespace tvktest {

bool WaitForUdpPort(int port, int timeoutMs) {
  char local[16];
  snprintf(local, sizeof local, ":%04X ", port);
  long long deadline = NowMs() + timeoutMs;
  for (;;) {
    FILE* f = fopen("/proc/net/udp", "r");
    if (f) {
      char line[512];
      bool found = false;
      while (!found && fgets(line, sizeof line, f)) {
        char address[64];
        // UDP sockets have no listening state, so any IPv4 socket bound to the port counts.
        if (sscanf(line, "%*s %63s", address) == 1)
          found = (std::string(address) + " ").find(local) != std::string::npos;
      }
      fclose(f);
      if (found) return true;
    }
    if (NowMs() >= deadline) return false;
    SleepMs(20);
  }
}

}  // namespace tvktest
