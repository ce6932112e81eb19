/*
 * Implements loopback TCP helpers for tests on the platform's Winsock-style sockets: a scope that
 * pairs start-up with cleanup, a probe for a free port, blocking peer connections, a listener on a
 * system-chosen port, and an endpoint that never answers. LoopbackListener::Accept wraps each
 * accepted socket in a LoopbackPeer that owns it and closes it when destroyed. Peer reads call
 * select() before each recv, so no wait lasts longer than the caller's time-out, though the
 * time-out applies to each wait and not to the whole call. StalledEndpoint builds on a backlog-0
 * listener whose queue it fills with non-blocking connects.
 */
#include "support/Loopback.h"

#include <cstring>

namespace tvktest {

namespace {

sockaddr_in LoopbackSockAddr(unsigned short port) {
  sockaddr_in addr;
  memset(&addr, 0, sizeof(addr));
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(0x7F000001);
  addr.sin_port = htons(port);
  return addr;
}

// select() on one socket for reading; true when readable within the limit.
bool WaitForRead(SOCKET s, unsigned timeoutMs) {
  fd_set readSet;
  FD_ZERO(&readSet);
  FD_SET(s, &readSet);
  timeval limit;
  // Splits the limit into seconds and microseconds, e.g. 2500 ms gives 2 s and 500000 us.
  limit.tv_sec = static_cast<long>(timeoutMs / 1000);
  limit.tv_usec = static_cast<long>((timeoutMs % 1000) * 1000);
  // The first argument is the highest descriptor plus one, as POSIX select wants; a result of 0
  // (time-out) or -1 (error) both count as not readable.
  return select(static_cast<int>(s) + 1, &readSet, nullptr, nullptr, &limit) > 0;
}

}  // namespace

NetworkScope::NetworkScope() {
  WSADATA data;
  // Asks for socket version 2.2.
  WSAStartup(0x0202, &data);
}

NetworkScope::~NetworkScope() {
  // Each scope's cleanup balances its own start-up.
  WSACleanup();
}

unsigned long LoopbackAddress() {
  return htonl(0x7F000001);
}

unsigned short UnusedLoopbackPort() {
  SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
  if (s == INVALID_SOCKET) {
    return 0;
  }
  // Port 0 lets bind pick a free port, which getsockname reads back; the socket is closed before
  // returning, so the port is only known to be free at that moment. Returns 0 when any step fails.
  sockaddr_in addr = LoopbackSockAddr(0);
  unsigned short port = 0;
  if (bind(s, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0) {
    int length = sizeof(addr);
    if (getsockname(s, reinterpret_cast<sockaddr*>(&addr), &length) == 0) {
      port = ntohs(addr.sin_port);
    }
  }
  closesocket(s);
  return port;
}

// ---------------------------------------------------------------------------

LoopbackPeer::LoopbackPeer(SOCKET s) : m_socket(s) {}

LoopbackPeer::~LoopbackPeer() {
  Close();
}

bool LoopbackPeer::Write(const void* data, size_t length) {
  const char* p = static_cast<const char*>(data);
  while (length > 0) {
    // send takes an int length, so each call is capped at 1 MiB; a short send advances the pointer
    // and the loop sends the rest.
    int chunk = length > 0x100000 ? 0x100000 : static_cast<int>(length);
    int sent = send(m_socket, p, chunk, 0);
    if (sent <= 0) {
      return false;
    }
    p += sent;
    length -= static_cast<size_t>(sent);
  }
  return true;
}

bool LoopbackPeer::WaitReadable(unsigned timeoutMs) {
  return WaitForRead(m_socket, timeoutMs);
}

bool LoopbackPeer::ReadExactly(void* data, size_t length, unsigned timeoutMs) {
  char* p = static_cast<char*>(data);
  while (length > 0) {
    // Every recv waits first, so timeoutMs bounds each chunk separately: a peer that trickles
    // bytes can keep the call going longer in total.
    if (!WaitReadable(timeoutMs)) {
      return false;
    }
    int chunk = length > 0x100000 ? 0x100000 : static_cast<int>(length);
    int got = recv(m_socket, p, chunk, 0);
    // 0 means the peer closed before length bytes arrived; a negative result is an error.
    if (got <= 0) {
      return false;
    }
    p += got;
    length -= static_cast<size_t>(got);
  }
  return true;
}

std::string LoopbackPeer::ReadUntilClosed(size_t limit, unsigned timeoutMs) {
  std::string text;
  char buffer[16384];
  // Ends on the limit, a timed-out wait, a close or an error; whatever was read so far is returned
  // in every case.
  while (text.size() < limit && WaitReadable(timeoutMs)) {
    size_t want = limit - text.size();
    int got =
        recv(m_socket, buffer,
             want < sizeof(buffer) ? static_cast<int>(want) : static_cast<int>(sizeof(buffer)), 0);
    if (got <= 0) {
      break;
    }
    text.append(buffer, static_cast<size_t>(got));
  }
  return text;
}

bool LoopbackPeer::WaitClosed(unsigned timeoutMs) {
  char buffer[4096];
  // Received data is discarded; only recv returning 0 or an error counts as closed, and a time-out
  // with the connection still open gives false.
  while (WaitReadable(timeoutMs)) {
    int got = recv(m_socket, buffer, sizeof(buffer), 0);
    if (got <= 0) {
      return true;
    }
  }
  return false;
}

void LoopbackPeer::Close() {
  if (m_socket != INVALID_SOCKET) {
    closesocket(m_socket);
    m_socket = INVALID_SOCKET;
  }
}

void LoopbackPeer::Reset() {
  if (m_socket != INVALID_SOCKET) {
    linger abortive;
    // SO_LINGER on with a zero time makes the following closesocket send a reset instead of a FIN.
    abortive.l_onoff = 1;
    abortive.l_linger = 0;
    setsockopt(m_socket, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abortive),
               sizeof(abortive));
    Close();
  }
}

// ---------------------------------------------------------------------------

LoopbackListener::LoopbackListener(int backlog, bool ipv6)
    : m_socket(INVALID_SOCKET), m_port(0), m_bIpv6(ipv6) {
  // Where the system has no IPv6 this fails, leaving the socket invalid and the port 0.
  SOCKET s = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
  if (s == INVALID_SOCKET) {
    return;
  }
  sockaddr_storage storage;
  memset(&storage, 0, sizeof(storage));
  int length = 0;
  if (ipv6) {
    sockaddr_in6* addr6 = reinterpret_cast<sockaddr_in6*>(&storage);
    addr6->sin6_family = AF_INET6;
    addr6->sin6_addr = in6addr_loopback;
    length = sizeof(sockaddr_in6);
  } else {
    *reinterpret_cast<sockaddr_in*>(&storage) = LoopbackSockAddr(0);
    length = sizeof(sockaddr_in);
  }
  sockaddr* addr = reinterpret_cast<sockaddr*>(&storage);
  // Port 0 in the address lets bind choose; getsockname then overwrites storage with the real
  // port, using length as its in/out size.
  if (bind(s, addr, length) != 0 || listen(s, backlog) != 0 || getsockname(s, addr, &length) != 0) {
    closesocket(s);
    return;
  }
  m_socket = s;
  m_port = ipv6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port)
                : ntohs(reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
}

LoopbackListener::~LoopbackListener() {
  Close();
}

std::string LoopbackListener::Url(const char* scheme, const char* path) const {
  // IPv6 literals need brackets in URLs; path is appended verbatim after the port.
  return std::string(scheme) + (m_bIpv6 ? "://[::1]:" : "://127.0.0.1:") + std::to_string(m_port) +
         path;
}

std::unique_ptr<LoopbackPeer> LoopbackListener::Accept(unsigned timeoutMs) {
  // Waiting with select first keeps accept from blocking past the time-out.
  if (m_socket == INVALID_SOCKET || !WaitForRead(m_socket, timeoutMs)) {
    return nullptr;
  }
  SOCKET s = accept(m_socket, nullptr, nullptr);
  if (s == INVALID_SOCKET) {
    return nullptr;
  }
  return std::unique_ptr<LoopbackPeer>(new LoopbackPeer(s));
}

void LoopbackListener::Close() {
  if (m_socket != INVALID_SOCKET) {
    closesocket(m_socket);
    m_socket = INVALID_SOCKET;
  }
}

// ---------------------------------------------------------------------------

StalledEndpoint::StalledEndpoint() : m_listener(0) {
  if (!m_listener.IsOpen()) {
    return;
  }
  // A backlog of 0 still admits one connection; the next ones hang.
  sockaddr_in addr = LoopbackSockAddr(m_listener.Port());
  // The connects are non-blocking so the constructor does not wait on the ones that hang, and
  // their results go unchecked since in-progress is expected; the listener never accepts, so its
  // queue stays full while the fillers live.
  for (int i = 0; i < 3; ++i) {
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    if (s == INVALID_SOCKET) {
      break;
    }
    u_long nonBlocking = 1;
    ioctlsocket(s, FIONBIO, &nonBlocking);
    connect(s, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr));
    m_fillers.push_back(s);
  }
}

StalledEndpoint::~StalledEndpoint() {
  // Freeing the fillers empties the queue; the listener member closes after this body runs.
  for (SOCKET s : m_fillers) {
    closesocket(s);
  }
}

}  // namespace tvktest
