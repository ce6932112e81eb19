// Records the events a client delivers to its host callback, with the user
// pointer and the delivering thread, for the scenario tests.
#ifndef TVK_TESTS_SUPPORT_RTMPEVENTLOG_H
#define TVK_TESTS_SUPPORT_RTMPEVENTLOG_H

#include <functional>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "tavik.h"

namespace tvktest {

struct RecordedEvent {
  TVK_EVENT event;
  void* user;
  DWORD threadId;
};

class RtmpEventLog {
 public:
  RtmpEventLog();
  ~RtmpEventLog();
  RtmpEventLog(const RtmpEventLog&) = delete;
  RtmpEventLog& operator=(const RtmpEventLog&) = delete;

  // The host callback: user is the RtmpEventLog given at creation. Events that
  // arrive with a null user pointer go to the null-user sink, when one is set.
  static void Callback(TVK_EVENT event, void* user);
  static void SetNullUserSink(RtmpEventLog* log);

  std::vector<RecordedEvent> Events() const;
  std::vector<int> Codes() const;
  int Count(TVK_EVENT event) const;
  // Waits (a hang guard, not a timing check) until event was recorded count times.
  bool WaitForCount(TVK_EVENT event, int count, unsigned timeoutMs) const;
  void Clear();

 private:
  void Add(TVK_EVENT event, void* user);

  mutable CRITICAL_SECTION lock_;  // guards events_
  std::vector<RecordedEvent> events_;
};

// Polls pred every few milliseconds until it holds (true) or timeoutMs passed.
bool WaitUntil(const std::function<bool()>& pred, unsigned timeoutMs);

// "1 5 1 ..." for failure messages.
std::string EventCodesText(const std::vector<int>& codes);

}  // namespace tvktest

#endif  // TVK_TESTS_SUPPORT_RTMPEVENTLOG_H
