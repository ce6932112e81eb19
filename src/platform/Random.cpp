// The Windows C run-time generator, reproduced so that every OS draws the
// same sequence for the same seed.
#include "platform/Platform.h"

namespace {

// Per thread, like the run-time library's state on Windows: one thread's
// seeding never disturbs another's sequence, and no lock is needed.
thread_local unsigned int t_randomState = 1;

}  // namespace

void TvkSrand(unsigned seed) {
  t_randomState = seed;
}

int TvkRand() {
  t_randomState = t_randomState * 214013u + 2531011u;
  return static_cast<int>((t_randomState >> 16) & 0x7fff);
}
