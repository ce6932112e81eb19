/*
 * IPv4 datagram socket wrapper used by the transport stream sender. Create opens and binds the
 * handle, which every other call checks first and which Close releases (the destructor calls it
 * too). JoinGroup records the group and interface it used, so LeaveGroup can later drop the same
 * membership. Sends go to the address given with each call, one at a time or as a batch through
 * the socket's CDatagramBatch.
 */
#include "ts/UDPSocket.h"

namespace {

// The size of an IPv4 sockaddr, passed as the address length to bind and sendto.
const int kSockAddrLength = 16;

}  // namespace

CUDPSocket::CUDPSocket() : hSocket(INVALID_SOCKET) {}

CUDPSocket::~CUDPSocket() {
  Close();
}

int CUDPSocket::Create(const CIpAddress& local) {
  if (hSocket != INVALID_SOCKET) {
    return 0;
  }
  SOCKET s = socket(AF_INET, SOCK_DGRAM, 0);
  if (s == INVALID_SOCKET) {
    return 0;
  }
  int reuse = 1;
  // If either the option or the bind fails, the new handle is closed so it does not leak, and the
  // object stays unopened.
  if (setsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&reuse),
                 sizeof(reuse)) != 0 ||
      bind(s, local.GetSockAddr(), kSockAddrLength) != 0) {
    closesocket(s);
    return 0;
  }
  hSocket = s;
  localAddress = local;
  batch.Reset();
  return 1;
}

int CUDPSocket::Close() {
  if (hSocket == INVALID_SOCKET) {
    return 0;
  }
  closesocket(hSocket);
  hSocket = INVALID_SOCKET;
  return 1;
}

int CUDPSocket::JoinGroup(const CIpAddress& group) {
  return JoinGroup(group, localAddress);
}

int CUDPSocket::JoinGroup(const CIpAddress& group, const CIpAddress& interfaceAddr) {
  if (hSocket == INVALID_SOCKET || !group.IsMulticast()) {
    return 0;
  }
  // Recorded before either setsockopt, so LeaveGroup drops the membership with exactly these two
  // addresses.
  groupAddress = group;
  interfaceAddress = interfaceAddr;
  in_addr ifAddr;
  ifAddr.s_addr = static_cast<decltype(ifAddr.s_addr)>(interfaceAddress.GetAddress());
  // Joining also sends outgoing multicast through the same interface; with the one-argument
  // overload that is the bound address, INADDR_ANY for the sender, so the system chooses.
  if (setsockopt(hSocket, IPPROTO_IP, IP_MULTICAST_IF, reinterpret_cast<const char*>(&ifAddr),
                 sizeof(ifAddr)) != 0) {
    return 0;
  }
  ip_mreq mreq;
  mreq.imr_multiaddr.s_addr = static_cast<decltype(ifAddr.s_addr)>(groupAddress.GetAddress());
  mreq.imr_interface.s_addr = ifAddr.s_addr;
  return setsockopt(hSocket, IPPROTO_IP, IP_ADD_MEMBERSHIP, reinterpret_cast<const char*>(&mreq),
                    sizeof(mreq)) == 0
             ? 1
             : 0;
}

int CUDPSocket::LeaveGroup() {
  // 0 when no multicast group was ever joined on this socket.
  if (hSocket == INVALID_SOCKET || !groupAddress.IsMulticast()) {
    return 0;
  }
  ip_mreq mreq;
  mreq.imr_multiaddr.s_addr =
      static_cast<decltype(mreq.imr_multiaddr.s_addr)>(groupAddress.GetAddress());
  mreq.imr_interface.s_addr =
      static_cast<decltype(mreq.imr_interface.s_addr)>(interfaceAddress.GetAddress());
  return setsockopt(hSocket, IPPROTO_IP, IP_DROP_MEMBERSHIP, reinterpret_cast<const char*>(&mreq),
                    sizeof(mreq)) == 0
             ? 1
             : 0;
}

int CUDPSocket::SetMulticastInterface(const CIpAddress& interfaceAddr) {
  if (hSocket == INVALID_SOCKET) {
    return 0;
  }
  in_addr ifAddr;
  ifAddr.s_addr = static_cast<decltype(ifAddr.s_addr)>(interfaceAddr.GetAddress());
  return setsockopt(hSocket, IPPROTO_IP, IP_MULTICAST_IF, reinterpret_cast<const char*>(&ifAddr),
                    sizeof(ifAddr)) == 0
             ? 1
             : 0;
}

int CUDPSocket::SetTimeToLive(int ttl) {
  if (hSocket == INVALID_SOCKET || ttl < 1 || ttl > 255) {
    return 0;
  }
  // Both options take an int on Linux and a DWORD on Windows: the same four bytes.
  const char* value = reinterpret_cast<const char*>(&ttl);
  // Success needs both options; because of && short-circuiting, the multicast TTL is not tried
  // once the unicast one fails.
  return setsockopt(hSocket, IPPROTO_IP, IP_TTL, value, sizeof(ttl)) == 0 &&
                 setsockopt(hSocket, IPPROTO_IP, IP_MULTICAST_TTL, value, sizeof(ttl)) == 0
             ? 1
             : 0;
}

int CUDPSocket::SetDscp(int dscp) {
  if (hSocket == INVALID_SOCKET || dscp < 0 || dscp > 63) {
    return 0;
  }
  // For example, DSCP 46 shifted left by 2 gives a TOS byte of 184.
  int tos = dscp << 2;
  return setsockopt(hSocket, IPPROTO_IP, IP_TOS, reinterpret_cast<const char*>(&tos),
                    sizeof(tos)) == 0
             ? 1
             : 0;
}

int CUDPSocket::SendTo(const unsigned char* data, int length, int* pSent,
                       const CIpAddress& destination) {
  if (hSocket == INVALID_SOCKET) {
    return 0;
  }
  int n = sendto(hSocket, reinterpret_cast<const char*>(data), length, 0, destination.GetSockAddr(),
                 kSockAddrLength);
  if (n == SOCKET_ERROR) {
    return 0;
  }
  if (pSent != nullptr) {
    *pSent = n;
  }
  return 1;
}

int CUDPSocket::SendBatch(const unsigned char* data, int size, int count,
                          const CIpAddress& destination) {
  if (hSocket == INVALID_SOCKET) {
    return 0;
  }
  // With no socket this returns 0, so the caller counts every datagram of the run as refused.
  return batch.Send(hSocket, destination.GetSockAddr(), kSockAddrLength, data, size, count);
}
