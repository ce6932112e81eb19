// An IPv4 socket address with a port, built from dotted-decimal text without
// any name lookup.
#ifndef TVK_COMMON_IPADDRESS_H
#define TVK_COMMON_IPADDRESS_H

#include "platform/Platform.h"

class CIpAddress {
 public:
  CIpAddress();
  // A host name or malformed text gives 255.255.255.255 (INADDR_NONE).
  CIpAddress(const char* dottedText, unsigned short port);
  // address in network byte order, port in host order.
  CIpAddress(unsigned long address, unsigned short port);
  explicit CIpAddress(const sockaddr* socketAddress);
  CIpAddress(const CIpAddress& other);
  CIpAddress& operator=(const CIpAddress& other);
  virtual ~CIpAddress();

  int SetAddress(const char* dottedText);
  int SetPort(unsigned short port);
  unsigned long GetAddress() const;  // network byte order
  unsigned short GetPort() const;    // host byte order
  int IsMulticast() const;           // 1 for 224.0.0.0 - 239.255.255.255
  sockaddr* GetSockAddr();
  const sockaddr* GetSockAddr() const;

 private:
  sockaddr_in m_address;  // Windows Sockets layout, 16 bytes
};

#endif  // TVK_COMMON_IPADDRESS_H
