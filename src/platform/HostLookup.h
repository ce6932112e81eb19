// The OS mechanics behind the host name resolver: a thread of its own with a
// message queue, one asynchronous IPv4 host lookup at a time whose completion
// arrives as a message, and a one-shot timer. On Windows this is a hidden
// window with WSAAsyncGetHostByName and a window timer; on POSIX a thread with
// its own queue and a lookup thread per request.
#ifndef TVK_PLATFORM_HOSTLOOKUP_H
#define TVK_PLATFORM_HOSTLOOKUP_H

#include <cstdint>

// Identifies one started lookup; 0 is never a valid id.
typedef std::uintptr_t HostLookupId;

// Told about every message, always on the lookup thread.
class IHostLookupHandler {
 public:
  virtual void OnStartMessage() = 0;
  virtual void OnCancelMessage() = 0;
  // error is a Winsock code (0 for success); address in network byte order.
  virtual void OnLookupDone(HostLookupId id, int error, unsigned long address) = 0;
  virtual void OnTimerMessage() = 0;

 protected:
  ~IHostLookupHandler() = default;
};

class CHostLookupThread {
 public:
  CHostLookupThread();
  ~CHostLookupThread();

  CHostLookupThread(const CHostLookupThread&) = delete;
  CHostLookupThread& operator=(const CHostLookupThread&) = delete;

  // Starts the thread and waits until it can take messages. 1, or 0 with
  // everything released.
  int Start(IHostLookupHandler* handler);
  // Ends the thread and waits for it. Safe when not started; repeatable.
  void Stop();
  bool IsRunning() const;

  // From any thread; 0 when the thread is not running.
  int PostStart();
  int PostCancel();

  // Lookup thread only. BeginLookup returns the id of the started lookup, or
  // 0 with a Winsock error when it cannot be started. A cancelled lookup may
  // still report later; the handler ignores ids it no longer waits for.
  HostLookupId BeginLookup(const char* host, int* error);
  void CancelLookup(HostLookupId id);
  void SetTimer(unsigned long timeoutMs);
  void KillTimer();

 private:
  struct Impl;
  Impl* m_pImpl;
};

// Delays the completion of every later lookup by delayMs (for tests of the
// time limit and of replaced requests). Returns 0 where the mechanism cannot
// delay lookups, else 1.
int HostLookupSetTestDelay(unsigned long delayMs);

#endif  // TVK_PLATFORM_HOSTLOOKUP_H
