// An IPv4 or IPv6 socket address with its port: what the stream socket
// connects to. (CIpAddress stays the IPv4-only type of the older paths.)
#ifndef TVK_COMMON_SOCKETADDRESS_H
#define TVK_COMMON_SOCKETADDRESS_H

#include <cstddef>

#include "platform/Platform.h"

class CSocketAddress {
 public:
  enum { kTextSize = 64 };  // "[v6]:port" with room to spare

  CSocketAddress();
  // address in network byte order, port in host byte order.
  static CSocketAddress FromIpv4(unsigned long address, unsigned short port);
  // Copies a sockaddr_in or sockaddr_in6; false for other families or lengths.
  bool Assign(const sockaddr* address, int length);
  void SetPort(unsigned short port);

  bool IsValid() const { return m_nLength > 0; }
  int GetFamily() const;           // AF_INET, AF_INET6, or AF_UNSPEC when empty
  unsigned short GetPort() const;  // host byte order
  const sockaddr* Get() const { return reinterpret_cast<const sockaddr*>(&m_storage); }
  int GetLength() const { return m_nLength; }
  // "127.0.0.1:1935" or "[::1]:1935"; "?" when empty.
  void ToText(char* text, size_t size) const;

 private:
  sockaddr_storage m_storage;
  int m_nLength;  // 0 when empty
};

#endif  // TVK_COMMON_SOCKETADDRESS_H
