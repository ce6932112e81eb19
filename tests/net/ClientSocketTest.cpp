/*
 * Checks CClientSocket through its public calls. Close must be repeatable and leave
 * INVALID_SOCKET. Create must run the virtual Close before opening a new socket. Connect with a
 * time limit must report 0, the refusal error or -1 against three loopback targets. SetKeepAlive
 * must really set SO_KEEPALIVE and fail once the socket is closed. Every test holds a
 * tvktest::NetworkScope for its whole run.
 */
#include "net/ClientSocket.h"

#include <gtest/gtest.h>

#include <string>

#include "support/Loopback.h"

namespace {

class ClientSocketTest : public ::testing::Test {
 protected:
  // Lives for the whole of each test, including the parameterised connect tests that derive from
  // this fixture.
  tvktest::NetworkScope network_;
};

TEST_F(ClientSocketTest, CloseIsHarmlessWithoutASocketAndWhenRepeated) {
  CClientSocket socket;
  socket.Close();
  EXPECT_EQ(INVALID_SOCKET, socket.GetSocket());
  ASSERT_EQ(0, socket.Create());
  EXPECT_NE(INVALID_SOCKET, socket.GetSocket());
  socket.Close();
  EXPECT_EQ(INVALID_SOCKET, socket.GetSocket());
  socket.Close();
  EXPECT_EQ(INVALID_SOCKET, socket.GetSocket());
}

TEST_F(ClientSocketTest, CreateReplacesTheOpenSocket) {
  // Create runs the virtual Close first, so a derived class resets its state.
  struct CountingSocket : CClientSocket {
    int closes = 0;
    void Close() override {
      ++closes;
      CClientSocket::Close();
    }
  } socket;
  ASSERT_EQ(0, socket.Create());
  ASSERT_EQ(0, socket.Create());
  // One Close per Create: the first runs before anything was opened, the second replaces the open
  // socket.
  EXPECT_EQ(2, socket.closes);
  EXPECT_NE(INVALID_SOCKET, socket.GetSocket());
}

struct ConnectCase {
  const char* name;
  // Picks which port the test connects to: the listener's, the stalled endpoint's, or an unused
  // loopback port that refuses.
  enum Target { kListening, kRefusing, kStalled } target;
  unsigned timeoutMs;
  // What Connect must return: 0 when connected, the connect error code when refused, -1 when the
  // time limit runs out.
  int expected;
};

class ClientSocketConnectTest : public ClientSocketTest,
                                public ::testing::WithParamInterface<ConnectCase> {};

// A refused attempt must not pass for a connection (the socket turns
// writable on POSIX when the attempt fails), and a silent peer times out.
TEST_P(ClientSocketConnectTest, ReportsTheOutcome) {
  const ConnectCase& param = GetParam();
  tvktest::LoopbackListener listener;
  tvktest::StalledEndpoint stalled;
  ASSERT_TRUE(listener.IsOpen());
  ASSERT_TRUE(stalled.IsOpen());
  unsigned short port = param.target == ConnectCase::kListening ? listener.Port()
                        : param.target == ConnectCase::kStalled ? stalled.Port()
                                                                : tvktest::UnusedLoopbackPort();
  CClientSocket socket;
  ASSERT_EQ(0, socket.Create());
  EXPECT_EQ(param.expected, socket.Connect(tvktest::LoopbackAddress(), port, param.timeoutMs));
  if (param.expected == 0) {
    // Back in blocking mode after the wait, and really connected.
    auto peer = listener.Accept();
    ASSERT_TRUE(peer != nullptr);
    ASSERT_EQ(5, send(socket.GetSocket(), "hello", 5, 0));
    char got[5];
    // Bytes reaching the accepted peer show the connection went to this listener.
    ASSERT_TRUE(peer->ReadExactly(got, sizeof(got)));
    EXPECT_EQ("hello", std::string(got, sizeof(got)));
  }
}

// ZeroLimit requires a 0 ms limit to time out against the stalled peer, not to wait without end;
// the name lambda turns each case's name into its test name.
INSTANTIATE_TEST_SUITE_P(
    Targets, ClientSocketConnectTest,
    ::testing::Values(ConnectCase{"Listening", ConnectCase::kListening, 20000, 0},
                      ConnectCase{"Refused", ConnectCase::kRefusing, 20000, WSAECONNREFUSED},
                      ConnectCase{"TimedOut", ConnectCase::kStalled, 300, -1},
                      ConnectCase{"ZeroLimit", ConnectCase::kStalled, 0, -1}),
    [](const ::testing::TestParamInfo<ConnectCase>& info) { return std::string(info.param.name); });

TEST_F(ClientSocketTest, SetKeepAliveSetsTheOption) {
  CClientSocket socket;
  ASSERT_EQ(0, socket.Create());
  for (int enable : {1, 0}) {
    ASSERT_EQ(0, socket.SetKeepAlive(enable));
    int value = 0;  // some stacks write only the first byte
    int length = sizeof(value);
    ASSERT_EQ(0, getsockopt(socket.GetSocket(), SOL_SOCKET, SO_KEEPALIVE,
                            reinterpret_cast<char*>(&value), &length));
    // Compares on/off only, since any nonzero value means the option is set.
    EXPECT_EQ(enable, value != 0 ? 1 : 0);
  }
  socket.Close();
  // With no socket left, setting the option must report failure.
  EXPECT_NE(0, socket.SetKeepAlive(1));
}

}  // namespace
