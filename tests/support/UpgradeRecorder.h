// Records what the upgrade client hands the host: events and result records,
// with waits for the tests (hang guards only). Uses only the public header.
#ifndef TVK_TESTS_SUPPORT_UPGRADERECORDER_H
#define TVK_TESTS_SUPPORT_UPGRADERECORDER_H

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "tavik.h"

namespace tvktest {

class UpgradeRecorder {
 public:
  static void OnEvent(TVK_EVENT event, void* user) {
    UpgradeRecorder* self = static_cast<UpgradeRecorder*>(user);
    std::lock_guard<std::mutex> lock(self->m_mutex);
    self->m_events.push_back(event);
    self->m_changed.notify_all();
  }

  static void OnResult(tag_TVK_UPGRADE_RECEIVE_INFO* const info, void* user) {
    UpgradeRecorder* self = static_cast<UpgradeRecorder*>(user);
    std::lock_guard<std::mutex> lock(self->m_mutex);
    self->m_results.push_back(*info);
    self->m_recordAddresses.push_back(info);
    self->m_changed.notify_all();
  }

  // Waits until `event` has arrived `count` times.
  bool WaitForEvent(TVK_EVENT event, size_t count = 1) {
    return Wait([&] {
      return static_cast<size_t>(std::count(m_events.begin(), m_events.end(), event)) >= count;
    });
  }
  // Waits until the connection has ended, cleanly or not.
  bool WaitForDisconnect() {
    return Wait([&] {
      return std::count(m_events.begin(), m_events.end(), TVK_EVENT_DISCONNECTED) +
                 std::count(m_events.begin(), m_events.end(), TVK_EVENT_DISCONNECTED_ERROR) >
             0;
    });
  }
  bool WaitForResults(size_t count) {
    return Wait([&] { return m_results.size() >= count; });
  }

  size_t EventCount(TVK_EVENT event) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<size_t>(std::count(m_events.begin(), m_events.end(), event));
  }
  std::vector<tag_TVK_UPGRADE_RECEIVE_INFO> Results() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_results;
  }
  std::vector<const void*> RecordAddresses() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_recordAddresses;
  }

 private:
  template <class Pred>
  bool Wait(Pred pred) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::seconds(30), pred);
  }

  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<TVK_EVENT> m_events;
  std::vector<tag_TVK_UPGRADE_RECEIVE_INFO> m_results;
  std::vector<const void*> m_recordAddresses;
};

}  // namespace tvktest

#endif  // TVK_TESTS_SUPPORT_UPGRADERECORDER_H
