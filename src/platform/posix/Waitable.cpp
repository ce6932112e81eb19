// Events, threads and waits. A wait checks its objects, registers its thread's
// doorbell with each of them and sleeps in poll() on the doorbell plus the
// sockets tied to the events it waits for; anything that may change the
// outcome (SetEvent, a re-tied or closed socket, a socket becoming ready)
// ends the poll, and the wait checks again.
#include "platform/Platform.h"
#include "platform/posix/Waitable.h"

#include <sys/eventfd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <ctime>
#include <limits>

namespace tvkposix {

CWaiter& CWaiter::ForThisThread() {
  thread_local CWaiter waiter;
  return waiter;
}

CWaiter::CWaiter() : m_bRung(false), m_bPolling(false), m_fd(-1) {
  polls.reserve(8);
  tickets.reserve(8);
}

CWaiter::~CWaiter() {
  const int fd = m_fd.load();
  if (fd >= 0) {
    close(fd);
  }
}

bool CWaiter::EnsureDoorbell() {
  if (m_fd.load(std::memory_order_relaxed) >= 0) {
    return true;
  }
  const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  // Stored before the wait looks at the ring flag under m_lock: a ringer that
  // takes the lock after that look sees the descriptor and writes to it.
  m_fd.store(fd, std::memory_order_release);
  return true;
}

void CWaiter::Ring() {
  bool polling;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_bRung = true;
    polling = m_bPolling;
  }
  m_rung.notify_all();
  const int fd = m_fd.load(std::memory_order_acquire);
  if (polling && fd >= 0) {
    const std::uint64_t one = 1;
    // A full counter still leaves the descriptor readable: ignoring is fine.
    ssize_t ignored = write(fd, &one, sizeof(one));
    (void)ignored;
  }
}

bool CWaiter::TakeRing() {
  std::lock_guard<std::mutex> guard(m_lock);
  const bool rung = m_bRung;
  m_bRung = false;
  return rung;
}

bool CWaiter::BeginPoll() {
  std::lock_guard<std::mutex> guard(m_lock);
  if (m_bRung) {
    m_bRung = false;
    return false;
  }
  m_bPolling = true;
  return true;
}

void CWaiter::EndPoll() {
  std::lock_guard<std::mutex> guard(m_lock);
  m_bPolling = false;
}

void CWaiter::DrainDoorbell() {
  std::uint64_t count;
  ssize_t ignored = read(m_fd.load(std::memory_order_relaxed), &count, sizeof(count));
  (void)ignored;
}

void CWaiter::SleepUntilRung(int timeoutMs) {
  std::unique_lock<std::mutex> lock(m_lock);
  if (timeoutMs < 0) {
    m_rung.wait(lock, [this] { return m_bRung; });
  } else {
    m_rung.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_bRung; });
  }
  m_bRung = false;
}

CWaitable::CWaitable(bool manualReset, bool signalled)
    : m_bManualReset(manualReset), m_bSignalled(signalled), m_refs(1) {}

void CWaitable::Release() {
  if (m_refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    delete this;
  }
}

void CWaitable::Set(CWaiter* except) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_bSignalled = true;
  for (CWaiter* waiter : m_waiters) {
    if (waiter != except) {
      waiter->Ring();
    }
  }
}

void CWaitable::Reset() {
  std::lock_guard<std::mutex> guard(m_lock);
  m_bSignalled = false;
}

bool CWaitable::IsSet() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_bSignalled;
}

bool CWaitable::ConsumeOrRegister(CWaiter* waiter) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (m_bSignalled) {
    if (!m_bManualReset) {
      m_bSignalled = false;
    }
    return true;
  }
  if (std::find(m_waiters.begin(), m_waiters.end(), waiter) == m_waiters.end()) {
    m_waiters.push_back(waiter);
  }
  return false;
}

void CWaitable::Unregister(CWaiter* waiter) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_waiters.erase(std::remove(m_waiters.begin(), m_waiters.end(), waiter), m_waiters.end());
}

void CWaitable::RingWaiters() {
  std::lock_guard<std::mutex> guard(m_lock);
  for (CWaiter* waiter : m_waiters) {
    waiter->Ring();
  }
}

namespace {

std::atomic<DWORD> g_nextThreadId{1};
thread_local DWORD t_threadId = 0;

// A thread handle: signalled once the routine has returned. The thread
// itself holds one reference until it ends, the handle another.
class CThread : public CWaitable {
 public:
  CThread(LPTHREAD_START_ROUTINE routine, LPVOID parameter)
      : CWaitable(true, false),
        m_routine(routine),
        m_parameter(parameter),
        m_id(g_nextThreadId.fetch_add(1)) {}

  DWORD Id() const { return m_id; }
  pthread_t m_thread{};

  static void* Entry(void* self) {
    CThread* thread = static_cast<CThread*>(self);
    t_threadId = thread->m_id;
    thread->m_routine(thread->m_parameter);
    thread->Set();
    thread->Release();
    return nullptr;
  }

  void OnHandleClosed() override {
    // Once signalled, only the last few instructions of Entry remain: join to
    // free the thread's resources. A thread still running is let go.
    if (IsSet()) {
      pthread_join(m_thread, nullptr);
    } else {
      pthread_detach(m_thread);
    }
  }

 private:
  LPTHREAD_START_ROUTINE m_routine;
  LPVOID m_parameter;
  DWORD m_id;
};

std::int64_t MonotonicMs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

DWORD WaitAny(DWORD count, const HANDLE* handles, DWORD milliseconds) {
  if (handles == nullptr || count == 0 || count > MAXIMUM_WAIT_OBJECTS) {
    errno = EINVAL;
    return WAIT_FAILED;
  }
  CWaitable* objects[MAXIMUM_WAIT_OBJECTS];
  for (DWORD i = 0; i < count; ++i) {
    objects[i] = static_cast<CWaitable*>(handles[i]);
    if (objects[i] == nullptr) {
      errno = EINVAL;
      return WAIT_FAILED;
    }
  }
  for (DWORD i = 0; i < count; ++i) {
    objects[i]->AddRef();
  }

  CWaiter& self = CWaiter::ForThisThread();
  const bool bForever = milliseconds == INFINITE;
  const std::int64_t deadline = MonotonicMs() + (bForever ? 0 : milliseconds);
  DWORD result = WAIT_TIMEOUT;
  for (int pass = 0;; ++pass) {
    // A ring that lands after these checks sets the ring flag (and makes the
    // doorbell readable), so neither sleep below can miss it.
    DWORD hit = count;
    for (DWORD i = 0; i < count && hit == count; ++i) {
      if (objects[i]->ConsumeOrRegister(&self)) {
        hit = i;
      }
    }
    if (hit < count) {
      result = WAIT_OBJECT_0 + hit;
      break;
    }
    int timeout = -1;
    if (!bForever) {
      const std::int64_t remaining = deadline - MonotonicMs();
      if (remaining <= 0 && pass > 0) {
        break;  // one look at the sockets even for a zero wait, then time out
      }
      timeout = static_cast<int>(std::max<std::int64_t>(remaining, 0));
    }

    self.polls.clear();
    self.tickets.clear();
    self.polls.push_back(pollfd{-1, POLLIN, 0});  // the doorbell, once there is one
    for (DWORD i = 0; i < count; ++i) {
      CollectSocketPolls(objects[i], self);
    }
    if (self.polls.size() == 1) {
      // Events and threads only: nothing to poll, no descriptor needed.
      self.SleepUntilRung(timeout);
      continue;
    }
    if (!self.EnsureDoorbell()) {
      errno = EMFILE;
      result = WAIT_FAILED;
      break;
    }
    if (!self.BeginPoll()) {
      continue;  // rung since the objects were checked
    }
    self.polls[0].fd = self.Fd();
    const int ready = poll(self.polls.data(), self.polls.size(), timeout);
    self.EndPoll();
    if (ready < 0 && errno != EINTR) {
      result = WAIT_FAILED;
      break;
    }
    if (ready > 0) {
      if (self.polls[0].revents != 0) {
        self.TakeRing();
        self.DrainDoorbell();  // only when rung: an empty read would cost a system call
      }
      if (self.polls.size() > 1) {
        HandleSocketPolls(self, 1);
      }
    }
  }

  for (DWORD i = 0; i < count; ++i) {
    objects[i]->Unregister(&self);
    objects[i]->Release();
  }
  return result;
}

}  // namespace
}  // namespace tvkposix

using tvkposix::CWaitable;

HANDLE CreateEvent(void*, BOOL manualReset, BOOL initialState, const char* name) {
  if (name != nullptr) {
    errno = EINVAL;  // named events are a Windows cross-process feature
    return nullptr;
  }
  return new (std::nothrow) CWaitable(manualReset != FALSE, initialState != FALSE);
}

BOOL SetEvent(HANDLE event) {
  if (event == nullptr) {
    return FALSE;
  }
  static_cast<CWaitable*>(event)->Set();
  return TRUE;
}

BOOL ResetEvent(HANDLE event) {
  if (event == nullptr) {
    return FALSE;
  }
  static_cast<CWaitable*>(event)->Reset();
  return TRUE;
}

BOOL CloseHandle(HANDLE handle) {
  if (handle == nullptr) {
    return FALSE;
  }
  CWaitable* object = static_cast<CWaitable*>(handle);
  object->OnHandleClosed();
  object->Release();
  return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  return tvkposix::WaitAny(1, &handle, milliseconds);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
  if (waitAll != FALSE) {
    errno = EINVAL;
    return WAIT_FAILED;
  }
  return tvkposix::WaitAny(count, handles, milliseconds);
}

HANDLE CreateThread(void*, std::size_t stackSize, LPTHREAD_START_ROUTINE routine, LPVOID parameter,
                    DWORD flags, LPDWORD threadId) {
  if (routine == nullptr || flags != 0) {
    errno = EINVAL;
    return nullptr;
  }
  tvkposix::CThread* thread = new (std::nothrow) tvkposix::CThread(routine, parameter);
  if (thread == nullptr) {
    return nullptr;
  }
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  if (stackSize != 0) {
    pthread_attr_setstacksize(&attributes, std::max<std::size_t>(stackSize, PTHREAD_STACK_MIN));
  }
  thread->AddRef();  // the thread's own reference, released as it ends
  const int error =
      pthread_create(&thread->m_thread, &attributes, &tvkposix::CThread::Entry, thread);
  pthread_attr_destroy(&attributes);
  if (error != 0) {
    delete thread;
    errno = error;
    return nullptr;
  }
  if (threadId != nullptr) {
    *threadId = thread->Id();
  }
  return thread;
}

bool TvkPrepareSocketWaits() {
  return tvkposix::CWaiter::ForThisThread().EnsureDoorbell();
}

DWORD GetCurrentThreadId() {
  if (tvkposix::t_threadId == 0) {
    tvkposix::t_threadId = tvkposix::g_nextThreadId.fetch_add(1);
  }
  return tvkposix::t_threadId;
}

std::uint64_t GetTickCount64() {
  return static_cast<std::uint64_t>(tvkposix::MonotonicMs());
}

DWORD GetTickCount() {
  return static_cast<DWORD>(GetTickCount64());
}

void Sleep(DWORD milliseconds) {
  timespec request;
  request.tv_sec = static_cast<time_t>(milliseconds / 1000);
  request.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
  while (nanosleep(&request, &request) != 0 && errno == EINTR) {
  }
}
