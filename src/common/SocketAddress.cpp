/*
 * Holds an IPv4 or IPv6 address in sockaddr_storage with the length that tells which is present;
 * each getter and setter checks the family, and an object of length 0 acts as empty.
 */
#include "common/SocketAddress.h"

#include <cstdio>
#include <cstring>

CSocketAddress::CSocketAddress() : m_nLength(0) {
  std::memset(&m_storage, 0, sizeof m_storage);
}

CSocketAddress CSocketAddress::FromIpv4(unsigned long address, unsigned short port) {
  CSocketAddress result;
  sockaddr_in* p = reinterpret_cast<sockaddr_in*>(&result.m_storage);
  p->sin_family = AF_INET;
  p->sin_addr.s_addr = static_cast<decltype(p->sin_addr.s_addr)>(address);
  p->sin_port = htons(port);
  result.m_nLength = sizeof(sockaddr_in);
  return result;
}

bool CSocketAddress::Assign(const sockaddr* address, int length) {
  if (address == nullptr) return false;
  // Only a length exactly matching its family's structure is taken, so Get and GetLength describe
  // one whole address.
  if (!((address->sa_family == AF_INET && length == static_cast<int>(sizeof(sockaddr_in))) ||
        (address->sa_family == AF_INET6 && length == static_cast<int>(sizeof(sockaddr_in6))))) {
    return false;
  }
  // Zeroed first so nothing of an earlier, longer address stays behind.
  std::memset(&m_storage, 0, sizeof m_storage);
  std::memcpy(&m_storage, address, static_cast<size_t>(length));
  m_nLength = length;
  return true;
}

int CSocketAddress::GetFamily() const {
  // An empty object reports AF_UNSPEC whatever its storage holds.
  return m_nLength > 0 ? m_storage.ss_family : AF_UNSPEC;
}

// An empty object ignores the port.
void CSocketAddress::SetPort(unsigned short port) {
  if (GetFamily() == AF_INET) {
    reinterpret_cast<sockaddr_in*>(&m_storage)->sin_port = htons(port);
  } else if (GetFamily() == AF_INET6) {
    reinterpret_cast<sockaddr_in6*>(&m_storage)->sin6_port = htons(port);
  }
}

unsigned short CSocketAddress::GetPort() const {
  if (GetFamily() == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(&m_storage)->sin_port);
  if (GetFamily() == AF_INET6) {
    return ntohs(reinterpret_cast<const sockaddr_in6*>(&m_storage)->sin6_port);
  }
  return 0;
}

void CSocketAddress::ToText(char* text, size_t size) const {
  // With no room at all nothing is written.
  if (size == 0) return;
  // Stays "?" if inet_ntop fails, so the text still has a host part.
  char host[INET6_ADDRSTRLEN] = "?";
  const int family = GetFamily();
  if (family == AF_INET) {
    in_addr a = reinterpret_cast<const sockaddr_in*>(&m_storage)->sin_addr;
    inet_ntop(AF_INET, &a, host, sizeof host);
    std::snprintf(text, size, "%s:%u", host, GetPort());
  } else if (family == AF_INET6) {
    in6_addr a = reinterpret_cast<const sockaddr_in6*>(&m_storage)->sin6_addr;
    inet_ntop(AF_INET6, &a, host, sizeof host);
    std::snprintf(text, size, "[%s]:%u", host, GetPort());
  } else {
    std::snprintf(text, size, "?");
  }
}
