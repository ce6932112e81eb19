/*
 * Keeps a lock-guarded list of each event a client delivers, with the user pointer as passed and
 * the delivering thread. Callback routes null-user events to one global sink. Every reader takes a
 * copied snapshot, and waits poll it through WaitUntil.
 */
#include "support/RtmpEventLog.h"

namespace tvktest {
namespace {

RtmpEventLog* g_nullUserSink = nullptr;

}  // namespace

RtmpEventLog::RtmpEventLog() {
  InitializeCriticalSection(&lock_);
}

RtmpEventLog::~RtmpEventLog() {
  DeleteCriticalSection(&lock_);
}

void RtmpEventLog::Callback(TVK_EVENT event, void* user) {
  // A null user pointer is still recorded as null, so a test can see that the client passed it
  // through unchanged.
  RtmpEventLog* log = user ? static_cast<RtmpEventLog*>(user) : g_nullUserSink;
  if (log) log->Add(event, user);
}

void RtmpEventLog::SetNullUserSink(RtmpEventLog* log) {
  g_nullUserSink = log;
}

void RtmpEventLog::Add(TVK_EVENT event, void* user) {
  EnterCriticalSection(&lock_);
  events_.push_back({event, user, GetCurrentThreadId()});
  LeaveCriticalSection(&lock_);
}

std::vector<RecordedEvent> RtmpEventLog::Events() const {
  EnterCriticalSection(&lock_);
  std::vector<RecordedEvent> copy = events_;
  LeaveCriticalSection(&lock_);
  return copy;
}

std::vector<int> RtmpEventLog::Codes() const {
  std::vector<int> codes;
  for (const RecordedEvent& e : Events()) codes.push_back(e.event);
  return codes;
}

int RtmpEventLog::Count(TVK_EVENT event) const {
  int n = 0;
  for (const RecordedEvent& e : Events()) n += e.event == event;
  return n;
}

bool RtmpEventLog::WaitForCount(TVK_EVENT event, int count, unsigned timeoutMs) const {
  return WaitUntil([&] { return Count(event) >= count; }, timeoutMs);
}

void RtmpEventLog::Clear() {
  EnterCriticalSection(&lock_);
  events_.clear();
  LeaveCriticalSection(&lock_);
}

// DWORD subtraction still gives the right elapsed time when the tick count wraps. After the
// deadline pred gets one last try, so a late success still counts.
bool WaitUntil(const std::function<bool()>& pred, unsigned timeoutMs) {
  DWORD start = GetTickCount();
  for (;;) {
    if (pred()) return true;
    if (GetTickCount() - start >= timeoutMs) return pred();
    Sleep(5);
  }
}

std::string EventCodesText(const std::vector<int>& codes) {
  std::string text;
  for (int c : codes) text += (text.empty() ? "" : " ") + std::to_string(c);
  return text;
}

}  // namespace tvktest
