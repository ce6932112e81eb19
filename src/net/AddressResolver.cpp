#include "net/AddressResolver.h"

#include <mutex>
#include <string>
#include <thread>

#include "net/AsyncClientSocket.h"
#include "platform/AddressLookup.h"

// Two locks, never held together: the result lock (taken by the worker inside
// a request) and the target lock (held by the lookup thread while it posts a
// request, which takes the socket's request lock). The worker never takes the
// target lock inside a request: a lookup whose result it has taken has
// posted already, so forgetting it needs no lock.
struct CAddressResolver::Lookup {
  unsigned number = 0;
  std::mutex resultLock;
  bool done = false;
  bool taken = false;  // its request reached the worker
  Result result{};
  std::mutex targetLock;
  CAsyncClientSocket* pTarget = nullptr;  // null once forgotten
  int code = 0;
};

namespace {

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

}  // namespace

unsigned CAddressResolver::Begin(const char* host, unsigned short port,
                                 CAsyncClientSocket* socket, int code) {
  Cancel();
  std::shared_ptr<Lookup> lookup = std::make_shared<Lookup>();
  lookup->number = NextLookupNumber();
  lookup->pTarget = socket;
  lookup->code = code;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_bClosed) return 0;
    m_pLookup = lookup;
  }
  try {
    std::thread([lookup, name = std::string(host), port] {
      TvkResolvedAddress found[kMaxAddresses];
      int count = 0;
      const int error = TvkLookupHost(name.c_str(), port, false, found, kMaxAddresses, &count);
      {
        std::lock_guard<std::mutex> guard(lookup->resultLock);
        FillResult(found, count, error, &lookup->result);
        lookup->done = true;
      }
      std::lock_guard<std::mutex> guard(lookup->targetLock);
      if (lookup->pTarget != nullptr) {
        lookup->pTarget->PostRequest(lookup->code, static_cast<int>(lookup->number), 0, nullptr,
                                     nullptr);
      }
    }).detach();
  } catch (...) {
    Cancel();
    return 0;
  }
  return lookup->number;
}

bool CAddressResolver::TakeResult(unsigned number, Result* pResult) {
  std::shared_ptr<Lookup> lookup;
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
  std::shared_ptr<Lookup> lookup;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    lookup.swap(m_pLookup);
  }
  if (!lookup) return;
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
