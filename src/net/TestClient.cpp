#include "net/TestClient.h"

#include <cstring>

#include "common/IpAddress.h"

namespace {

const size_t kMaxUrl = 260;  // texts are at most 259 characters

}  // namespace

CTestClient::CTestClient() : m_hDoneEvent(nullptr), m_nConnected(0) {}

CTestClient::~CTestClient() {
  // The worker calls back into this object: it must end before we do.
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

int CTestClient::Test(const char* url, unsigned long timeoutMs) {
  m_nConnected = 0;
  // Unusable input never reaches the network.
  if (url == nullptr || strnlen(url, kMaxUrl) >= kMaxUrl) {
    return 0;
  }
  char addressText[kMaxUrl];
  unsigned short port = 0;
  if (!ParseUrl(url, addressText, sizeof(addressText), &port)) {
    return 0;
  }
  CIpAddress address(addressText, port);
  // A host name or malformed address parses to the broadcast address, which
  // can never be a connection; do not send anything there.
  if (address.GetAddress() == INADDR_NONE) {
    return 0;
  }

  int result = 0;
  m_hDoneEvent = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  if (m_hDoneEvent != nullptr && Start() == 1 && Create() == 0) {
    SetCallback(this);
    if (AsyncConnect(address.GetAddress(), address.GetPort()) == 0) {
      DWORD waitMs = timeoutMs >= 0xFFFFFFFFul ? INFINITE : static_cast<DWORD>(timeoutMs);
      if (WaitForSingleObject(m_hDoneEvent, waitMs) == WAIT_OBJECT_0 && m_nConnected == 1) {
        result = 1;
      }
    }
  }

  // The event outlives the worker: an outcome arriving just after the time
  // limit still signals a valid handle.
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
