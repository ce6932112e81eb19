// TTL, DSCP and the outgoing interface as a receiver sees them, in a private
// network namespace: a group member reads each datagram's TTL, TOS byte,
// arriving interface and source address from the kernel (IP_RECVTTL,
// IP_RECVTOS, IP_PKTINFO). A veth pair inside the namespace gives the sender
// an interface other than loopback to choose.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/posix/NetNamespace.h"
#include "support/posix/PeerProcess.h"
#include "tavik.h"
#include "ts/TSSender.h"

namespace {

const char kGroup[] = "239.1.2.3";
const char kSenderSide[] = "10.77.0.1";    // tvka
const char kReceiverSide[] = "10.77.0.2";  // tvkb, the veth peer of tvka

struct Arrival {
  size_t size;
  int ttl;
  int tos;
  int ifindex;
  std::string source;
};

// A group member bound to the port, joined on one interface only, and told
// to take no datagrams of groups it did not join there itself.
class GroupMember {
 public:
  ~GroupMember() {
    if (fd_ >= 0) {
      close(fd_);
    }
  }
  bool Open(const char* interfaceAddress) {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    int one = 1;
    int zero = 0;
    int size = 8 << 20;
    timeval limit = {5, 0};
    ip_mreq mreq = {};
    mreq.imr_multiaddr.s_addr = inet_addr(kGroup);
    mreq.imr_interface.s_addr = inet_addr(interfaceAddress);
    socklen_t length = sizeof(a);
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length) != 0 ||
        setsockopt(fd_, IPPROTO_IP, IP_RECVTTL, &one, sizeof(one)) != 0 ||
        setsockopt(fd_, IPPROTO_IP, IP_RECVTOS, &one, sizeof(one)) != 0 ||
        setsockopt(fd_, IPPROTO_IP, IP_PKTINFO, &one, sizeof(one)) != 0 ||
        setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_ALL, &zero, sizeof(zero)) != 0 ||
        setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof(size)) != 0 ||
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit)) != 0 ||
        setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof(mreq)) != 0) {
      return false;
    }
    port_ = ntohs(a.sin_port);
    return true;
  }
  unsigned short Port() const { return port_; }

  // Waits up to 5 s for each datagram.
  std::vector<Arrival> Receive(size_t count) {
    std::vector<Arrival> got;
    char data[2048];
    char control[256];
    while (got.size() < count) {
      iovec iov = {data, sizeof(data)};
      sockaddr_in from = {};
      msghdr msg = {};
      msg.msg_name = &from;
      msg.msg_namelen = sizeof(from);
      msg.msg_iov = &iov;
      msg.msg_iovlen = 1;
      msg.msg_control = control;
      msg.msg_controllen = sizeof(control);
      ssize_t n = recvmsg(fd_, &msg, 0);
      if (n < 0) {
        break;
      }
      Arrival arrival = {static_cast<size_t>(n), -1, -1, -1, inet_ntoa(from.sin_addr)};
      for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != IPPROTO_IP) {
          continue;
        }
        if (c->cmsg_type == IP_TTL) {
          arrival.ttl = *reinterpret_cast<int*>(CMSG_DATA(c));
        } else if (c->cmsg_type == IP_TOS) {
          arrival.tos = *reinterpret_cast<unsigned char*>(CMSG_DATA(c));
        } else if (c->cmsg_type == IP_PKTINFO) {
          arrival.ifindex = reinterpret_cast<in_pktinfo*>(CMSG_DATA(c))->ipi_ifindex;
        }
      }
      got.push_back(arrival);
    }
    return got;
  }

 private:
  int fd_ = -1;
  unsigned short port_ = 0;
};

class TSMulticastOptions : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) {
      GTEST_SKIP() << "multicast needs a private network namespace, which needs root";
    }
    std::string error;
    ASSERT_TRUE(netns_.Enter(&error)) << "cannot set up the multicast namespace: " << error;
    // Child processes start in this thread's namespace, so `ip` sets up the
    // veth pair here and nowhere else; it goes away with the namespace.
    const std::vector<std::vector<std::string>> steps = {
        {"ip", "link", "add", "tvka", "type", "veth", "peer", "name", "tvkb"},
        {"ip", "addr", "add", std::string(kSenderSide) + "/24", "dev", "tvka"},
        {"ip", "addr", "add", std::string(kReceiverSide) + "/24", "dev", "tvkb"},
        {"ip", "link", "set", "tvka", "up"},
        {"ip", "link", "set", "tvkb", "up"},
        // Both ends are ours, so what arrives on tvkb has a local source
        // address; the kernel drops such datagrams unless told otherwise.
        {"sysctl", "-q", "-w", "net.ipv4.conf.tvkb.accept_local=1"},
        {"sysctl", "-q", "-w", "net.ipv4.conf.all.rp_filter=0"},
        {"sysctl", "-q", "-w", "net.ipv4.conf.tvkb.rp_filter=0"},
    };
    for (const std::vector<std::string>& step : steps) {
      std::string out;
      std::string err;
      ASSERT_EQ(0, tvktest::RunProgram(step, 10000, &out, &err)) << step[1] << ": " << err;
    }
  }

  tvktest::ScopedNetNamespace netns_;
};

TEST_F(TSMulticastOptions, ReceiverSeesTtlDscpAndTheChosenInterface) {
  struct Case {
    const char* name;
    int ttl;
    int dscp;
    int packets;
    const char* sendInterface;  // null: the route's choice (loopback here)
    const char* joinInterface;
    const char* arrivesOn;
    const char* source;  // null: any (the kernel picks one of the namespace's addresses)
  };
  const Case cases[] = {
      {"defaults", 0, 0, 1, nullptr, "127.0.0.1", "lo", nullptr},
      {"ttl 16, EF", 16, 46, 7, nullptr, "127.0.0.1", "lo", nullptr},
      {"ttl 255, CS1", 255, 8, 1, nullptr, "127.0.0.1", "lo", nullptr},
      {"through tvka", 4, 34, 7, kSenderSide, kReceiverSide, "tvkb", kSenderSide},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GroupMember member;
    ASSERT_TRUE(member.Open(c.joinInterface));
    CTSSender::tagOPTIONS options;
    options.nTtl = c.ttl;
    options.nDscp = c.dscp;
    options.nPacketsPerDatagram = c.packets;
    if (c.sendInterface != nullptr) {
      options.bMulticastInterface = true;
      options.multicastInterface = CIpAddress(c.sendInterface, 0);
    }
    CTSSender sender;
    std::string text = std::string(kGroup) + ":" + std::to_string(member.Port());
    ASSERT_EQ(1, sender.Init(text.c_str(), 1, options));
    std::vector<unsigned char> frame(30000, 0x5A);
    TVK_FRAME_INFO info = {};
    for (int n = 0; n < 5; ++n) {
      info.pts = info.dts = 3600 * n;
      sender.WriteData(1, frame.data(), static_cast<int>(frame.size()),
                       reinterpret_cast<const unsigned char*>(&info));
    }
    const size_t datagrams = sender.Stats().nPackets / static_cast<size_t>(c.packets);
    std::vector<Arrival> got = member.Receive(datagrams);
    ASSERT_EQ(datagrams, got.size());
    ASSERT_EQ(datagrams, sender.Destinations()[0]->nSent.load());
    const int expectedTtl = c.ttl != 0 ? c.ttl : 1;  // Linux's multicast default
    for (size_t i = 0; i < got.size(); ++i) {
      ASSERT_EQ(188u * static_cast<size_t>(c.packets), got[i].size) << i;
      ASSERT_EQ(expectedTtl, got[i].ttl) << i;
      ASSERT_EQ(c.dscp << 2, got[i].tos) << i;
      ASSERT_EQ(static_cast<int>(if_nametoindex(c.arrivesOn)), got[i].ifindex) << i;
      if (c.source != nullptr) {
        ASSERT_EQ(c.source, got[i].source) << i;
      }
    }
    sender.Uninit();
  }
}

}  // namespace
