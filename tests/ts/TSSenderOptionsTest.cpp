// The socket options a sender sets for its destinations, read back from the
// sockets: what the system (or wine) accepted is what goes on the wire.
#include <gtest/gtest.h>

#include <string>

#include "tavik.h"
#include "ts/TSSender.h"

namespace {

class TSSenderOptions : public ::testing::Test {
 protected:
  void SetUp() override {
    WSADATA data;
    WSAStartup(0x0202, &data);
  }
  void TearDown() override { WSACleanup(); }

  static int IntOption(SOCKET s, int name) {
    int value = -1;
    int length = sizeof(value);
    if (getsockopt(s, IPPROTO_IP, name, reinterpret_cast<char*>(&value), &length) != 0) {
      return -2;
    }
    // Some systems answer with a single byte for the multicast options.
    return length == 1 ? static_cast<unsigned char>(value & 0xFF) : value;
  }
};

TEST_F(TSSenderOptions, TtlDscpAndInterfaceReachEverySocket) {
  CTSSender::tagOPTIONS options;
  options.nTtl = 17;
  options.nDscp = 46;  // expedited forwarding
  options.bMulticastInterface = true;
  options.multicastInterface = CIpAddress("127.0.0.1", 0);
  CTSSender sender;
  ASSERT_EQ(1, sender.Init("127.0.0.1:9;239.255.1.2:5000", 1, options));
  ASSERT_EQ(2u, sender.Destinations().size());
  for (CTSSender::tagSENDER_DATA* pData : sender.Destinations()) {
    SOCKET s = pData->udpSocket.GetHandle();
    SCOPED_TRACE(pData->destAddress.IsMulticast() ? "multicast" : "unicast");
    EXPECT_EQ(17, IntOption(s, IP_TTL));
    EXPECT_EQ(17, IntOption(s, IP_MULTICAST_TTL));
    EXPECT_EQ(46 << 2, IntOption(s, IP_TOS));
  }
  // The multicast destination leaves through the given interface.
  in_addr ifAddr;
  ifAddr.s_addr = 0;
  int length = sizeof(ifAddr);
  ASSERT_EQ(0, getsockopt(sender.Destinations()[1]->udpSocket.GetHandle(), IPPROTO_IP,
                          IP_MULTICAST_IF, reinterpret_cast<char*>(&ifAddr), &length));
  EXPECT_EQ(CIpAddress("127.0.0.1", 0).GetAddress(), static_cast<unsigned long>(ifAddr.s_addr));
  sender.Uninit();
}

TEST_F(TSSenderOptions, DefaultsLeaveTheSystemsValues) {
  CTSSender plain;
  ASSERT_EQ(1, plain.Init("127.0.0.1:9", 1));
  CTSSender::tagOPTIONS options;
  options.nTtl = 200;
  options.nDscp = 10;
  CTSSender marked;
  ASSERT_EQ(1, marked.Init("127.0.0.1:9", 1, options));
  SOCKET p = plain.Destinations()[0]->udpSocket.GetHandle();
  SOCKET m = marked.Destinations()[0]->udpSocket.GetHandle();
  EXPECT_NE(200, IntOption(p, IP_TTL));
  EXPECT_EQ(200, IntOption(m, IP_TTL));
  EXPECT_EQ(0, IntOption(p, IP_TOS));
  EXPECT_EQ(10 << 2, IntOption(m, IP_TOS));
}

TEST_F(TSSenderOptions, AnInterfaceTheSystemRefusesFailsTheSender) {
  // 192.0.2.1 (documentation range) is on no interface of this machine; the
  // option is refused locally and nothing is ever sent.
  CTSSender::tagOPTIONS options;
  options.bMulticastInterface = true;
  options.multicastInterface = CIpAddress("192.0.2.1", 0);
  CTSSender sender;
  EXPECT_EQ(0, sender.Init("239.255.1.2:5000", 1, options));
  EXPECT_TRUE(sender.Destinations().empty());
}

}  // namespace
