#include "net/TestClient.h"

#include <cstring>

#include "common/IpAddress.h"

namespace {

const size_t kMaxUrl = 260;  // texts are at most 259 characters
// The resolver's request: its lookup is done (param1: the lookup's number).
const int kRequestResolved = 0x7401;

bool EndsAuthority(char c) {
  return c == '\0' || c == '/' || c == '?' || c == '#';
}

}  // namespace

CTestClient::CTestClient() : m_hDoneEvent(nullptr), m_nConnected(0), m_addresses() {}

CTestClient::~CTestClient() {
  // A lookup still running must not post to this object any more, and the
  // worker calls back into it: both end before we do.
  m_resolver.Close();
  Close();
  Stop();
  if (m_hDoneEvent != nullptr) {
    CloseHandle(m_hDoneEvent);
  }
}

bool CTestClient::ParseUrl(const char* url, char* address, size_t addressSize,
                           unsigned short* port) {
  const char* pSlashes = strstr(url, "//");
  if (pSlashes == nullptr) {
    return false;
  }
  const char* pHost = pSlashes + 2;
  const char* pColon = strchr(pHost, ':');
  if (pColon == nullptr) {
    return false;
  }
  size_t hostLength = static_cast<size_t>(pColon - pHost);
  if (hostLength >= addressSize) {
    return false;
  }
  memcpy(address, pHost, hostLength);
  address[hostLength] = '\0';

  // Decimal digits right after the colon; anything else ends the number.
  unsigned value = 0;
  for (const char* p = pColon + 1; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + static_cast<unsigned>(*p - '0');
    if (value > 0xFFFF) {
      return false;
    }
  }
  *port = static_cast<unsigned short>(value);
  return true;
}

bool CTestClient::ParseUrlEx(const char* url, char* host, size_t hostSize, unsigned short* port,
                             bool* pBracketed) {
  const char* pSlashes = strstr(url, "//");
  if (pSlashes == nullptr) {
    return false;
  }
  const char* pHost = pSlashes + 2;
  const char* pHostEnd = nullptr;
  const char* pColon = nullptr;
  *pBracketed = *pHost == '[';
  if (*pBracketed) {
    ++pHost;
    pHostEnd = strchr(pHost, ']');
    if (pHostEnd == nullptr) {
      return false;
    }
    pColon = pHostEnd + 1;
  } else {
    pHostEnd = pHost;
    while (!EndsAuthority(*pHostEnd) && *pHostEnd != ':' && *pHostEnd != '@') {
      ++pHostEnd;
    }
    pColon = pHostEnd;
  }
  const size_t hostLength = static_cast<size_t>(pHostEnd - pHost);
  if (hostLength == 0 || hostLength >= hostSize || *pColon != ':') {
    return false;
  }

  unsigned value = 0;
  const char* p = pColon + 1;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + static_cast<unsigned>(*p - '0');
    if (value > 0xFFFF) {
      return false;
    }
  }
  if (p == pColon + 1 || value == 0 || !EndsAuthority(*p)) {
    return false;
  }
  memcpy(host, pHost, hostLength);
  host[hostLength] = '\0';
  *port = static_cast<unsigned short>(value);
  return true;
}

bool CTestClient::FindAddresses(const char* url, const TestConnectOptions& options, char* host,
                                size_t hostSize, unsigned short* port, bool* pLookUp) {
  *pLookUp = false;
  m_addresses.error = 0;
  m_addresses.count = 0;
  if (options.classicUrl) {
    if (!ParseUrl(url, host, hostSize, port)) {
      return false;
    }
    CIpAddress address(host, *port);
    // A host name or malformed address parses to the broadcast address, which
    // can never be a connection; do not send anything there.
    if (address.GetAddress() == INADDR_NONE) {
      return false;
    }
    m_addresses.addresses[0] = CSocketAddress::FromIpv4(address.GetAddress(), address.GetPort());
    m_addresses.count = 1;
    return true;
  }
  bool bracketed = false;
  if (!ParseUrlEx(url, host, hostSize, port, &bracketed)) {
    return false;
  }
  if (CAddressResolver::LookupLiteral(host, *port, &m_addresses) == 0) {
    // Brackets hold an IPv6 literal and nothing else.
    return !bracketed || m_addresses.addresses[0].GetFamily() == AF_INET6;
  }
  m_addresses.count = 0;
  *pLookUp = !bracketed;
  return !bracketed;
}

bool CTestClient::WaitDone(unsigned long timeoutMs, DWORD start) {
  DWORD waitMs = INFINITE;
  if (timeoutMs < 0xFFFFFFFFul) {
    const DWORD elapsed = GetTickCount() - start;
    waitMs = elapsed >= timeoutMs ? 0 : static_cast<DWORD>(timeoutMs - elapsed);
  }
  return WaitForSingleObject(m_hDoneEvent, waitMs) == WAIT_OBJECT_0;
}

int CTestClient::Test(const char* url, unsigned long timeoutMs) {
  TestConnectOptions options;
  options.timeoutMs = timeoutMs;
  return Test(url, options);
}

int CTestClient::Test(const char* url, const TestConnectOptions& options) {
  m_nConnected = 0;
  const DWORD start = GetTickCount();
  // Unusable input never reaches the network.
  if (url == nullptr || strnlen(url, kMaxUrl) >= kMaxUrl) {
    return 0;
  }
  char host[kMaxUrl];
  unsigned short port = 0;
  bool lookUp = false;
  if (!FindAddresses(url, options, host, sizeof(host), &port, &lookUp)) {
    return 0;
  }

  int result = 0;
  m_hDoneEvent = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  if (m_hDoneEvent != nullptr && Start() == 1) {
    SetCallback(this);
    // The lookup's result arrives as a request on the worker, which signals
    // the event; a lookup still running at the limit is forgotten.
    bool found = !lookUp;
    if (lookUp && m_resolver.Begin(host, port, this, kRequestResolved) != 0) {
      found = WaitDone(options.timeoutMs, start);
      m_resolver.Cancel();
    }
    // Each address in the order the system prefers, while time is left; a
    // connect still pending at the limit ends the test.
    for (int i = 0; found && result == 0 && i < m_addresses.count; ++i) {
      const CSocketAddress& address = m_addresses.addresses[i];
      m_nConnected = 0;
      SetAddressFamily(address.GetFamily());
      if (Create() != 0 || AsyncConnectTo(address) != 0) {
        continue;  // e.g. no IPv6 on this host
      }
      if (!WaitDone(options.timeoutMs, start)) {
        break;
      }
      if (m_nConnected == 1) {
        result = 1;
      }
      Close();
    }
  }

  // The event outlives the worker: an outcome arriving just after the time
  // limit still signals a valid handle.
  m_resolver.Cancel();
  Close();
  Stop();
  if (m_hDoneEvent != nullptr) {
    CloseHandle(m_hDoneEvent);
    m_hDoneEvent = nullptr;
  }
  return result;
}

void CTestClient::OnConnected() {
  m_nConnected = 1;
  SetEvent(m_hDoneEvent);
}

void CTestClient::OnConnectFailed(int /*error*/) {
  SetEvent(m_hDoneEvent);
}

int CTestClient::OnRequest(int code, int param1, int /*param2*/) {
  // A name that does not resolve arrives here too, with no addresses: the
  // test ends at once instead of at its limit.
  if (code == kRequestResolved &&
      m_resolver.TakeResult(static_cast<unsigned>(param1), &m_addresses)) {
    SetEvent(m_hDoneEvent);
  }
  return 0;
}
