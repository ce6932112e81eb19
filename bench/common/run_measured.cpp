// Runs a command and prints its whole-process figures from wait4, for the
// benchmark scripts: a small launcher, so that the peak resident memory is the
// command's own and not that of the Python process that would otherwise fork
// it. Linux only; built by the scripts with g++ -O2.
//
// usage: run_measured OUTPUT_FILE COMMAND [ARG ...]
// prints "status S wall W cpu C user U sys Y faults F switches X rss_kb R"
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  timespec start, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  const pid_t pid = fork();
  if (pid == 0) {
    const int out = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out >= 0) dup2(out, 1);
    execvp(argv[2], argv + 2);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return 1;
  clock_gettime(CLOCK_MONOTONIC, &end);
  const double wall = (end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) * 1e-9;
  const double user = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec * 1e-6;
  const double sys = usage.ru_stime.tv_sec + usage.ru_stime.tv_usec * 1e-6;
  std::printf(
      "status %d wall %.6f cpu %.6f user %.6f sys %.6f faults %ld switches %ld rss_kb %ld\n",
      WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), wall, user + sys, user, sys,
      usage.ru_minflt + usage.ru_majflt, usage.ru_nvcsw + usage.ru_nivcsw, usage.ru_maxrss);
  return 0;
}
