// POSIX lookup thread: a message queue served by one thread, getaddrinfo on a
// detached thread per lookup (it cannot be interrupted), and the timer as the
// queue wait's deadline. A lookup that finishes after its resolver is gone
// posts into a closed mailbox and is dropped.
#include "platform/HostLookup.h"

#include <netdb.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/AddressLookup.h"
#include "platform/Platform.h"

namespace {

// Read once at the start of each lookup, so a new value only delays lookups begun after it is set;
// 0 means no sleep.
std::atomic<unsigned long> g_testDelayMs{0};

// kStart, kCancel and kDone go to the matching handler callback; kQuit ends Run.
enum MessageKind { kStart, kCancel, kDone, kQuit };

struct Message {
  MessageKind kind;
  HostLookupId id;
  // error and address are filled in only for kDone; the other kinds post zeros.
  int error;
  unsigned long address;
};

// Shared by the lookup thread and the lookups it started.
struct Mailbox {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<Message> messages;
  // Set by Stop under the mutex; after that Post drops every message, including results from
  // lookup threads still running.
  bool closed = false;

  // Appends under the mutex and wakes the one waiter in Run; false means the mailbox was closed
  // and the message was discarded.
  bool Post(const Message& message) {
    std::lock_guard<std::mutex> lock(mutex);
    if (closed) {
      return false;
    }
    messages.push_back(message);
    ready.notify_one();
    return true;
  }
};

// The mailbox is held by shared_ptr and the host is copied, so this thread can outlive both the
// caller's string and the Impl that started it.
void RunLookup(std::shared_ptr<Mailbox> mailbox, HostLookupId id, std::string host) {
  const unsigned long delayMs = g_testDelayMs.load();
  if (delayMs > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
  }
  addrinfo hints;
  std::memset(&hints, 0, sizeof(hints));
  // IPv4 only, which is what lets the first result's ai_addr be read as a sockaddr_in below;
  // further results are ignored.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* result = nullptr;
  const int rc = TvkGetAddrInfo(host.c_str(), &hints, &result);
  Message done{kDone, id, 0, 0};
  // A nonzero code from TvkGetAddrInfo is passed on unchanged, and an empty answer becomes
  // WSANO_DATA, so error 0 always comes with an address.
  if (rc != 0) {
    done.error = rc;
  } else if (result == nullptr || result->ai_addr == nullptr) {
    done.error = WSANO_DATA;
  } else {
    done.address = reinterpret_cast<const sockaddr_in*>(result->ai_addr)->sin_addr.s_addr;
  }
  if (result != nullptr) {
    freeaddrinfo(result);
  }
  // The return value is ignored: once Stop has closed the mailbox the result is simply lost.
  mailbox->Post(done);
}

}  // namespace

struct CHostLookupThread::Impl {
  IHostLookupHandler* pHandler = nullptr;
  std::shared_ptr<Mailbox> mailbox;
  std::thread worker;
  std::atomic<bool> bRunning{false};
  // Pre-incremented in BeginLookup, so the first id is 1 and 0 is left for the failure return.
  HostLookupId nextId = 0;
  bool bTimerSet = false;
  std::chrono::steady_clock::time_point timerDue;

  // Queued messages are taken before an expired timer, e.g. a timer due at 500 ms and a kDone
  // posted at 200 ms: the kDone is handled first, then the loop waits again until 500 ms. Spurious
  // wakeups just go round the inner loop.
  void Run() {
    for (;;) {
      Message message;
      bool bTimer = false;
      {
        std::unique_lock<std::mutex> lock(mailbox->mutex);
        for (;;) {
          if (!mailbox->messages.empty()) {
            message = mailbox->messages.front();
            mailbox->messages.pop_front();
            break;
          }
          if (bTimerSet && std::chrono::steady_clock::now() >= timerDue) {
            bTimer = true;
            break;
          }
          if (bTimerSet) {
            mailbox->ready.wait_until(lock, timerDue);
          } else {
            mailbox->ready.wait(lock);
          }
        }
      }
      if (bTimer) {
        // One-shot: the handler sets it again if it wants another.
        bTimerSet = false;
        pHandler->OnTimerMessage();
        continue;
      }
      switch (message.kind) {
        case kStart:
          pHandler->OnStartMessage();
          break;
        case kCancel:
          pHandler->OnCancelMessage();
          break;
        case kDone:
          pHandler->OnLookupDone(message.id, message.error, message.address);
          break;
        // Returning ends the worker so Stop's join can finish; anything still queued is cleared by
        // Stop.
        case kQuit:
          return;
      }
    }
  }
};

CHostLookupThread::CHostLookupThread() : m_pImpl(nullptr) {}

CHostLookupThread::~CHostLookupThread() {
  Stop();
}

// A second call while started returns 1 and keeps the first handler. If allocation or thread
// creation throws, it returns 0 and leaves the object unstarted.
int CHostLookupThread::Start(IHostLookupHandler* handler) {
  if (m_pImpl != nullptr) {
    return 1;
  }
  try {
    m_pImpl = new Impl();
    m_pImpl->pHandler = handler;
    m_pImpl->mailbox = std::make_shared<Mailbox>();
    m_pImpl->bRunning = true;
    m_pImpl->worker = std::thread([impl = m_pImpl] { impl->Run(); });
  } catch (...) {
    delete m_pImpl;
    m_pImpl = nullptr;
    return 0;
  }
  return 1;
}

// Order matters: bRunning goes false first so PostStart and PostCancel refuse, kQuit stops Run,
// the join completes before Impl is deleted, and closing the mailbox makes late lookup results
// drop.
void CHostLookupThread::Stop() {
  if (m_pImpl == nullptr) {
    return;
  }
  m_pImpl->bRunning = false;
  m_pImpl->mailbox->Post(Message{kQuit, 0, 0, 0});
  if (m_pImpl->worker.joinable()) {
    m_pImpl->worker.join();
  }
  {
    std::lock_guard<std::mutex> lock(m_pImpl->mailbox->mutex);
    m_pImpl->mailbox->closed = true;
    m_pImpl->mailbox->messages.clear();
  }
  delete m_pImpl;
  m_pImpl = nullptr;
}

bool CHostLookupThread::IsRunning() const {
  return m_pImpl != nullptr && m_pImpl->bRunning;
}

int CHostLookupThread::PostStart() {
  return IsRunning() && m_pImpl->mailbox->Post(Message{kStart, 0, 0, 0}) ? 1 : 0;
}

int CHostLookupThread::PostCancel() {
  return IsRunning() && m_pImpl->mailbox->Post(Message{kCancel, 0, 0, 0}) ? 1 : 0;
}

// Returns a new id with *error 0, or 0 with WSAENOBUFS if the thread cannot be created; the
// counter advances either way.
HostLookupId CHostLookupThread::BeginLookup(const char* host, int* error) {
  const HostLookupId id = ++m_pImpl->nextId;
  try {
    std::thread(RunLookup, m_pImpl->mailbox, id, std::string(host)).detach();
  } catch (...) {
    *error = WSAENOBUFS;
    return 0;
  }
  *error = 0;
  return id;
}

void CHostLookupThread::CancelLookup(HostLookupId /*id*/) {
  // getaddrinfo cannot be interrupted: its late result carries a stale id.
}

// Replaces any pending deadline; Run fires it once, then clears it, e.g. SetTimer(1000) gives a
// single OnTimerMessage about a second later unless KillTimer comes first.
void CHostLookupThread::SetTimer(unsigned long timeoutMs) {
  m_pImpl->bTimerSet = true;
  m_pImpl->timerDue = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
}

void CHostLookupThread::KillTimer() {
  m_pImpl->bTimerSet = false;
}

// Always returns 1.
int HostLookupSetTestDelay(unsigned long delayMs) {
  g_testDelayMs = delayMs;
  return 1;
}
