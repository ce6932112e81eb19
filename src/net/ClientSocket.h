// The TCP socket base of every client: one stream socket (IPv4 unless the
// owner picks IPv6 before Create), a blocking connect with a time limit and
// the keep-alive option.
#ifndef TVK_NET_CLIENTSOCKET_H
#define TVK_NET_CLIENTSOCKET_H

#include "platform/Platform.h"

// Results: 0 success, a Winsock error code (10000 when the system reports 0),
// or -1 for a time-out. The class holds no lock: the owner serialises calls.
class CClientSocket {
 public:
  CClientSocket();
  virtual ~CClientSocket();

  // Closes any open socket first (through the virtual Close), then opens one.
  virtual int Create();
  virtual void Close();
  // address in network byte order, port in host byte order. A failed or timed
  // out attempt leaves the socket open and non-blocking for the caller to close.
  virtual int Connect(unsigned long address, unsigned short port, unsigned timeoutMs);
  // Reserved slots, kept so the virtual layout stays as derived classes expect.
  virtual int Reserved4(void* pData, int nLength, int nFlags);
  virtual int Reserved5(void* pData, int nLength, int nFlags);

  int SetKeepAlive(int enable);
  // AF_INET (the default) or AF_INET6: the family of sockets Create opens.
  void SetAddressFamily(int family) { m_nFamily = family; }

  SOCKET GetSocket() const { return m_hSocket; }

 protected:
  SOCKET m_hSocket;  // INVALID_SOCKET when no socket is open
  int m_nFamily;     // family of the next socket Create opens
};

#endif  // TVK_NET_CLIENTSOCKET_H
