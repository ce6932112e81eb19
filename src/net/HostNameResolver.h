// Turns a host name into an IPv4 address on a thread of its own, with a time
// limit, without blocking the asking thread. One request at a time: a new
// request replaces the one in progress, whose callback then never runs.
// ResolveHostName wraps this into a blocking call.
#ifndef TVK_NET_HOSTNAMERESOLVER_H
#define TVK_NET_HOSTNAMERESOLVER_H

#include "platform/HostLookup.h"
#include "platform/Platform.h"

class CHostNameResolver : private IHostLookupHandler {
 public:
  // Exactly one operation ends each accepted request, on the resolver's
  // thread, unless the request is replaced, cancelled or the resolver stopped.
  class ICallback {
   public:
    virtual void OnResolved(unsigned long /*address*/) {}  // network byte order
    virtual void OnTimeout() {}
    virtual void OnError(int /*error*/) {}  // Winsock error code

   protected:
    ~ICallback() = default;
  };

  enum { kHostNameSize = 260 };

  CHostNameResolver();
  virtual ~CHostNameResolver();

  CHostNameResolver(const CHostNameResolver&) = delete;
  CHostNameResolver& operator=(const CHostNameResolver&) = delete;

  int Start();
  // Stores the request (the name cut to 259 characters) for the resolver's
  // thread. 0, calling nothing, when the resolver is not started.
  int Resolve(ICallback* callback, const char* host, unsigned long timeoutMs);
  void Cancel();
  void Stop();

 private:
  void OnStartMessage() override;
  void OnCancelMessage() override;
  void OnLookupDone(HostLookupId id, int error, unsigned long address) override;
  void OnTimerMessage() override;
  void DropPendingLookup();

  char m_szHostName[kHostNameSize];
  HostLookupId m_pendingLookup;  // 0 when none
  ICallback* m_pCallback;        // not owned; may be null
  unsigned long m_dwTimeout;     // milliseconds
  // Several start messages may be queued for one stored request: only the
  // first one after each Resolve starts it.
  unsigned m_nStoredRequest;
  unsigned m_nStartedRequest;
  // Guards host name, callback, time-out, pending lookup and request numbers.
  CRITICAL_SECTION m_csRequest;
  CHostLookupThread m_thread;
};

// Adapts the resolver to a blocking call: the result is handed from the
// resolver's thread to the waiting one through an auto-reset event.
class CHostNameResolverCallback : public CHostNameResolver::ICallback {
 public:
  CHostNameResolverCallback();
  virtual ~CHostNameResolverCallback();

  CHostNameResolverCallback(const CHostNameResolverCallback&) = delete;
  CHostNameResolverCallback& operator=(const CHostNameResolverCallback&) = delete;

  void OnResolved(unsigned long address) override;
  void OnTimeout() override;
  void OnError(int error) override;

  int Wait();  // 1 once a result arrived, 0 when there is no event or the wait failed
  unsigned long GetAddress() const { return m_dwAddress; }

 private:
  HANDLE m_hDone;
  unsigned long m_dwAddress;  // INADDR_NONE until resolved
};

// Blocking lookup: the IPv4 address in network byte order, or 0xFFFFFFFF on
// any failure or time-out (indistinguishable from 255.255.255.255).
unsigned long ResolveHostName(const char* host, unsigned long timeoutMs);

#endif  // TVK_NET_HOSTNAMERESOLVER_H
