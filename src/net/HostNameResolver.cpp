#include "net/HostNameResolver.h"

#include <cstring>

#include "common/TavikAutoLock.h"

namespace {

const unsigned long kAddressNone = 0xFFFFFFFFul;

// Names under the reserved "invalid" domain never exist (RFC 6761): they are
// answered at once, without asking the network.
bool IsReservedInvalidName(const char* host) {
  static const char kLabel[] = "invalid";
  const size_t labelLen = sizeof(kLabel) - 1;
  size_t n = std::strlen(host);
  if (n > 0 && host[n - 1] == '.') {
    --n;  // fully qualified form
  }
  if (n < labelLen || (n > labelLen && host[n - labelLen - 1] != '.')) {
    return false;
  }
  for (size_t i = 0; i < labelLen; ++i) {
    const char c = host[n - labelLen + i];
    if ((c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c) != kLabel[i]) {
      return false;
    }
  }
  return true;
}

}  // namespace

CHostNameResolver::CHostNameResolver()
    : m_pendingLookup(0),
      m_pCallback(nullptr),
      m_dwTimeout(0),
      m_nStoredRequest(0),
      m_nStartedRequest(0) {
  m_szHostName[0] = '\0';
  InitializeCriticalSection(&m_csRequest);
}

CHostNameResolver::~CHostNameResolver() {
  Stop();
  DeleteCriticalSection(&m_csRequest);
}

int CHostNameResolver::Start() {
  if (m_thread.Start(this)) {
    return 1;
  }
  Stop();
  return 0;
}

int CHostNameResolver::Resolve(ICallback* callback, const char* host, unsigned long timeoutMs) {
  if (!m_thread.IsRunning()) {
    return 0;
  }
  CTavikAutoLock lock(&m_csRequest);
  m_dwTimeout = timeoutMs;
  m_pCallback = callback;
  const char* name = host != nullptr ? host : "";
  std::strncpy(m_szHostName, name, kHostNameSize - 1);
  m_szHostName[kHostNameSize - 1] = '\0';
  ++m_nStoredRequest;
  m_thread.PostStart();
  return 1;
}

void CHostNameResolver::Cancel() {
  m_thread.PostCancel();
}

void CHostNameResolver::Stop() {
  Cancel();
  m_thread.Stop();
  // A lookup still running reports into a stopped thread and is dropped.
  CTavikAutoLock lock(&m_csRequest);
  m_pendingLookup = 0;
}

void CHostNameResolver::DropPendingLookup() {
  if (m_pendingLookup != 0) {
    m_thread.KillTimer();
    m_thread.CancelLookup(m_pendingLookup);
    m_pendingLookup = 0;
  }
}

void CHostNameResolver::OnStartMessage() {
  CTavikAutoLock lock(&m_csRequest);
  if (m_nStartedRequest == m_nStoredRequest) {
    return;  // this request was already started by an earlier message
  }
  m_nStartedRequest = m_nStoredRequest;
  // The replaced request's callback is never called.
  DropPendingLookup();
  const unsigned long address = inet_addr(m_szHostName);
  if (address != INADDR_NONE) {
    if (m_pCallback != nullptr) {
      m_pCallback->OnResolved(address);
    }
    return;
  }
  if (IsReservedInvalidName(m_szHostName)) {
    if (m_pCallback != nullptr) {
      m_pCallback->OnError(WSAHOST_NOT_FOUND);
    }
    return;
  }
  int error = 0;
  const HostLookupId id = m_thread.BeginLookup(m_szHostName, &error);
  if (id == 0) {
    // Report it: a waiting caller would otherwise wait for ever.
    if (m_pCallback != nullptr) {
      m_pCallback->OnError(error != 0 ? error : WSANO_RECOVERY);
    }
    return;
  }
  m_pendingLookup = id;
  m_thread.SetTimer(m_dwTimeout);
}

void CHostNameResolver::OnCancelMessage() {
  CTavikAutoLock lock(&m_csRequest);
  DropPendingLookup();
}

void CHostNameResolver::OnLookupDone(HostLookupId id, int error, unsigned long address) {
  CTavikAutoLock lock(&m_csRequest);
  if (m_pendingLookup == 0 || id != m_pendingLookup) {
    return;  // cancelled, timed out or replaced
  }
  m_thread.KillTimer();
  m_pendingLookup = 0;
  if (m_pCallback == nullptr) {
    return;
  }
  if (error != 0) {
    m_pCallback->OnError(error);
  } else {
    m_pCallback->OnResolved(address);
  }
}

void CHostNameResolver::OnTimerMessage() {
  ICallback* pCallback = nullptr;
  {
    CTavikAutoLock lock(&m_csRequest);
    if (m_pendingLookup == 0) {
      m_thread.KillTimer();
      return;
    }
    pCallback = m_pCallback;
  }
  // Called without the request lock; the lookup is dropped afterwards, so a
  // late completion causes no second callback.
  if (pCallback != nullptr) {
    pCallback->OnTimeout();
  }
  OnCancelMessage();
}

CHostNameResolverCallback::CHostNameResolverCallback()
    : m_hDone(CreateEvent(nullptr, FALSE, FALSE, nullptr)), m_dwAddress(kAddressNone) {}

CHostNameResolverCallback::~CHostNameResolverCallback() {
  if (m_hDone != nullptr) {
    CloseHandle(m_hDone);
  }
}

void CHostNameResolverCallback::OnResolved(unsigned long address) {
  m_dwAddress = address;
  SetEvent(m_hDone);
}

void CHostNameResolverCallback::OnTimeout() {
  SetEvent(m_hDone);
}

void CHostNameResolverCallback::OnError(int /*error*/) {
  SetEvent(m_hDone);
}

int CHostNameResolverCallback::Wait() {
  if (m_hDone == nullptr) {
    return 0;
  }
  return WaitForSingleObject(m_hDone, INFINITE) == WAIT_OBJECT_0 ? 1 : 0;
}

unsigned long ResolveHostName(const char* host, unsigned long timeoutMs) {
  CHostNameResolver resolver;
  if (!resolver.Start()) {
    return kAddressNone;
  }
  CHostNameResolverCallback callback;
  unsigned long address = kAddressNone;
  if (resolver.Resolve(&callback, host, timeoutMs) && callback.Wait()) {
    address = callback.GetAddress();
  }
  // The resolver's thread ends before the callback it may call goes away.
  resolver.Stop();
  return address;
}
