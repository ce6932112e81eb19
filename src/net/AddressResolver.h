// Looks up a host's addresses off the asking thread and hands them to a
// socket's worker. The system's lookup cannot be interrupted, so lookups run
// on a small process-wide set of threads (at most kMaxRunning at once, each
// serving the queue until it is empty); the others wait in a bounded queue
// holding nothing but their request. A lookup and its resolver share its
// state by reference count, so the resolver and its socket may go away while
// a slow lookup is still running: Cancel returns at once, a waiting lookup is
// dropped from the queue, and a late result is dropped.
#ifndef TVK_NET_ADDRESSRESOLVER_H
#define TVK_NET_ADDRESSRESOLVER_H

#include <cstddef>
#include <memory>
#include <mutex>

#include "common/SocketAddress.h"

class CAsyncClientSocket;
struct TvkAddressLookup;

class CAddressResolver {
 public:
  enum { kMaxAddresses = 16 };
  // Lookups running at once, process-wide: a name server that never answers
  // holds this many threads (and what the system's lookup holds), no more.
  static constexpr int kMaxRunning = 4;
  // Lookups waiting for a thread; one more fails at once.
  static constexpr size_t kMaxWaiting = 64;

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
  // running is forgotten. Returns the lookup's number, or 0 when the queue is
  // full or no thread could start.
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

  // Threads running and lookups waiting right now, process-wide; pBusy, when
  // given, the running threads that are inside a lookup (a thread just
  // started has not taken one yet).
  static void GetLoad(int* pRunning, size_t* pWaiting, int* pBusy = nullptr);

 private:
  // Guards m_pLookup and m_bClosed (the owner's threads and the worker).
  std::mutex m_lock;
  std::shared_ptr<TvkAddressLookup> m_pLookup;
  bool m_bClosed = false;
};

#endif  // TVK_NET_ADDRESSRESOLVER_H
