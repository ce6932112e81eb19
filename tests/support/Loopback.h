// In-process TCP peers on 127.0.0.1 for tests that need the other end of a
// connection: a listener on a free port, and accepted connections that can
// write, read, close (FIN) or reset (RST) on demand. Works the same on POSIX
// and under wine (only the platform layer's Winsock subset is used).
#ifndef TVK_TESTS_SUPPORT_LOOPBACK_H
#define TVK_TESTS_SUPPORT_LOOPBACK_H

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/Platform.h"

namespace tvktest {

// Holds a reference on the process-wide socket start-up for its lifetime.
class NetworkScope {
 public:
  NetworkScope();
  ~NetworkScope();
  NetworkScope(const NetworkScope&) = delete;
  NetworkScope& operator=(const NetworkScope&) = delete;
};

// 127.0.0.1 in network byte order.
unsigned long LoopbackAddress();

// A port on 127.0.0.1 that nobody listens on (bound, then released).
unsigned short UnusedLoopbackPort();

// One accepted connection, blocking.
class LoopbackPeer {
 public:
  explicit LoopbackPeer(SOCKET s);
  ~LoopbackPeer();
  LoopbackPeer(const LoopbackPeer&) = delete;
  LoopbackPeer& operator=(const LoopbackPeer&) = delete;

  // Writes all bytes; false on any error.
  bool Write(const void* data, size_t length);
  bool Write(const std::string& text) { return Write(text.data(), text.size()); }
  // Reads exactly `length` bytes; false on close, error or time-out.
  bool ReadExactly(void* data, size_t length, unsigned timeoutMs = 10000);
  // Reads until the other side closes (or `limit` bytes, or the time-out).
  std::string ReadUntilClosed(size_t limit, unsigned timeoutMs = 10000);
  // True once the other side has closed or reset (any unread data is dropped).
  bool WaitClosed(unsigned timeoutMs = 10000);
  // Orderly close: the other side sees end of stream.
  void Close();
  // Abortive close: the other side sees a reset.
  void Reset();

  SOCKET Handle() const { return m_socket; }

 private:
  bool WaitReadable(unsigned timeoutMs);

  SOCKET m_socket;
};

// A listening socket on 127.0.0.1 (or ::1) with a port chosen by the system.
class LoopbackListener {
 public:
  // ipv6: listen on ::1 instead; IsOpen is false where the system has no IPv6.
  explicit LoopbackListener(int backlog = 16, bool ipv6 = false);
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  bool IsOpen() const { return m_socket != INVALID_SOCKET; }
  unsigned short Port() const { return m_port; }
  // "tcp://127.0.0.1:<port>/live" (or "tcp://[::1]:<port>/live") style text
  // for URL-taking interfaces.
  std::string Url(const char* scheme = "tcp", const char* path = "") const;

  // Waits for one connection; null on time-out or error.
  std::unique_ptr<LoopbackPeer> Accept(unsigned timeoutMs = 10000);
  // Stops listening: later connection attempts are refused.
  void Close();

 private:
  SOCKET m_socket;
  unsigned short m_port;
  bool m_bIpv6;
};

// A listener whose accept queue is full: new connection attempts to it stay
// pending (the kernel drops their SYNs), which gives tests an endpoint on
// loopback that never answers.
class StalledEndpoint {
 public:
  StalledEndpoint();
  ~StalledEndpoint();
  StalledEndpoint(const StalledEndpoint&) = delete;
  StalledEndpoint& operator=(const StalledEndpoint&) = delete;

  bool IsOpen() const { return m_listener.IsOpen(); }
  unsigned short Port() const { return m_listener.Port(); }

 private:
  LoopbackListener m_listener;
  std::vector<SOCKET> m_fillers;
};

}  // namespace tvktest

#endif  // TVK_TESTS_SUPPORT_LOOPBACK_H
