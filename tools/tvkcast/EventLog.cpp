/*
 * Gives each library event a printable name and counts the events in atomics. The library's worker
 * threads increment the counters through the static callback, and the main thread reads them.
 * CEventPrinter keeps the counts it last printed and prints only the difference since then.
 */
#include "EventLog.h"

#include <cstdio>

namespace tvkcast {

namespace {

// The index is the event value, so the order must follow TVK_EVENT. The array size is kEventCount,
// so an extra name would not compile.
const char* const kEventNames[kEventCount] = {
    "CONNECT_FAILED",     "CONNECTED",        "TIMER",
    "SEND_FAILED",        "RECEIVE_FAILED",   "DISCONNECTED",
    "DISCONNECTED_ERROR", "SEND_DISCARDED",   "KEYFRAME_REQUEST",
    "SEND_COMPLETE",      "AUTH_REQUIRED",    "AUTH_FAILED",
    "AUTH_NO_SUCH_USER",  "AUTH_REJECTED",    "PUBLISH_DENIED",
    "EVENT_15",           "SRT_CONNECTED",    "SRT_CONNECT_FAILED",
    "SRT_REJECTED",       "SRT_DISCONNECTED", "SRT_RECONNECTING",
    "SRT_GAVE_UP",
};

}  // namespace

// A value outside the table is named by its number: 30 gives "EVENT_30".
std::string EventName(int event) {
  if (event >= 0 && event < kEventCount) return kEventNames[event];
  return "EVENT_" + std::to_string(event);
}

CEventLog::CEventLog() : m_other(0), m_last(-1) {
  for (auto& count : m_counts) count.store(0);
}

// Static, so it can be passed as a plain function pointer; a null user pointer drops the event.
void CEventLog::OnEvent(TVK_EVENT event, void* user) {
  if (user != nullptr) static_cast<CEventLog*>(user)->Record(static_cast<int>(event));
}

// Each counter stands alone, so relaxed increments are enough. The release store of the last event
// pairs with the acquire load in Last.
void CEventLog::Record(int event) {
  if (event >= 0 && event < kEventCount) {
    m_counts[event].fetch_add(1, std::memory_order_relaxed);
  } else {
    m_other.fetch_add(1, std::memory_order_relaxed);
  }
  m_last.store(event, std::memory_order_release);
}

unsigned CEventLog::Count(int event) const {
  if (event < 0 || event >= kEventCount) return 0;
  return m_counts[event].load(std::memory_order_acquire);
}

// The counters are loaded one by one, so the total taken during events is not one instant's
// snapshot.
unsigned CEventLog::Total() const {
  unsigned total = m_other.load();
  for (const auto& count : m_counts) total += count.load();
  return total;
}

std::string CEventLog::Summary() const {
  std::string text;
  for (int event = 0; event < kEventCount; ++event) {
    const unsigned count = Count(event);
    if (count == 0) continue;
    if (!text.empty()) text += ", ";
    text += EventName(event) + " x" + std::to_string(count);
  }
  if (m_other.load() != 0) {
    if (!text.empty()) text += ", ";
    text += "unknown x" + std::to_string(m_other.load());
  }
  return text.empty() ? "none" : text;
}

bool CEventPrinter::HasNew() const {
  for (int event = 0; event < kEventCount; ++event) {
    if (m_log.Count(event) != m_seen[event]) return true;
  }
  return false;
}

void CEventPrinter::PrintNew(std::FILE* stream) {
  for (int event = 0; event < kEventCount; ++event) {
    const unsigned count = m_log.Count(event);
    if (count == m_seen[event]) continue;
    // Unsigned subtraction still gives the right difference if a counter wraps past its maximum.
    const unsigned added = count - m_seen[event];
    m_seen[event] = count;
    if (added == 1) {
      std::fprintf(stream, "event: %s\n", EventName(event).c_str());
    } else {
      std::fprintf(stream, "event: %s (x%u)\n", EventName(event).c_str(), added);
    }
  }
  std::fflush(stream);
}

}  // namespace tvkcast
