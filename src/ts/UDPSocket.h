// One IPv4 datagram socket of the transport stream sender: bound locally,
// optionally a member of one multicast group, sending to an address given with
// each send.
#ifndef TVK_TS_UDPSOCKET_H
#define TVK_TS_UDPSOCKET_H

#include "common/IpAddress.h"
#include "platform/DatagramBatch.h"
#include "platform/Platform.h"

class CUDPSocket {
 public:
  CUDPSocket();
  virtual ~CUDPSocket();
  CUDPSocket(const CUDPSocket&) = delete;
  CUDPSocket& operator=(const CUDPSocket&) = delete;

  // Opens the socket with SO_REUSEADDR and binds it; fails if one is open.
  int Create(const CIpAddress& localAddress);
  // 1 if a socket was open and is now closed, 0 if none was open.
  int Close();
  // Joins on the interface of the socket's own bound address.
  int JoinGroup(const CIpAddress& group);
  int JoinGroup(const CIpAddress& group, const CIpAddress& interfaceAddr);
  int LeaveGroup();
  // Outgoing multicast datagrams leave through the interface with this local
  // IPv4 address instead of the system's choice.
  int SetMulticastInterface(const CIpAddress& interfaceAddr);
  // Time-to-live of unicast datagrams and hop limit of multicast ones
  // (1-255); the system default (often 1 for multicast) otherwise.
  int SetTimeToLive(int ttl);
  // DiffServ code point (0-63) in the upper six bits of the IP header's
  // type-of-service byte; the two congestion bits stay 0.
  int SetDscp(int dscp);
  // One datagram; on success stores the bytes sent through pSent.
  int SendTo(const unsigned char* data, int length, int* pSent, const CIpAddress& destination);
  // `count` datagrams of `size` bytes laid out back to back, in order, with as
  // few system calls as the OS allows. Returns how many were accepted.
  int SendBatch(const unsigned char* data, int size, int count, const CIpAddress& destination);

  SOCKET GetHandle() const { return hSocket; }
  const CIpAddress& GetLocalAddress() const { return localAddress; }
  const CIpAddress& GetGroupAddress() const { return groupAddress; }
  CDatagramBatch& GetBatch() { return batch; }

 private:
  SOCKET hSocket;
  CIpAddress localAddress;      // as bound by Create
  CIpAddress groupAddress;      // the group last joined
  CIpAddress interfaceAddress;  // the interface given with that join
  CDatagramBatch batch;         // how this socket's batched sends go out
};

#endif  // TVK_TS_UDPSOCKET_H
