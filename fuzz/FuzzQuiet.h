// Every fuzz target sends standard output to /dev/null before the first
// input: the library writes debug texts there, and a terminal or pipe slows a
// run severalfold. libFuzzer reports on standard error, which stays.
#ifndef TVK_FUZZ_FUZZQUIET_H
#define TVK_FUZZ_FUZZQUIET_H

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

inline void SilenceStandardOutput() {
  std::fflush(stdout);
  const int fd = open("/dev/null", O_WRONLY);
  if (fd >= 0) {
    dup2(fd, STDOUT_FILENO);
    close(fd);
  }
}

#define TVK_FUZZ_QUIET_STDOUT                          \
  extern "C" int LLVMFuzzerInitialize(int*, char***) { \
    SilenceStandardOutput();                           \
    return 0;                                          \
  }

#endif  // TVK_FUZZ_FUZZQUIET_H
