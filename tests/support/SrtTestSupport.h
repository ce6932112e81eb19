// What the SRT tests share, through the public header only: an event
// counter for the sender's callback, a bounded wait, a free UDP port and the
// statistics of one srt:// destination.
#ifndef TVK_TESTS_SUPPORT_SRTTESTSUPPORT_H
#define TVK_TESTS_SUPPORT_SRTTESTSUPPORT_H

#include <atomic>
#include <functional>

#include "tavik.h"

namespace tvktest {

// Counts each event value the callback receives; read from any thread.
class SrtEvents {
 public:
  static void OnEvent(TVK_EVENT event, void* user);
  unsigned Count(int event) const { return counts_[event & 31].load(); }

 private:
  std::atomic<unsigned> counts_[32] = {};
};

// Polls done() until it holds; false after timeoutMs.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 10000);

// A UDP port on 127.0.0.1 that nothing is bound to right now.
unsigned short FreeUdpPort();

// TVK_GetSRTStats of destination `index`, zeroed when the call fails.
TVK_SRT_STATS SrtStatsOf(void* sender, unsigned index = 0);

}  // namespace tvktest

#endif  // TVK_TESTS_SUPPORT_SRTTESTSUPPORT_H
