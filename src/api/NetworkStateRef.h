// The process-wide reference on the network start-up (Windows Sockets) that
// TVK_Initialize takes and TVK_Uninitialize gives back.
#ifndef TVK_API_NETWORKSTATEREF_H
#define TVK_API_NETWORKSTATEREF_H

// Not locked: the host calls the initialise functions from one thread.
class CNetworkStateRef {
 public:
  typedef int (*PFN_START)();  // 0 on success, as WSAStartup
  typedef void (*PFN_STOP)();

  constexpr CNetworkStateRef(PFN_START pfnStart, PFN_STOP pfnStop)
      : m_pfnStart(pfnStart), m_pfnStop(pfnStop) {}

  // Starts the network on the first reference. A failed start gives the
  // reference back at once; it shows later as failing socket creation.
  void Acquire() {
    const int nOldCount = m_nCount++;
    if (nOldCount == 0) {
      m_bStarted = m_pfnStart() == 0;
      if (!m_bStarted) {
        Release();
      }
    }
  }

  // Stops the network when the last reference goes. An unmatched release
  // leaves the count at 0, and only a start that succeeded is ever undone:
  // an extra clean-up would take away a start-up the host made itself.
  void Release() {
    if (m_nCount <= 0) {
      return;
    }
    --m_nCount;
    if (m_nCount == 0 && m_bStarted) {
      m_bStarted = false;
      m_pfnStop();
    }
  }

  int Count() const { return m_nCount; }
  bool IsStarted() const { return m_bStarted; }

 private:
  PFN_START m_pfnStart;
  PFN_STOP m_pfnStop;
  int m_nCount = 0;         // outstanding initialisations
  bool m_bStarted = false;  // our start-up succeeded and is not undone yet
};

#endif  // TVK_API_NETWORKSTATEREF_H
