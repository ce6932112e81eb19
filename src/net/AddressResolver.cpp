#include "net/AddressResolver.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "net/AsyncClientSocket.h"
#include "platform/AddressLookup.h"

// Three locks, never held together: the pool lock (the queue), the result
// lock (taken by the worker inside a request) and the target lock (held by
// the lookup thread while it posts a request, which takes the socket's
// request lock). The worker never takes the target lock inside a request: a
// lookup whose result it has taken has posted already, so forgetting it
// needs no lock.
struct TvkAddressLookup {
  unsigned number = 0;
  std::string host;
  unsigned short port = 0;
  std::mutex resultLock;
  bool done = false;
  bool taken = false;  // its request reached the worker
  CAddressResolver::Result result{};
  std::mutex targetLock;
  CAsyncClientSocket* pTarget = nullptr;  // null once forgotten
  int code = 0;
};

namespace {

// The lookups waiting for a thread, and how many threads serve them. Never
// destroyed: a thread still in the system's lookup may outlive the statics.
struct LookupPool {
  std::mutex lock;
  std::deque<std::shared_ptr<TvkAddressLookup>> waiting;
  int running = 0;
  int busy = 0;  // of the running threads, those inside a lookup
};

LookupPool& Pool() {
  static LookupPool* pool = new LookupPool();
  return *pool;
}

void FillResult(const TvkResolvedAddress* found, int count, int error,
                CAddressResolver::Result* pResult) {
  pResult->error = error;
  pResult->count = 0;
  for (int i = 0; i < count; ++i) {
    if (pResult->addresses[pResult->count].Assign(reinterpret_cast<const sockaddr*>(&found[i].storage),
                                                  found[i].length)) {
      ++pResult->count;
    }
  }
  if (error == 0 && pResult->count == 0) pResult->error = WSANO_DATA;
}

unsigned NextLookupNumber() {
  static std::mutex lock;
  static unsigned next = 0;
  std::lock_guard<std::mutex> guard(lock);
  if (++next == 0) ++next;
  return next;
}

void RunLookup(TvkAddressLookup& lookup) {
  TvkResolvedAddress found[CAddressResolver::kMaxAddresses];
  int count = 0;
  const int error = TvkLookupHost(lookup.host.c_str(), lookup.port, false, found,
                                  CAddressResolver::kMaxAddresses, &count);
  {
    std::lock_guard<std::mutex> guard(lookup.resultLock);
    FillResult(found, count, error, &lookup.result);
    lookup.done = true;
  }
  std::lock_guard<std::mutex> guard(lookup.targetLock);
  if (lookup.pTarget != nullptr) {
    lookup.pTarget->PostRequest(lookup.code, static_cast<int>(lookup.number), 0, nullptr, nullptr);
  }
}

// The body of a pool thread: lookups in queue order until none waits.
void ServeQueue() {
  LookupPool& pool = Pool();
  for (;;) {
    std::shared_ptr<TvkAddressLookup> lookup;
    {
      std::lock_guard<std::mutex> guard(pool.lock);
      if (pool.waiting.empty()) {
        --pool.running;
        return;
      }
      lookup = std::move(pool.waiting.front());
      pool.waiting.pop_front();
      ++pool.busy;
    }
    RunLookup(*lookup);
    std::lock_guard<std::mutex> guard(pool.lock);
    --pool.busy;
  }
}

// Queues the lookup and makes sure a thread serves it; false when the queue
// is full or no thread serves the queue and none could start.
bool Enqueue(const std::shared_ptr<TvkAddressLookup>& lookup) {
  LookupPool& pool = Pool();
  std::lock_guard<std::mutex> guard(pool.lock);
  if (pool.waiting.size() >= CAddressResolver::kMaxWaiting) return false;
  pool.waiting.push_back(lookup);
  if (pool.running < CAddressResolver::kMaxRunning) {
    try {
      std::thread(ServeQueue).detach();
      ++pool.running;
    } catch (...) {
      // The threads already running will come to it.
    }
  }
  if (pool.running == 0) {
    pool.waiting.pop_back();
    return false;
  }
  return true;
}

void Dequeue(const std::shared_ptr<TvkAddressLookup>& lookup) {
  LookupPool& pool = Pool();
  std::lock_guard<std::mutex> guard(pool.lock);
  auto it = std::find(pool.waiting.begin(), pool.waiting.end(), lookup);
  if (it != pool.waiting.end()) pool.waiting.erase(it);
}

}  // namespace

unsigned CAddressResolver::Begin(const char* host, unsigned short port,
                                 CAsyncClientSocket* socket, int code) {
  Cancel();
  std::shared_ptr<TvkAddressLookup> lookup;
  try {
    lookup = std::make_shared<TvkAddressLookup>();
    lookup->host = host;
  } catch (...) {
    return 0;
  }
  lookup->number = NextLookupNumber();
  lookup->port = port;
  lookup->pTarget = socket;
  lookup->code = code;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_bClosed) return 0;
    m_pLookup = lookup;
  }
  if (!Enqueue(lookup)) {
    Cancel();
    return 0;
  }
  return lookup->number;
}

bool CAddressResolver::TakeResult(unsigned number, Result* pResult) {
  std::shared_ptr<TvkAddressLookup> lookup;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    lookup = m_pLookup;
  }
  if (!lookup || lookup->number != number) return false;
  std::lock_guard<std::mutex> guard(lookup->resultLock);
  if (!lookup->done) return false;
  *pResult = lookup->result;
  lookup->taken = true;
  return true;
}

void CAddressResolver::Cancel() {
  std::shared_ptr<TvkAddressLookup> lookup;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    lookup.swap(m_pLookup);
  }
  if (!lookup) return;
  // One still waiting never runs: it holds no thread and nothing of the system's.
  Dequeue(lookup);
  {
    std::lock_guard<std::mutex> guard(lookup->resultLock);
    if (lookup->taken) return;
  }
  std::lock_guard<std::mutex> guard(lookup->targetLock);
  lookup->pTarget = nullptr;
}

void CAddressResolver::Close() {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_bClosed = true;
  }
  Cancel();
}

int CAddressResolver::LookupLiteral(const char* host, unsigned short port, Result* pResult) {
  TvkResolvedAddress found[kMaxAddresses];
  int count = 0;
  const int error = TvkLookupHost(host, port, true, found, kMaxAddresses, &count);
  FillResult(found, count, error, pResult);
  return pResult->error;
}

void CAddressResolver::GetLoad(int* pRunning, size_t* pWaiting, int* pBusy) {
  LookupPool& pool = Pool();
  std::lock_guard<std::mutex> guard(pool.lock);
  *pRunning = pool.running;
  *pWaiting = pool.waiting.size();
  if (pBusy != nullptr) *pBusy = pool.busy;
}
