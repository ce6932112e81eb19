// A UDP receiver on loopback (or a multicast group) for the transport stream
// tests: binds a free port, collects datagrams with a time limit.
#ifndef TVK_TESTS_SUPPORT_UDPRECEIVER_H
#define TVK_TESTS_SUPPORT_UDPRECEIVER_H

#include <string>
#include <vector>

#include "platform/Platform.h"

namespace tvktest {

class UdpReceiver {
 public:
  UdpReceiver() = default;
  ~UdpReceiver();
  UdpReceiver(const UdpReceiver&) = delete;
  UdpReceiver& operator=(const UdpReceiver&) = delete;

  // Binds to address:port (port 0 picks a free one) with a large receive buffer.
  bool Open(const char* address = "127.0.0.1", unsigned short port = 0);
  // Joins a multicast group on the default interface.
  bool Join(const char* group);
  unsigned short Port() const { return port_; }
  // "127.0.0.1:PORT" for a destination text.
  std::string Endpoint(const char* address = "127.0.0.1") const;

  // One datagram, or false when none arrives within timeoutMs.
  bool Receive(std::string* datagram, int timeoutMs);
  // Datagrams until `count` have arrived or timeoutMs passes without one.
  std::vector<std::string> ReceiveMany(size_t count, int timeoutMs);
  // Everything already queued (waits at most waitMs for the first one).
  std::vector<std::string> Drain(int waitMs = 50);

 private:
  SOCKET socket_ = INVALID_SOCKET;
  unsigned short port_ = 0;
};

}  // namespace tvktest

#endif  // TVK_TESTS_SUPPORT_UDPRECEIVER_H
