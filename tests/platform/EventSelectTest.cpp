// WSAEventSelect / WSAEnumNetworkEvents as the socket engine's worker uses
// them: a socket event and a wake event, waited on together. The peers are
// in-process loopback connections, so the same cases also run under wine
// against real Winsock.
#include "platform/Platform.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "support/Loopback.h"

using tvktest::LoopbackListener;
using tvktest::LoopbackPeer;

namespace {

const DWORD kGuardMs = 10000;  // hang guard only
const DWORD kQuietMs = 200;    // a wait that must not end is given this long

sockaddr_in LoopbackAddress(unsigned short port) {
  sockaddr_in address;
  std::memset(&address, 0, sizeof(address));
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = tvktest::LoopbackAddress();
  address.sin_port = htons(port);
  return address;
}

class EventSelect : public ::testing::Test {
 protected:
  EventSelect()
      : m_socketEvent(CreateEvent(nullptr, TRUE, FALSE, nullptr)),
        m_wakeEvent(CreateEvent(nullptr, TRUE, FALSE, nullptr)),
        m_client(socket(AF_INET, SOCK_STREAM, 0)) {}

  ~EventSelect() override {
    if (m_client != INVALID_SOCKET) {
      closesocket(m_client);
    }
    CloseHandle(m_socketEvent);
    CloseHandle(m_wakeEvent);
  }

  void SetUp() override {
    ASSERT_NE(m_socketEvent, nullptr);
    ASSERT_NE(m_wakeEvent, nullptr);
    ASSERT_NE(m_client, INVALID_SOCKET);
  }

  int Select(long mask) { return WSAEventSelect(m_client, m_socketEvent, mask); }

  // Starts a connect the way the socket engine does; returns its error.
  int StartConnect(unsigned short port) {
    sockaddr_in address = LoopbackAddress(port);
    if (connect(m_client, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
      return 0;
    }
    return WSAGetLastError();
  }

  // One round of the worker loop: wait on both events, then take what was
  // recorded. False if the wait timed out.
  bool WaitOnce(DWORD milliseconds, WSANETWORKEVENTS* events) {
    HANDLE handles[2] = {m_socketEvent, m_wakeEvent};
    if (WaitForMultipleObjects(2, handles, FALSE, milliseconds) != WAIT_OBJECT_0) {
      return false;
    }
    ResetEvent(m_socketEvent);
    return WSAEnumNetworkEvents(m_client, m_socketEvent, events) == 0;
  }

  // Runs rounds until `bit` is recorded (the rounds' other events are
  // collected into `seen`); false on the guard time.
  bool WaitForEvent(int bit, WSANETWORKEVENTS* events, long* seen = nullptr) {
    for (DWORD start = GetTickCount(); GetTickCount() - start < kGuardMs;) {
      if (WaitOnce(kGuardMs, events)) {
        if (seen != nullptr) {
          *seen |= events->lNetworkEvents;
        }
        if (events->lNetworkEvents & (1L << bit)) {
          return true;
        }
      }
    }
    return false;
  }

  // Connects to the listener with FD_CONNECT selected, then selects `mask`.
  std::unique_ptr<LoopbackPeer> Connect(LoopbackListener& listener, long mask) {
    std::unique_ptr<LoopbackPeer> peer;
    WSANETWORKEVENTS events;
    if (Select(FD_CONNECT | FD_CLOSE) != 0) {
      ADD_FAILURE() << "WSAEventSelect " << WSAGetLastError();
      return peer;
    }
    const int error = StartConnect(listener.Port());
    if (error != 0 && error != WSAEWOULDBLOCK) {
      ADD_FAILURE() << "connect " << error;
      return peer;
    }
    if (!WaitForEvent(FD_CONNECT_BIT, &events) || events.iErrorCode[FD_CONNECT_BIT] != 0) {
      ADD_FAILURE() << "no successful FD_CONNECT";
      return peer;
    }
    peer = listener.Accept();
    if (peer == nullptr || Select(mask) != 0) {
      ADD_FAILURE() << "accept or select failed";
      peer.reset();
    }
    return peer;
  }

  tvktest::NetworkScope m_network;  // first: the socket below needs the start-up
  HANDLE m_socketEvent;
  HANDLE m_wakeEvent;
  SOCKET m_client;
};

TEST_F(EventSelect, RefusedConnectIsRecordedOnceWith10061) {
  ASSERT_EQ(Select(FD_CONNECT | FD_CLOSE), 0);
  const int error = StartConnect(tvktest::UnusedLoopbackPort());
  ASSERT_EQ(error, WSAEWOULDBLOCK) << "a non-blocking connect reports its outcome later";

  WSANETWORKEVENTS events;
  long seen = 0;
  ASSERT_TRUE(WaitForEvent(FD_CONNECT_BIT, &events, &seen));
  EXPECT_EQ(events.iErrorCode[FD_CONNECT_BIT], WSAECONNREFUSED);
  EXPECT_EQ(seen & FD_CLOSE, 0) << "a connection that never was is not closed";
  EXPECT_FALSE(WaitOnce(kQuietMs, &events)) << "recorded more than once";
}

TEST_F(EventSelect, PeerThatAcceptsAndResetsAtOnceGivesAConnectThenAClose) {
  LoopbackListener listener;
  ASSERT_EQ(Select(FD_CONNECT | FD_CLOSE), 0);
  const int error = StartConnect(listener.Port());
  ASSERT_TRUE(error == 0 || error == WSAEWOULDBLOCK) << error;
  std::unique_ptr<LoopbackPeer> peer = listener.Accept();
  ASSERT_NE(peer, nullptr);
  peer->Reset();
  Sleep(50);  // let the reset land before the first look; the outcome must not depend on it

  WSANETWORKEVENTS events;
  long seen = 0;
  ASSERT_TRUE(WaitForEvent(FD_CONNECT_BIT, &events, &seen));
  EXPECT_EQ(events.iErrorCode[FD_CONNECT_BIT], 0) << "the connection was established";
  if ((seen & FD_CLOSE) == 0) {
    ASSERT_TRUE(WaitForEvent(FD_CLOSE_BIT, &events, &seen)) << "the reset is a close";
  }
}

TEST_F(EventSelect, AcceptedConnectIsRecordedWithoutError) {
  LoopbackListener listener;
  ASSERT_TRUE(listener.IsOpen());
  std::unique_ptr<LoopbackPeer> peer = Connect(listener, FD_CLOSE);
  ASSERT_NE(peer, nullptr);
  WSANETWORKEVENTS events;
  EXPECT_FALSE(WaitOnce(kQuietMs, &events)) << "an idle connection woke the worker";
}

TEST_F(EventSelect, SelectingMakesTheSocketNonBlocking) {
  LoopbackListener listener;
  std::unique_ptr<LoopbackPeer> peer = Connect(listener, FD_READ | FD_CLOSE);
  ASSERT_NE(peer, nullptr);
  char byte;
  EXPECT_EQ(recv(m_client, &byte, 1, 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
}

// Winsock keeps a socket with events selected non-blocking (the selection is
// not redone for an unchanged mask, so nothing else would restore it); with
// the selection cleared it may block again.
TEST_F(EventSelect, BlockingModeIsRefusedWhileEventsAreSelected) {
  LoopbackListener listener;
  std::unique_ptr<LoopbackPeer> peer = Connect(listener, FD_READ | FD_CLOSE);
  ASSERT_NE(peer, nullptr);
  u_long blocking = 0;
  EXPECT_EQ(ioctlsocket(m_client, FIONBIO, &blocking), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
  ASSERT_EQ(Select(FD_READ | FD_CLOSE), 0);
  char byte;
  EXPECT_EQ(recv(m_client, &byte, 1, 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);

  ASSERT_EQ(WSAEventSelect(m_client, nullptr, 0), 0);
  EXPECT_EQ(ioctlsocket(m_client, FIONBIO, &blocking), 0);
}

TEST_F(EventSelect, EveryByteIsOfferedAsAReadBeforeTheGracefulClose) {
  LoopbackListener listener;
  std::unique_ptr<LoopbackPeer> peer = Connect(listener, FD_READ | FD_CLOSE);
  ASSERT_NE(peer, nullptr);
  const std::string sent = "twenty-five bytes of data";
  ASSERT_EQ(sent.size(), 25u);
  ASSERT_TRUE(peer->Write(sent));
  peer->Close();

  // Small reads, so that the close arrives while bytes are still buffered.
  std::string received;
  WSANETWORKEVENTS events;
  bool closed = false;
  while (!closed && WaitOnce(kGuardMs, &events)) {
    if (events.lNetworkEvents & FD_READ) {
      char chunk[10];
      const int count = recv(m_client, chunk, sizeof(chunk), 0);
      ASSERT_GT(count, 0) << WSAGetLastError();
      received.append(chunk, static_cast<size_t>(count));
    }
    if (events.lNetworkEvents & FD_CLOSE) {
      EXPECT_EQ(events.iErrorCode[FD_CLOSE_BIT], 0);
      EXPECT_EQ(received, sent) << "closed before every byte was offered";
      closed = true;
    }
  }
  ASSERT_TRUE(closed);
  char byte;
  EXPECT_EQ(recv(m_client, &byte, 1, 0), 0);
}

TEST_F(EventSelect, CloseBehindUnreadBytesWaitsUntilReadsAreSelectedAgain) {
  // The worker's receive buffer is full: only close is selected while the
  // peer has sent more and then closed.
  LoopbackListener listener;
  std::unique_ptr<LoopbackPeer> peer = Connect(listener, FD_CLOSE);
  ASSERT_NE(peer, nullptr);
  ASSERT_TRUE(peer->Write("0123456789abcdefghijklmno"));
  peer->Close();
  WSANETWORKEVENTS events;
  EXPECT_FALSE(WaitOnce(kQuietMs, &events) && (events.lNetworkEvents & FD_CLOSE))
      << "close reported while 25 bytes were unread";

  ASSERT_EQ(Select(FD_READ | FD_CLOSE), 0);
  std::string received;
  bool closed = false;
  while (!closed && WaitOnce(kGuardMs, &events)) {
    if (events.lNetworkEvents & FD_READ) {
      char chunk[32];
      const int count = recv(m_client, chunk, sizeof(chunk), 0);
      if (count > 0) {
        received.append(chunk, static_cast<size_t>(count));
      }
    }
    if (events.lNetworkEvents & FD_CLOSE) {
      EXPECT_EQ(events.iErrorCode[FD_CLOSE_BIT], 0);
      closed = true;
    }
  }
  EXPECT_TRUE(closed);
  EXPECT_EQ(received, "0123456789abcdefghijklmno");
}

// Makes the peer reset the connection: it closes with the client's bytes
// still unread (which makes every TCP stack, wine's included, send a reset)
// and with a zero linger time.
void ResetWithUnreadBytes(SOCKET client, LoopbackPeer& peer) {
  ASSERT_EQ(send(client, "unread", 6, 0), 6);
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(peer.Handle(), &readable);
  timeval limit = {10, 0};
  ASSERT_EQ(select(static_cast<int>(peer.Handle()) + 1, &readable, nullptr, nullptr, &limit), 1);
  peer.Reset();
}

TEST_F(EventSelect, PeerResetIsACloseThatReportsTheReset) {
  LoopbackListener listener;
  std::unique_ptr<LoopbackPeer> peer = Connect(listener, FD_READ | FD_CLOSE);
  ASSERT_NE(peer, nullptr);
  ResetWithUnreadBytes(m_client, *peer);
  WSANETWORKEVENTS events;
  ASSERT_TRUE(WaitForEvent(FD_CLOSE_BIT, &events));
  // Winsock (and our POSIX layer, checked strictly in the POSIX-only
  // program) records the reset as FD_CLOSE's error; wine records FD_CLOSE
  // without an error and fails the next send instead.
  const int closeError = events.iErrorCode[FD_CLOSE_BIT];
  if (closeError == 0) {
    EXPECT_EQ(send(m_client, "x", 1, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAECONNRESET);
  } else {
    EXPECT_EQ(closeError, WSAECONNRESET);
  }
}

TEST_F(EventSelect, SendingToAVanishedPeerIsAnErrorNotASignal) {
  LoopbackListener listener;
  std::unique_ptr<LoopbackPeer> peer = Connect(listener, FD_CLOSE);
  ASSERT_NE(peer, nullptr);
  peer->Close();
  WSANETWORKEVENTS events;
  ASSERT_TRUE(WaitForEvent(FD_CLOSE_BIT, &events));

  // The first send after the peer's close may still be accepted (the peer
  // answers it with a reset); a later one fails. With SIGPIPE this process
  // would end here.
  int error = 0;
  for (int attempt = 0; attempt < 200 && error == 0; ++attempt) {
    if (send(m_client, "x", 1, 0) == SOCKET_ERROR) {
      error = WSAGetLastError();
    } else {
      Sleep(10);
    }
  }
  EXPECT_TRUE(error == WSAECONNRESET || error == WSAECONNABORTED) << error;
}

struct QuietCase {
  const char* name;
  const char* peerSends;  // bytes the peer sends and nobody reads
};

class EventSelectQuiet : public EventSelect, public ::testing::WithParamInterface<QuietCase> {};

TEST_P(EventSelectQuiet, ConnectionSelectedForCloseOnlyDoesNotWakeTheWorker) {
  LoopbackListener listener;
  std::unique_ptr<LoopbackPeer> peer = Connect(listener, FD_CLOSE);
  ASSERT_NE(peer, nullptr);
  if (*GetParam().peerSends != '\0') {
    ASSERT_TRUE(peer->Write(GetParam().peerSends));
  }
  HANDLE handles[2] = {m_socketEvent, m_wakeEvent};
  EXPECT_EQ(WaitForMultipleObjects(2, handles, FALSE, kQuietMs), WAIT_TIMEOUT);
}

INSTANTIATE_TEST_SUITE_P(Idle, EventSelectQuiet,
                         ::testing::Values(QuietCase{"PeerSilent", ""},
                                           QuietCase{"PeerSentUnreadBytes", "unread"}),
                         [](const ::testing::TestParamInfo<QuietCase>& info) {
                           return info.param.name;
                         });

TEST_F(EventSelect, EnumerationResetsTheEventAndClearsTheRecord) {
  LoopbackListener listener;
  std::unique_ptr<LoopbackPeer> peer = Connect(listener, FD_READ | FD_CLOSE);
  ASSERT_NE(peer, nullptr);
  ASSERT_TRUE(peer->Write("x"));
  ASSERT_EQ(WaitForSingleObject(m_socketEvent, kGuardMs), WAIT_OBJECT_0);
  WSANETWORKEVENTS events;
  ASSERT_EQ(WSAEnumNetworkEvents(m_client, m_socketEvent, &events), 0);
  EXPECT_NE(events.lNetworkEvents & FD_READ, 0);
  char byte;
  ASSERT_EQ(recv(m_client, &byte, 1, 0), 1);
  EXPECT_EQ(WaitForSingleObject(m_socketEvent, 0), WAIT_TIMEOUT);
  ASSERT_EQ(WSAEnumNetworkEvents(m_client, nullptr, &events), 0);
  EXPECT_EQ(events.lNetworkEvents, 0);
}

TEST_F(EventSelect, WriteIsRecordedForAWritableSocket) {
  LoopbackListener listener;
  std::unique_ptr<LoopbackPeer> peer = Connect(listener, FD_WRITE | FD_CLOSE);
  ASSERT_NE(peer, nullptr);
  WSANETWORKEVENTS events;
  ASSERT_TRUE(WaitForEvent(FD_WRITE_BIT, &events));
  EXPECT_EQ(events.iErrorCode[FD_WRITE_BIT], 0);
}

struct WorkerWait {
  HANDLE handles[2];
  DWORD result = WAIT_FAILED;
};

DWORD WINAPI WaitLikeTheWorker(LPVOID parameter) {
  WorkerWait* wait = static_cast<WorkerWait*>(parameter);
  wait->result = WaitForMultipleObjects(2, wait->handles, FALSE, kGuardMs);
  return 0;
}

TEST_F(EventSelect, SelectingReadsFromAnotherThreadWakesAWaitForBytesAlreadyThere) {
  LoopbackListener listener;
  std::unique_ptr<LoopbackPeer> peer = Connect(listener, FD_CLOSE);
  ASSERT_NE(peer, nullptr);
  ASSERT_TRUE(peer->Write("waiting"));

  WorkerWait wait;
  wait.handles[0] = m_socketEvent;
  wait.handles[1] = m_wakeEvent;
  HANDLE worker = CreateThread(nullptr, 0, WaitLikeTheWorker, &wait, 0, nullptr);
  ASSERT_NE(worker, nullptr);
  EXPECT_EQ(WaitForSingleObject(worker, kQuietMs), WAIT_TIMEOUT)
      << "woke before reads were selected";

  // What Receive does on a host thread: re-tie the mask, signal nothing.
  ASSERT_EQ(Select(FD_READ | FD_CLOSE), 0);
  ASSERT_EQ(WaitForSingleObject(worker, kGuardMs), WAIT_OBJECT_0);
  CloseHandle(worker);
  EXPECT_EQ(wait.result, WAIT_OBJECT_0);
  WSANETWORKEVENTS events;
  ASSERT_EQ(WSAEnumNetworkEvents(m_client, m_socketEvent, &events), 0);
  EXPECT_NE(events.lNetworkEvents & FD_READ, 0);
}

TEST_F(EventSelect, AClosedSocketWakesNobody) {
  LoopbackListener listener;
  std::unique_ptr<LoopbackPeer> peer = Connect(listener, FD_READ | FD_CLOSE);
  ASSERT_NE(peer, nullptr);
  ASSERT_EQ(closesocket(m_client), 0);
  m_client = INVALID_SOCKET;
  ASSERT_TRUE(peer->Write("late"));
  peer->Reset();
  HANDLE handles[2] = {m_socketEvent, m_wakeEvent};
  EXPECT_EQ(WaitForMultipleObjects(2, handles, FALSE, kQuietMs), WAIT_TIMEOUT);
}

TEST_F(EventSelect, WakeEventEndsTheWaitWhileTheSocketIsQuiet) {
  LoopbackListener listener;
  std::unique_ptr<LoopbackPeer> peer = Connect(listener, FD_READ | FD_CLOSE);
  ASSERT_NE(peer, nullptr);
  SetEvent(m_wakeEvent);
  HANDLE handles[2] = {m_socketEvent, m_wakeEvent};
  EXPECT_EQ(WaitForMultipleObjects(2, handles, FALSE, kGuardMs), WAIT_OBJECT_0 + 1);
}

}  // namespace
