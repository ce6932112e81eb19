// CUDPSocket on loopback: its states, the multicast address test and sends.
#include <gtest/gtest.h>

#include <string>

#include "support/UdpReceiver.h"
#include "ts/UDPSocket.h"

namespace {

// Each test runs between its own WSAStartup and WSACleanup; 0x0202 asks for Winsock 2.2, and the
// result is not checked.
class UDPSocket : public ::testing::Test {
 protected:
  void SetUp() override {
    WSADATA data;
    WSAStartup(0x0202, &data);
  }
  void TearDown() override { WSACleanup(); }
  // Binding to INADDR_ANY with port 0 lets the system choose a free port, so tests never compete
  // for a fixed one.
  CIpAddress AnyLocal() { return CIpAddress(static_cast<unsigned long>(INADDR_ANY), 0); }
};

// A second Create on a live socket returns 0 and keeps the first handle; Close returns 1 once,
// then 0 because the handle is back to INVALID_SOCKET.
TEST_F(UDPSocket, CreateOnAnOpenSocketFailsAndKeepsIt) {
  CUDPSocket s;
  EXPECT_EQ(INVALID_SOCKET, s.GetHandle());
  ASSERT_EQ(1, s.Create(AnyLocal()));
  SOCKET first = s.GetHandle();
  EXPECT_EQ(0, s.Create(AnyLocal()));
  EXPECT_EQ(first, s.GetHandle());
  EXPECT_EQ(1, s.Close());
  EXPECT_EQ(INVALID_SOCKET, s.GetHandle());
  EXPECT_EQ(0, s.Close());
}

TEST_F(UDPSocket, BindFailureLeavesItClosed) {
  // Not an address of this host (binding sends nothing). Wine lets such a
  // bind through, so first ask the system itself.
  CIpAddress foreign("192.0.2.1", 0);
  SOCKET probe = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_NE(INVALID_SOCKET, probe);
  // 16 is the size of an IPv4 sockaddr_in; a successful bind here means this system cannot show
  // the failure, so the test skips.
  int probeResult = bind(probe, foreign.GetSockAddr(), 16);
  closesocket(probe);
  if (probeResult == 0) {
    GTEST_SKIP() << "this system binds to addresses it does not have";
  }
  CUDPSocket s;
  // A failed bind must not leave a half-open socket behind, so the handle stays INVALID_SOCKET.
  EXPECT_EQ(0, s.Create(foreign));
  EXPECT_EQ(INVALID_SOCKET, s.GetHandle());
}

TEST_F(UDPSocket, OperationsOnAClosedSocketFail) {
  CUDPSocket s;
  unsigned char byte = 0;
  int sent = -7;
  // The -7 in sent detects writes: a failed send must leave the count untouched.
  EXPECT_EQ(0, s.SendTo(&byte, 1, &sent, CIpAddress("127.0.0.1", 9)));
  EXPECT_EQ(-7, sent);
  EXPECT_EQ(0, s.SendBatch(&byte, 1, 1, CIpAddress("127.0.0.1", 9)));
  EXPECT_EQ(0, s.JoinGroup(CIpAddress("239.1.1.1", 0)));
  EXPECT_EQ(0, s.LeaveGroup());
}

TEST_F(UDPSocket, OnlyClassDAddressesAreJoined) {
  struct {
    const char* group;
    bool multicast;
  } cases[] = {{"239.255.255.255", true},
               {"224.0.0.0", true},
               {"240.0.0.1", false},
               {"223.255.255.255", false},
               {"127.0.0.1", false}};
  for (const auto& c : cases) {
    CUDPSocket s;
    ASSERT_EQ(1, s.Create(AnyLocal()));
    int joined = s.JoinGroup(CIpAddress(c.group, 0));
    // For a multicast group the return value of JoinGroup is not checked; only the recorded group
    // address is.
    if (c.multicast) {
      // Whether the system takes the membership depends on its routes; the
      // group is recorded either way.
      EXPECT_EQ(CIpAddress(c.group, 0).GetAddress(), s.GetGroupAddress().GetAddress()) << c.group;
    } else {
      // An address outside the range is refused, and the recorded group address stays 0.
      EXPECT_EQ(0, joined) << c.group;
      EXPECT_EQ(0u, s.GetGroupAddress().GetAddress()) << c.group;
    }
  }
}

TEST_F(UDPSocket, LeaveWithoutJoinFails) {
  CUDPSocket s;
  ASSERT_EQ(1, s.Create(AnyLocal()));
  EXPECT_EQ(0, s.LeaveGroup());
}

TEST_F(UDPSocket, SendToReachesALoopbackReceiver) {
  tvktest::UdpReceiver receiver;
  ASSERT_TRUE(receiver.Open());
  CUDPSocket s;
  ASSERT_EQ(1, s.Create(AnyLocal()));
  const unsigned char text[] = "one datagram";
  int sent = 0;
  // 12 is the length of "one datagram" without its terminating null, so the null never goes on the
  // wire.
  ASSERT_EQ(1, s.SendTo(text, 12, &sent, CIpAddress("127.0.0.1", receiver.Port())));
  EXPECT_EQ(12, sent);
  std::string got;
  ASSERT_TRUE(receiver.Receive(&got, 5000));
  EXPECT_EQ("one datagram", got);
}

// Port 0 is refused by the system itself, so nothing leaves the machine.
TEST_F(UDPSocket, RefusedSendReportsFailure) {
  CUDPSocket s;
  ASSERT_EQ(1, s.Create(AnyLocal()));
  unsigned char byte = 0;
  int sent = -7;
  // The send fails on port 0, so SendTo returns 0 and SendBatch reports failure as well.
  EXPECT_EQ(0, s.SendTo(&byte, 1, &sent, CIpAddress("127.0.0.1", 0)));
  EXPECT_EQ(-7, sent);
  EXPECT_EQ(0, s.SendBatch(&byte, 1, 1, CIpAddress("127.0.0.1", 0)));
}

}  // namespace
