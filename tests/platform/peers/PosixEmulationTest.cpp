// Checks that only make sense for the POSIX emulation of the Winsock subset
// (this program is not built for Windows): the errno translation table, the
// reset error that wine's FD_CLOSE does not carry, descriptor reuse and
// re-tying masks from another thread under load.
#include "platform/Platform.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/Loopback.h"

using tvktest::LoopbackListener;
using tvktest::LoopbackPeer;

namespace {

const DWORD kGuardMs = 10000;

struct ErrnoCase {
  int posixError;
  int winsockError;
};

TEST(ErrnoTranslation, MapsEachErrnoToItsWinsockNumber) {
  const ErrnoCase cases[] = {
      {0, 0},
      {EWOULDBLOCK, WSAEWOULDBLOCK},
      {EAGAIN, WSAEWOULDBLOCK},
      {EINPROGRESS, WSAEWOULDBLOCK},
      {ECONNREFUSED, WSAECONNREFUSED},
      {ECONNRESET, WSAECONNRESET},
      {EPIPE, WSAECONNRESET},
      {ETIMEDOUT, WSAETIMEDOUT},
      {EHOSTUNREACH, WSAEHOSTUNREACH},
      {ENETUNREACH, WSAENETUNREACH},
      {ENOTCONN, WSAENOTCONN},
      {EBADF, WSAENOTSOCK},
      {ENOTSOCK, WSAENOTSOCK},
      {EINVAL, WSAEINVAL},
      {ECONNABORTED, WSAECONNABORTED},
      {EADDRINUSE, WSAEADDRINUSE},
      {EADDRNOTAVAIL, WSAEADDRNOTAVAIL},
      {EMSGSIZE, WSAEMSGSIZE},
      {EACCES, WSAEACCES},
      {EINTR, WSAEINTR},
      {EISCONN, WSAEISCONN},
      {EALREADY, WSAEALREADY},
      {ENOBUFS, WSAENOBUFS},
      {ENOMEM, WSAENOBUFS},
      {EMFILE, WSAEMFILE},
      {ENETDOWN, WSAENETDOWN},
      {EAFNOSUPPORT, WSAEAFNOSUPPORT},
      {ENOPROTOOPT, WSAENOPROTOOPT},
      // Winsock numbers stored by WSASetLastError pass unchanged.
      {WSAECONNRESET, WSAECONNRESET},
  };
  for (const ErrnoCase& c : cases) {
    EXPECT_EQ(TvkWinsockErrorFromErrno(c.posixError), c.winsockError)
        << "errno " << c.posixError << " (" << std::strerror(c.posixError) << ")";
    errno = c.posixError;
    EXPECT_EQ(WSAGetLastError(), c.winsockError) << "errno " << c.posixError;
  }
  // Something with no Winsock counterpart is still an error, never 0.
  EXPECT_EQ(TvkWinsockErrorFromErrno(ENOLCK), WSASYSCALLFAILURE);
}

sockaddr_in LoopbackAddress(unsigned short port) {
  sockaddr_in address;
  std::memset(&address, 0, sizeof(address));
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = tvktest::LoopbackAddress();
  address.sin_port = htons(port);
  return address;
}

// A selected client socket connected to a listener, with its event.
struct SelectedClient {
  HANDLE event = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
  std::unique_ptr<LoopbackPeer> peer;

  ~SelectedClient() {
    if (s != INVALID_SOCKET) closesocket(s);
    CloseHandle(event);
  }

  // Waits for `bit`; returns its error, or -1 on the guard time.
  int WaitFor(int bit) {
    for (DWORD start = GetTickCount(); GetTickCount() - start < kGuardMs;) {
      if (WaitForSingleObject(event, kGuardMs) != WAIT_OBJECT_0) break;
      WSANETWORKEVENTS events;
      if (WSAEnumNetworkEvents(s, event, &events) != 0) break;
      if (events.lNetworkEvents & (1L << bit)) return events.iErrorCode[bit];
    }
    return -1;
  }

  bool Connect(LoopbackListener& listener, long mask) {
    if (WSAEventSelect(s, event, FD_CONNECT | FD_CLOSE) != 0) return false;
    sockaddr_in address = LoopbackAddress(listener.Port());
    if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != SOCKET_ERROR ||
        WSAGetLastError() != WSAEWOULDBLOCK) {
      return false;
    }
    if (WaitFor(FD_CONNECT_BIT) != 0) return false;
    peer = listener.Accept();
    return peer != nullptr && WSAEventSelect(s, event, mask) == 0;
  }
};

TEST(PosixEventSelect, ResetIsRecordedAsFdCloseWith10054) {
  tvktest::NetworkScope network;
  LoopbackListener listener;
  SelectedClient client;
  ASSERT_TRUE(client.Connect(listener, FD_READ | FD_CLOSE));
  client.peer->Reset();
  EXPECT_EQ(client.WaitFor(FD_CLOSE_BIT), WSAECONNRESET);
}

TEST(PosixEventSelect, AReusedDescriptorStartsAFreshRegistration) {
  tvktest::NetworkScope network;
  LoopbackListener listener;
  auto first = std::make_unique<SelectedClient>();
  ASSERT_TRUE(first->Connect(listener, FD_READ | FD_CLOSE));
  const SOCKET oldHandle = first->s;
  HANDLE oldEvent = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  ASSERT_EQ(WSAEventSelect(first->s, oldEvent, FD_READ | FD_CLOSE), 0);
  closesocket(first->s);
  first->s = INVALID_SOCKET;

  // The next socket gets the same descriptor: it must be a new, unconnected
  // socket to the layer, tied to its own event only.
  SelectedClient second;
  ASSERT_EQ(second.s, oldHandle);
  ASSERT_EQ(WSAEventSelect(second.s, second.event, FD_CONNECT | FD_CLOSE), 0);
  sockaddr_in refused = LoopbackAddress(tvktest::UnusedLoopbackPort());
  ASSERT_EQ(connect(second.s, reinterpret_cast<sockaddr*>(&refused), sizeof(refused)),
            SOCKET_ERROR);
  EXPECT_EQ(second.WaitFor(FD_CONNECT_BIT), WSAECONNREFUSED);
  first->peer->Reset();
  EXPECT_EQ(WaitForSingleObject(oldEvent, 200), WAIT_TIMEOUT);
  CloseHandle(oldEvent);
}

struct Reader {
  SelectedClient* client;
  HANDLE wake;
  std::string received;
  bool closed = false;
};

// The worker's loop, reduced: wait on both events, enumerate, read.
DWORD WINAPI ReadUntilClosed(LPVOID parameter) {
  Reader* reader = static_cast<Reader*>(parameter);
  HANDLE handles[2] = {reader->client->event, reader->wake};
  std::vector<char> buffer(4096);
  while (!reader->closed) {
    const DWORD woke = WaitForMultipleObjects(2, handles, FALSE, kGuardMs);
    if (woke == WAIT_TIMEOUT || woke == WAIT_FAILED) break;
    if (woke == WAIT_OBJECT_0 + 1) ResetEvent(reader->wake);
    ResetEvent(reader->client->event);
    WSANETWORKEVENTS events;
    if (WSAEnumNetworkEvents(reader->client->s, reader->client->event, &events) != 0) break;
    if (events.lNetworkEvents & FD_READ) {
      const int count = recv(reader->client->s, buffer.data(), static_cast<int>(buffer.size()), 0);
      if (count > 0) reader->received.append(buffer.data(), static_cast<size_t>(count));
    }
    if (events.lNetworkEvents & FD_CLOSE) reader->closed = true;
  }
  return 0;
}

TEST(PosixEventSelect, ReTyingFromAnotherThreadLosesNeitherBytesNorTheClose) {
  tvktest::NetworkScope network;
  LoopbackListener listener;
  SelectedClient client;
  ASSERT_TRUE(client.Connect(listener, FD_READ | FD_CLOSE));
  Reader reader;
  reader.client = &client;
  reader.wake = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  HANDLE thread = CreateThread(nullptr, 0, ReadUntilClosed, &reader, 0, nullptr);
  ASSERT_NE(thread, nullptr);

  std::string sent;
  for (int i = 0; i < 2000; ++i) {
    sent += "chunk " + std::to_string(i) + ";";
  }
  // While the peer writes in pieces, flip the mask the way Receive and a
  // full buffer do, and wake the worker now and then.
  size_t written = 0;
  for (int round = 0; written < sent.size(); ++round) {
    const size_t piece = std::min<size_t>(700, sent.size() - written);
    ASSERT_TRUE(client.peer->Write(sent.data() + written, piece));
    written += piece;
    ASSERT_EQ(WSAEventSelect(client.s, client.event, FD_CLOSE), 0);
    ASSERT_EQ(WSAEventSelect(client.s, client.event, FD_READ | FD_CLOSE), 0);
    if (round % 3 == 0) SetEvent(reader.wake);
  }
  client.peer->Close();
  ASSERT_EQ(WaitForSingleObject(thread, kGuardMs), WAIT_OBJECT_0);
  CloseHandle(thread);
  CloseHandle(reader.wake);
  EXPECT_TRUE(reader.closed);
  EXPECT_EQ(reader.received, sent);
}

}  // namespace
