/*
 * Tests CIpAddress built from dotted text, from a numeric address and from a sockaddr, along with
 * copying, assignment, the setters and the multicast check. The first test reads the stored
 * sockaddr as raw bytes to check its layout: family in the first two bytes, then port and address
 * in network order, then eight zero bytes.
 */
#include "common/IpAddress.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(IpAddress, DottedTextAndPortInWireOrder) {
  CIpAddress address("192.168.1.10", 1935);
  const unsigned char* raw = reinterpret_cast<const unsigned char*>(address.GetSockAddr());
  EXPECT_EQ(AF_INET, raw[0] | (raw[1] << 8)) << "family, little-endian as in memory";
  // 1935 is 0x078F, so network order puts 0x07 before 0x8F.
  EXPECT_EQ(0x07, raw[2]);
  EXPECT_EQ(0x8F, raw[3]);
  const unsigned char expected[4] = {192, 168, 1, 10};
  EXPECT_EQ(0, std::memcmp(expected, raw + 4, 4));
  for (int i = 8; i < 16; ++i) {
    EXPECT_EQ(0, raw[i]) << i;
  }
  EXPECT_EQ(1935, address.GetPort());
  // GetAddress is in network order: its bytes in memory match the dotted parts in order.
  const unsigned int addr = static_cast<unsigned int>(address.GetAddress());
  EXPECT_EQ(0, std::memcmp(expected, &addr, 4));
}

TEST(IpAddress, NoNameLookup) {
  for (const char* text : {"localhost", "example.invalid", "1.2.3.x", "", "300.1.1.1"}) {
    CIpAddress address(text, 80);
    // Text that is not a dotted address with every part in range, including a host name, gives
    // 0xFFFFFFFF rather than an error, and the port is still stored.
    EXPECT_EQ(0xFFFFFFFFul, address.GetAddress()) << text;
    EXPECT_EQ(80, address.GetPort());
  }
}

TEST(IpAddress, DefaultAndNumericConstructors) {
  CIpAddress any;
  EXPECT_EQ(0ul, any.GetAddress());
  EXPECT_EQ(0, any.GetPort());
  EXPECT_EQ(AF_INET, any.GetSockAddr()->sa_family);

  CIpAddress loop(static_cast<unsigned long>(htonl(0x7F000001)), 8080);
  EXPECT_EQ(CIpAddress("127.0.0.1", 8080).GetAddress(), loop.GetAddress());

  CIpAddress copy(loop.GetSockAddr());
  EXPECT_EQ(0, std::memcmp(loop.GetSockAddr(), copy.GetSockAddr(), 16));
  CIpAddress assigned;
  assigned = loop;
  EXPECT_EQ(0, std::memcmp(loop.GetSockAddr(), assigned.GetSockAddr(), 16));

  EXPECT_EQ(1, assigned.SetPort(1));
  EXPECT_EQ(1, assigned.SetAddress("10.0.0.1"));
  EXPECT_EQ(1, assigned.GetPort());
  EXPECT_EQ(CIpAddress("10.0.0.1", 0).GetAddress(), assigned.GetAddress());
}

TEST(IpAddress, MulticastRange) {
  const struct {
    const char* text;
    int multicast;
  } kCases[] = {{"224.0.0.1", 1}, {"239.255.255.255", 1}, {"224.0.0.0", 1}, {"223.255.255.255", 0},
                {"240.0.0.0", 0}, {"127.0.0.1", 0},       {"0.0.0.0", 0}};
  for (const auto& c : kCases) {
    EXPECT_EQ(c.multicast, CIpAddress(c.text, 0).IsMulticast()) << c.text;
  }
}

}  // namespace
