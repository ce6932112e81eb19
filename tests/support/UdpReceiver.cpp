#include "support/UdpReceiver.h"

#include <cstring>

namespace tvktest {

UdpReceiver::~UdpReceiver() {
  if (socket_ != INVALID_SOCKET) {
    closesocket(socket_);
  }
}

bool UdpReceiver::Open(const char* address, unsigned short port) {
  socket_ = socket(AF_INET, SOCK_DGRAM, 0);
  if (socket_ == INVALID_SOCKET) {
    return false;
  }
  int bufferSize = 16 << 20;  // a whole burst of small datagrams must fit
  setsockopt(socket_, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&bufferSize),
             sizeof(bufferSize));
  int reuse = 1;
  setsockopt(socket_, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&reuse),
             sizeof(reuse));
  sockaddr_in local;
  std::memset(&local, 0, sizeof(local));
  local.sin_family = AF_INET;
  local.sin_port = htons(port);
  local.sin_addr.s_addr = inet_addr(address);
  if (bind(socket_, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
    return false;
  }
  int length = sizeof(local);
  if (getsockname(socket_, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
    return false;
  }
  port_ = ntohs(local.sin_port);
  return true;
}

bool UdpReceiver::Join(const char* group) {
  ip_mreq mreq;
  mreq.imr_multiaddr.s_addr = inet_addr(group);
  mreq.imr_interface.s_addr = htonl(INADDR_ANY);
  return setsockopt(socket_, IPPROTO_IP, IP_ADD_MEMBERSHIP, reinterpret_cast<const char*>(&mreq),
                    sizeof(mreq)) == 0;
}

std::string UdpReceiver::Endpoint(const char* address) const {
  return std::string(address) + ":" + std::to_string(port_);
}

bool UdpReceiver::Receive(std::string* datagram, int timeoutMs) {
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(socket_, &readable);
  timeval tv;
  tv.tv_sec = timeoutMs / 1000;
  tv.tv_usec = (timeoutMs % 1000) * 1000;
  if (select(static_cast<int>(socket_) + 1, &readable, nullptr, nullptr, &tv) <= 0) {
    return false;
  }
  char buffer[65536];
  sockaddr_in from;
  int fromLength = sizeof(from);
  int n =
      recvfrom(socket_, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
  if (n < 0) {
    return false;
  }
  datagram->assign(buffer, static_cast<size_t>(n));
  return true;
}

std::vector<std::string> UdpReceiver::ReceiveMany(size_t count, int timeoutMs) {
  std::vector<std::string> datagrams;
  std::string datagram;
  while (datagrams.size() < count && Receive(&datagram, timeoutMs)) {
    datagrams.push_back(datagram);
  }
  return datagrams;
}

std::vector<std::string> UdpReceiver::Drain(int waitMs) {
  std::vector<std::string> datagrams;
  std::string datagram;
  int wait = waitMs;
  while (Receive(&datagram, wait)) {
    datagrams.push_back(datagram);
    wait = 0;
  }
  return datagrams;
}

}  // namespace tvktest
