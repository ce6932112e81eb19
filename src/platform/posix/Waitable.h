// Internal to the POSIX layer: the objects behind event and thread handles,
// and the per-thread doorbell that every wait sleeps on.
#ifndef TVK_PLATFORM_POSIX_WAITABLE_H
#define TVK_PLATFORM_POSIX_WAITABLE_H

#include <poll.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

namespace tvkposix {

struct SocketEntry;

// Identifies one registered socket across a wait without holding the
// registry lock: the descriptor may be closed and reused meanwhile, the
// generation tells the registrations apart.
struct SocketTicket {
  int fd;
  std::uint64_t generation;
};

// One per thread that waits. Signalling an object, or re-tying a socket to
// it, rings the waiters registered with it; the wait then re-checks the
// objects and rebuilds its poll set. A wait on events and threads alone sleeps
// on a condition variable and needs no descriptor; only a wait that also
// watches sockets polls a doorbell descriptor, made on its first need, so a
// process out of descriptors can still wait for, and end, its threads.
class CWaiter {
 public:
  static CWaiter& ForThisThread();
  ~CWaiter();

  // The doorbell a socket wait polls; false when the system has no descriptor
  // left (the wait then fails instead of sleeping without a way to be woken).
  bool EnsureDoorbell();
  int Fd() const { return m_fd.load(std::memory_order_acquire); }
  void Ring();
  // Takes a ring that arrived since the last one was taken.
  bool TakeRing();
  // Before a poll on the doorbell: false (and the ring taken) if rung already;
  // otherwise rings from now on also write the doorbell, until EndPoll. Only
  // a thread in poll needs the descriptor written: a ring at any other time
  // is seen in the flag, which the wait checks before it sleeps.
  bool BeginPoll();
  void EndPoll();
  // Empties the doorbell descriptor after a poll found it readable.
  void DrainDoorbell();
  // Sleeps until rung or timeoutMs have passed (-1: no limit); takes the ring.
  void SleepUntilRung(int timeoutMs);

  // Reused by every wait of this thread, so waiting does not allocate.
  std::vector<pollfd> polls;
  std::vector<SocketTicket> tickets;

 private:
  CWaiter();
  std::mutex m_lock;  // guards m_bRung and m_bPolling; a leaf, taken inside an object's lock by Ring
  std::condition_variable m_rung;
  bool m_bRung;
  bool m_bPolling;  // in poll() on the doorbell: a ring must write it
  std::atomic<int> m_fd;  // eventfd, readable while rung; -1 until a socket wait needs it
};

// The object behind an event or a thread handle. Reference counted: the
// handle holds one reference, every wait in progress and every socket tied to
// the event hold one more, so CloseHandle during a wait is harmless.
class CWaitable {
 public:
  CWaitable(bool manualReset, bool signalled);
  virtual ~CWaitable() = default;
  CWaitable(const CWaitable&) = delete;
  CWaitable& operator=(const CWaitable&) = delete;

  void AddRef() { m_refs.fetch_add(1, std::memory_order_relaxed); }
  void Release();

  // Signals and rings the waiters; `except` (the thread that found the
  // object's news in its own wait, and checks the objects again next) is not
  // rung, which would only cost it a doorbell write and another poll.
  void Set(CWaiter* except = nullptr);
  void Reset();
  bool IsSet();
  // True if signalled, consuming the signal of an auto-reset object;
  // otherwise registers `waiter` to be rung when that changes.
  bool ConsumeOrRegister(CWaiter* waiter);
  void Unregister(CWaiter* waiter);
  // Wakes the waiters without signalling, so they rebuild their poll sets.
  void RingWaiters();

  // What CloseHandle does for this kind of object (threads also detach or join).
  virtual void OnHandleClosed() {}

  // Sockets whose network events are tied to this event; guarded by the
  // socket registry lock, not by m_lock.
  std::vector<SocketEntry*> tiedSockets;

 private:
  std::mutex m_lock;  // guards the fields below; taken after the registry lock
  bool m_bManualReset;
  bool m_bSignalled;
  std::vector<CWaiter*> m_waiters;
  std::atomic<int> m_refs;
};

// Socket side of a wait, implemented with the event selection.
// Adds to waiter.polls/tickets what the sockets tied to `object` need watched.
void CollectSocketPolls(CWaitable* object, CWaiter& waiter);
// Turns the poll results from polls[first..] into recorded network events.
void HandleSocketPolls(CWaiter& waiter, std::size_t first);
// True while the socket has network events selected (it is non-blocking then).
bool IsEventSelected(int fd);

}  // namespace tvkposix

#endif  // TVK_PLATFORM_POSIX_WAITABLE_H
