/*
 * Keeps one sockaddr_in in network byte order: the constructors fill it, the setters change one
 * field, and GetSockAddr lends it to socket calls.
 */
#include "common/IpAddress.h"

#include <cstring>

static_assert(sizeof(sockaddr_in) == 16, "IPv4 socket address is 16 bytes");

CIpAddress::CIpAddress() : CIpAddress(static_cast<unsigned long>(INADDR_ANY), 0) {}

CIpAddress::CIpAddress(const char* dottedText, unsigned short port) : CIpAddress() {
  SetAddress(dottedText);
  SetPort(port);
}

CIpAddress::CIpAddress(unsigned long address, unsigned short port) {
  std::memset(&m_address, 0, sizeof(m_address));
  m_address.sin_family = AF_INET;
  m_address.sin_port = htons(port);
  m_address.sin_addr.s_addr = static_cast<decltype(m_address.sin_addr.s_addr)>(address);
}

// Copies sizeof(sockaddr_in) bytes whatever the family, so the source must hold at least 16 bytes.
CIpAddress::CIpAddress(const sockaddr* socketAddress) {
  std::memcpy(&m_address, socketAddress, sizeof(m_address));
}

CIpAddress::CIpAddress(const CIpAddress& other) {
  std::memcpy(&m_address, &other.m_address, sizeof(m_address));
}

CIpAddress& CIpAddress::operator=(const CIpAddress& other) {
  std::memcpy(&m_address, &other.m_address, sizeof(m_address));
  return *this;
}

CIpAddress::~CIpAddress() {}

int CIpAddress::SetAddress(const char* dottedText) {
  // inet_addr does no name lookup: a host name yields INADDR_NONE.
  m_address.sin_addr.s_addr = dottedText != nullptr ? inet_addr(dottedText) : INADDR_NONE;
  // Always 1, also when the text gave INADDR_NONE.
  return 1;
}

int CIpAddress::SetPort(unsigned short port) {
  m_address.sin_port = htons(port);
  return 1;
}

unsigned long CIpAddress::GetAddress() const {
  return m_address.sin_addr.s_addr;
}

unsigned short CIpAddress::GetPort() const {
  return ntohs(m_address.sin_port);
}

int CIpAddress::IsMulticast() const {
  const unsigned int hostOrder = ntohl(m_address.sin_addr.s_addr);
  return hostOrder + 0x20000000u < 0x10000000u ? 1 : 0;
}

sockaddr* CIpAddress::GetSockAddr() {
  return reinterpret_cast<sockaddr*>(&m_address);
}

const sockaddr* CIpAddress::GetSockAddr() const {
  return reinterpret_cast<const sockaddr*>(&m_address);
}
