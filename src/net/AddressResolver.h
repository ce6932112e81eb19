// Looks up a host's addresses off the asking thread and hands them to a
// socket's worker. Each lookup runs on a detached thread of its own (the
// system's lookup cannot be interrupted); the thread and the resolver share
// the lookup's state by reference count, so the resolver and its socket may go
// away while a slow lookup is still running: Cancel returns at once, and the
// late result is dropped.
#ifndef TVK_NET_ADDRESSRESOLVER_H
#define TVK_NET_ADDRESSRESOLVER_H

#include <memory>
#include <mutex>

#include "common/SocketAddress.h"

class CAsyncClientSocket;

class CAddressResolver {
 public:
  enum { kMaxAddresses = 16 };

  struct Result {
    int error;  // 0, or a Winsock code (WSAHOST_NOT_FOUND for an unknown name)
    int count;
    CSocketAddress addresses[kMaxAddresses];
  };

  CAddressResolver() = default;
  ~CAddressResolver() { Cancel(); }
  CAddressResolver(const CAddressResolver&) = delete;
  CAddressResolver& operator=(const CAddressResolver&) = delete;

  // Starts looking up host; when done, the lookup posts request `code` with
  // the lookup's number as first parameter to the socket. A lookup already
  // running is forgotten. Returns the lookup's number, 0 if no thread started.
  unsigned Begin(const char* host, unsigned short port, CAsyncClientSocket* socket, int code);
  // Takes the result of lookup `number` once its request has arrived; false
  // for a forgotten lookup. On the socket's worker.
  bool TakeResult(unsigned number, Result* pResult);
  // Forgets the running lookup: no request reaches the socket after this
  // returns. Never waits for the lookup itself. Not from inside a request
  // on the socket's worker unless the lookup's result has been taken.
  void Cancel();
  // Cancel, and refuse every later Begin (the owner is shutting down).
  void Close();

  // Synchronous lookup of an address literal (no name service); 0 or a
  // Winsock code.
  static int LookupLiteral(const char* host, unsigned short port, Result* pResult);

 private:
  struct Lookup;
  // Guards m_pLookup and m_bClosed (the owner's threads and the worker).
  std::mutex m_lock;
  std::shared_ptr<Lookup> m_pLookup;
  bool m_bClosed = false;
};

#endif  // TVK_NET_ADDRESSRESOLVER_H
