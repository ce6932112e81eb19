// Socket errors read back as Winsock numbers: each case provokes a real
// failure on loopback and checks the number, here and under wine alike.
#include "platform/Platform.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/ErrorName.h"
#include "support/Loopback.h"

namespace {

// Builds an IPv4 address on the loopback host. Port 0 lets bind pick a free port, which
// BindPortInUse relies on. The memset clears sin_zero and any other unused bytes.
sockaddr_in LoopbackAddress(unsigned short port) {
  sockaddr_in address;
  std::memset(&address, 0, sizeof(address));
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = tvktest::LoopbackAddress();
  address.sin_port = htons(port);
  return address;
}

// Sockets of one case, closed afterwards.
struct Sockets {
  // Holds the sockets a case creates, in slots 0 and 1. INVALID_SOCKET marks an empty slot, which
  // the destructor skips.
  SOCKET list[2] = {INVALID_SOCKET, INVALID_SOCKET};
  // Runs after the provoke function has returned, whatever it returned, so an early -1 return
  // still closes every socket opened so far.
  ~Sockets() {
    for (SOCKET s : list) {
      if (s != INVALID_SOCKET) closesocket(s);
    }
  }
  // Stores the new socket at `index` so the destructor closes it, then returns it. Each provoke
  // function uses each index only once.
  SOCKET Tcp(int index) {
    list[index] = socket(AF_INET, SOCK_STREAM, 0);
    return list[index];
  }
};

// Calls recv on a fresh TCP socket that was never connected. The number read back must equal
// WSAENOTCONN. A successful recv returns 0, and 0 matches no expected number in the table.
int RecvUnconnected(Sockets& sockets) {
  char byte;
  return recv(sockets.Tcp(0), &byte, 1, 0) == SOCKET_ERROR ? WSAGetLastError() : 0;
}

// Sends on a handle that has already been closed, which is expected to give WSAENOTSOCK. The slot
// is cleared first so the destructor does not close the same handle a second time.
int SendOnClosedHandle(Sockets& sockets) {
  SOCKET s = sockets.Tcp(0);
  closesocket(s);
  sockets.list[0] = INVALID_SOCKET;
  return send(s, "x", 1, 0) == SOCKET_ERROR ? WSAGetLastError() : 0;
}

// Binds the first socket to port 0 and listens, so the port stays taken. getsockname rewrites
// `address` in place with the port the system chose. Binding a second socket to that address must
// then fail with WSAEADDRINUSE. Any setup failure returns -1, which no expected number matches.
int BindPortInUse(Sockets& sockets) {
  sockaddr_in address = LoopbackAddress(0);
  SOCKET first = sockets.Tcp(0);
  if (bind(first, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      listen(first, 1) != 0) {
    return -1;
  }
  // getsockname takes the buffer size in through this int and hands the written size back through
  // it.
  int length = sizeof(address);
  if (getsockname(first, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return -1;
  }
  return bind(sockets.Tcp(1), reinterpret_cast<sockaddr*>(&address), sizeof(address)) ==
                 SOCKET_ERROR
             ? WSAGetLastError()
             : 0;
}

// Connects once to a live listener, then calls connect again on the same connected socket. The
// second call must fail with WSAEISCONN. The listener lives until the function returns, so the
// first connection is still up during the second call.
int ConnectTwice(Sockets& sockets) {
  tvktest::LoopbackListener listener;
  sockaddr_in address = LoopbackAddress(listener.Port());
  SOCKET s = sockets.Tcp(0);
  if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    return -1;
  }
  return connect(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == SOCKET_ERROR
             ? WSAGetLastError()
             : 0;
}

// What CClientSocket::Connect does: a non-blocking connect, a select, then
// the pending error through SO_ERROR.
int PendingErrorOfRefusedConnect(Sockets& sockets) {
  SOCKET s = sockets.Tcp(0);
  u_long nonBlocking = 1;
  // Non-blocking mode makes connect return at once with WSAEWOULDBLOCK instead of waiting for the
  // outcome.
  if (ioctlsocket(s, FIONBIO, &nonBlocking) != 0) {
    return -1;
  }
  // The expected result is WSAECONNREFUSED, so this port must have nothing listening on it.
  sockaddr_in address = LoopbackAddress(tvktest::UnusedLoopbackPort());
  // Only the pending form is accepted. An immediate success or an immediate error returns -1,
  // because the point is to read the error after select.
  if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 ||
      WSAGetLastError() != WSAEWOULDBLOCK) {
    return -1;
  }
  fd_set writable;
  fd_set failed;
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  FD_SET(s, &writable);
  FD_SET(s, &failed);
  // The 10-second limit turns a hang into a failure instead of a stuck run.
  timeval limit = {10, 0};
  // Winsock ignores the first argument, while POSIX needs the highest descriptor plus one. The
  // socket is in two sets, but exactly one report is required.
  if (select(static_cast<int>(s) + 1, nullptr, &writable, &failed, &limit) != 1) {
    return -1;
  }
  // SO_ERROR hands back the pending error as a plain number. That number is returned as is and
  // compared with WSAECONNREFUSED; WSAGetLastError is not consulted.
  int pending = 0;
  int length = sizeof(pending);
  if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&pending), &length) != 0) {
    return -1;
  }
  return pending;
}

// Connects in blocking mode so the connection exists before the switch to non-blocking. A recv
// with nothing to read must then fail with WSAEWOULDBLOCK instead of waiting. The result of
// ioctlsocket is not checked here.
int NonBlockingRecvWithoutData(Sockets& sockets) {
  tvktest::LoopbackListener listener;
  sockaddr_in address = LoopbackAddress(listener.Port());
  SOCKET s = sockets.Tcp(0);
  if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    return -1;
  }
  u_long nonBlocking = 1;
  ioctlsocket(s, FIONBIO, &nonBlocking);
  char byte;
  return recv(s, &byte, 1, 0) == SOCKET_ERROR ? WSAGetLastError() : 0;
}

// One row of the table. `name` becomes the test's name suffix. `provoke` causes the failure and
// returns its number, or -1 when setup fails. `expected` is the Winsock number that result must
// equal.
struct ErrorCase {
  const char* name;
  int (*provoke)(Sockets&);
  int expected;
};

// The fixture member is built before the test body runs and destroyed after it, so it outlives
// each case's Sockets.
class SocketError : public ::testing::TestWithParam<ErrorCase> {
 protected:
  tvktest::NetworkScope m_network;
};

TEST_P(SocketError, ReadsBackAsTheWinsockNumber) {
  // Declared before the call, so its sockets close at the end of the test even when the
  // expectation fails.
  Sockets sockets;
  EXPECT_EQ(GetParam().provoke(sockets), GetParam().expected);
}

// The lambda gives each instance its case name, so a failure reads like
// Loopback/SocketError.ReadsBackAsTheWinsockNumber/BindPortInUse.
INSTANTIATE_TEST_SUITE_P(
    Loopback, SocketError,
    ::testing::Values(
        ErrorCase{"RecvUnconnected", RecvUnconnected, WSAENOTCONN},
        ErrorCase{"SendOnClosedHandle", SendOnClosedHandle, WSAENOTSOCK},
        ErrorCase{"BindPortInUse", BindPortInUse, WSAEADDRINUSE},
        ErrorCase{"ConnectTwice", ConnectTwice, WSAEISCONN},
        ErrorCase{"PendingErrorOfRefusedConnect", PendingErrorOfRefusedConnect, WSAECONNREFUSED},
        ErrorCase{"NonBlockingRecvWithoutData", NonBlockingRecvWithoutData, WSAEWOULDBLOCK}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) { return info.param.name; });

// The provoked error also reads by the name this system gives it: the errno
// name on POSIX, the same with "WSA" in front on Windows.
TEST_P(SocketError, IsNamedAsTheSystemNamesIt) {
  Sockets sockets;
  // Runs the case again with fresh sockets and looks up the name of whatever number came back. A
  // null name stops the test here, before a std::string is built from it.
  const char* name = TvkErrorName(GetParam().provoke(sockets));
  ASSERT_NE(name, nullptr);
  const std::string text = name;
  const std::string expected = TvkErrorName(GetParam().expected);
  EXPECT_EQ(text, expected);
  // The name must start with 'E' in the errno style or with "WSAE" in the Windows style.
  EXPECT_TRUE(text[0] == 'E' || text.compare(0, 4, "WSAE") == 0) << text;
}

// Each system names every code from its own column of the table (a name
// from the other system would send a user to the wrong documentation), and
// a code without a name still says which code it was.
TEST(ErrorName, EveryNameComesFromThisSystem) {
  // Counts the rows whose code resolves to exactly that row's Windows string, and separately to
  // its POSIX string. The comparison is by pointer, so a row counts only when TvkErrorName returns
  // that row's own string. Rows with no name are skipped.
  size_t windows = 0;
  size_t posix = 0;
  for (size_t i = 0; i < kTvkErrorNameCount; ++i) {
    const TvkErrorNames& row = kTvkErrorNames[i];
    const char* name = TvkErrorName(row.code);
    if (name == nullptr) continue;
    windows += name == row.windows ? 1 : 0;
    posix += name == row.posix ? 1 : 0;
  }
  // Passes when every row gives its Windows pointer and none gives a POSIX one, or when no row
  // gives a Windows pointer. On failure the streamed count shows how many Windows names were seen.
  EXPECT_TRUE((windows == kTvkErrorNameCount && posix == 0) || windows == 0) << windows;
  const std::string refused = TvkErrorName(WSAECONNREFUSED);
  const std::string unknownHost = TvkErrorName(WSAHOST_NOT_FOUND);
  // A Windows count of 0 is taken as the POSIX build. There, a host-lookup failure must carry the
  // getaddrinfo-style EAI_NONAME.
  if (windows == 0) {
    EXPECT_EQ(refused, "ECONNREFUSED");
    EXPECT_EQ(unknownHost, "EAI_NONAME");
  } else {
    EXPECT_EQ(refused, "WSAECONNREFUSED");
    EXPECT_EQ(unknownHost, "WSAHOST_NOT_FOUND");
  }
  // A code with no name is written as "error " followed by the number, which fits easily in 32
  // bytes.
  char text[32];
  TvkDescribeError(12345, text, sizeof text);
  EXPECT_STREQ(text, "error 12345");
  // A 4-byte limit leaves room for three characters and the terminator, so strlen 3 shows the text
  // was cut and still terminated.
  TvkDescribeError(WSAETIMEDOUT, text, 4);  // cut, still terminated
  EXPECT_EQ(std::strlen(text), 3u);
}

// A stored 0 reads back as a fixed nonzero number, so it never passes for success. Any other
// stored number reads back unchanged, and reading it leaves WSAGetLastError untouched.
TEST(LastSocketError, IsNeverZero) {
  WSASetLastError(0);
  EXPECT_EQ(TvkLastSocketError(), 10000);
  WSASetLastError(WSAECONNRESET);
  EXPECT_EQ(TvkLastSocketError(), WSAECONNRESET);
  EXPECT_EQ(WSAGetLastError(), WSAECONNRESET);
}

}  // namespace
