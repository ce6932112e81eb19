// Counts the library's events for the status line and the summary.
#ifndef TVKCAST_EVENTLOG_H
#define TVKCAST_EVENTLOG_H

#include <atomic>
#include <string>

#include "tavik.h"

namespace tvkcast {

const int kEventCount = 22;  // 0-14 classic, 15 reserved, 16-21 SRT

// "CONNECTED" for TVK_EVENT_CONNECTED; "EVENT_<n>" for a value outside the table.
std::string EventName(int event);

// Filled from the library's worker threads, read by the main thread: counters
// only, so a callback never blocks.
class CEventLog {
 public:
  CEventLog();

  // The callback given to the create functions, with the log as user pointer.
  static void OnEvent(TVK_EVENT event, void* user);

  void Record(int event);
  unsigned Count(int event) const;
  unsigned Total() const;
  int Last() const { return m_last.load(std::memory_order_acquire); }  // -1: none yet
  // "CONNECTED x1, DISCONNECTED x2" or "none".
  std::string Summary() const;

 private:
  std::atomic<unsigned> m_counts[kEventCount];
  std::atomic<unsigned> m_other;
  std::atomic<int> m_last;
};

// Prints the events that arrived since the last call, one line each
// ("event: CONNECTED"), to stream.
class CEventPrinter {
 public:
  explicit CEventPrinter(const CEventLog& log) : m_log(log) {}
  bool HasNew() const;
  void PrintNew(std::FILE* stream);

 private:
  const CEventLog& m_log;
  unsigned m_seen[kEventCount] = {};
};

}  // namespace tvkcast

#endif  // TVKCAST_EVENTLOG_H
