/*
 * Wraps one stream socket handle. Create opens it in the family chosen beforehand, and Close
 * releases it and resets the handle to INVALID_SOCKET. Connect bounds the connect by a time limit:
 * it switches the socket to non-blocking mode, waits in select, then reads the socket's pending
 * error.
 */
#include "net/ClientSocket.h"

#include <cstring>

CClientSocket::CClientSocket() : m_hSocket(INVALID_SOCKET), m_nFamily(AF_INET) {}

CClientSocket::~CClientSocket() {
  // The qualified call is explicit: during destruction the derived part is already gone, so only
  // this class's Close can run.
  CClientSocket::Close();
}

int CClientSocket::Create() {
  // Closing first means a second Create does not leak the earlier handle.
  Close();
  m_hSocket = socket(m_nFamily, SOCK_STREAM, 0);
  if (m_hSocket == INVALID_SOCKET) {
    return TvkLastSocketError();
  }
  return 0;
}

void CClientSocket::Close() {
  if (m_hSocket != INVALID_SOCKET) {
    closesocket(m_hSocket);
    m_hSocket = INVALID_SOCKET;
  }
}

int CClientSocket::Connect(unsigned long address, unsigned short port, unsigned timeoutMs) {
  u_long nonBlocking = 1;
  if (ioctlsocket(m_hSocket, FIONBIO, &nonBlocking) != 0) {
    return TvkLastSocketError();
  }

  sockaddr_in addr;
  memset(&addr, 0, sizeof(addr));
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = static_cast<decltype(addr.sin_addr.s_addr)>(address);
  addr.sin_port = htons(port);
  if (connect(m_hSocket, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0) {
    return 0;
  }
  int error = TvkLastSocketError();
  // WSAEWOULDBLOCK means the connection is still in progress; any other error returns at once.
  if (error != WSAEWOULDBLOCK) {
    return error;
  }

  // A refused attempt shows as writable on POSIX and in the exception set on
  // Winsock; both end the wait, and the socket's pending error tells them apart.
  fd_set writeSet;
  fd_set exceptSet;
  FD_ZERO(&writeSet);
  FD_ZERO(&exceptSet);
  FD_SET(m_hSocket, &writeSet);
  FD_SET(m_hSocket, &exceptSet);
  timeval limit;
  // For example, 2500 ms gives tv_sec 2 and tv_usec 500000.
  limit.tv_sec = static_cast<long>(timeoutMs / 1000);
  limit.tv_usec = static_cast<long>((timeoutMs % 1000) * 1000);
  int ready = select(static_cast<int>(m_hSocket) + 1, nullptr, &writeSet, &exceptSet, &limit);
  if (ready == SOCKET_ERROR) {
    return TvkLastSocketError();
  }
  if (ready == 0) {
    // -1 marks a time-out; it cannot be confused with a Winsock code.
    return -1;
  }
  int pending = 0;
  int pendingLength = sizeof(pending);
  if (getsockopt(m_hSocket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&pending),
                 &pendingLength) != 0) {
    return TvkLastSocketError();
  }
  // A nonzero SO_ERROR, for example a refusal, becomes the result.
  if (pending != 0) {
    return pending;
  }
  u_long blocking = 0;
  // Blocking mode is restored only on success, and the result of this call is ignored.
  ioctlsocket(m_hSocket, FIONBIO, &blocking);
  return 0;
}

int CClientSocket::Reserved4(void*, int, int) {
  return 0;
}

int CClientSocket::Reserved5(void*, int, int) {
  return 0;
}

int CClientSocket::SetKeepAlive(int enable) {
  if (setsockopt(m_hSocket, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char*>(&enable),
                 sizeof(enable)) != 0) {
    return TvkLastSocketError();
  }
  return 0;
}
