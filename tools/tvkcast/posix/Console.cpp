#include "../Console.h"

#include <signal.h>
#include <time.h>
#include <unistd.h>

namespace tvkcast {

namespace {

volatile sig_atomic_t g_stopRequested = 0;

void OnStopSignal(int) {
  g_stopRequested = 1;
}

}  // namespace

bool IsTerminal(std::FILE* stream) {
  return isatty(fileno(stream)) == 1;
}

void InstallStopHandler() {
  struct sigaction action = {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // A closed pipe on our output must not kill us before the clients are destroyed.
  signal(SIGPIPE, SIG_IGN);
}

bool StopRequested() {
  return g_stopRequested != 0;
}

void SleepMs(unsigned milliseconds) {
  struct timespec wait = {static_cast<time_t>(milliseconds / 1000),
                          static_cast<long>(milliseconds % 1000) * 1000000L};
  while (nanosleep(&wait, &wait) != 0 && !g_stopRequested) {
  }
}

}  // namespace tvkcast
