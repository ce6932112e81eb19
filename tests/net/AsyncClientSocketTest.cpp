#include "net/AsyncClientSocket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/SocketRecorder.h"
#include "support/Loopback.h"

using tvktest::Call;
using tvktest::LoopbackListener;
using tvktest::LoopbackPeer;
using tvktest::RecordedCall;
using tvktest::SocketRecorder;

namespace {

std::vector<char> Pattern(size_t length, unsigned seed) {
  std::vector<char> bytes(length);
  unsigned state = seed;
  for (size_t i = 0; i < length; ++i) {
    state = state * 1103515245u + 12345u;
    bytes[i] = static_cast<char>(state >> 16);
  }
  return bytes;
}

std::vector<RecordedCall> OfKinds(const std::vector<RecordedCall>& calls,
                                  std::initializer_list<Call> kinds) {
  std::vector<RecordedCall> out;
  for (const RecordedCall& call : calls) {
    for (Call kind : kinds) {
      if (call.kind == kind) {
        out.push_back(call);
        break;
      }
    }
  }
  return out;
}

// "kind(a) kind(a) ..." for failure messages.
std::string Describe(const std::vector<RecordedCall>& calls) {
  std::string text = "calls:";
  for (const RecordedCall& call : calls) {
    text += " " + std::to_string(static_cast<int>(call.kind)) + "(" + std::to_string(call.a) + ")";
  }
  return text;
}

class AsyncClientSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(listener_.IsOpen());
    ASSERT_EQ(1, socket_.Start());
    ASSERT_EQ(0, socket_.Create());
    socket_.SetCallback(&recorder_);
  }

  void TearDown() override {
    socket_.Close();
    socket_.Stop();
  }

  // Connects to the listener and accepts the other end.
  void ConnectPeer() {
    ASSERT_EQ(0, socket_.AsyncConnect(tvktest::LoopbackAddress(), listener_.Port()));
    peer_ = listener_.Accept();
    ASSERT_TRUE(peer_ != nullptr);
    ASSERT_TRUE(recorder_.WaitForCount(Call::kConnected));
    ASSERT_EQ(CAsyncClientSocket::STATE_CONNECTED, socket_.GetState());
  }

  // Ends the connection and the worker while the test's locals still exist.
  void Finish() {
    socket_.Close();
    socket_.Stop();
  }

  // A round trip through the worker: everything it was doing is finished.
  void DrainWorker() {
    int value = 0;
    ASSERT_EQ(1, socket_.SendRequest(-1, 0, 0, &value));
  }

  tvktest::NetworkScope network_;
  LoopbackListener listener_;
  SocketRecorder recorder_;  // outlives the socket that calls it
  CAsyncClientSocket socket_;
  std::unique_ptr<LoopbackPeer> peer_;
};

struct QueueCase {
  const char* name;
  std::vector<size_t> sizes;
};

class AsyncClientSocketQueueTest : public AsyncClientSocketTest,
                                   public ::testing::WithParamInterface<QueueCase> {};

// Buffers queued at once come back in order, each after its bytes were
// reported sent (contiguously, from its own start) and after OnSendComplete;
// the queue length counts down. Writes may gather several buffers, but the
// calls stay per buffer.
TEST_P(AsyncClientSocketQueueTest, SendsQueuedBuffersInOrderAndHandsEachBack) {
  ConnectPeer();
  std::vector<std::vector<char>> buffers;
  for (size_t size : GetParam().sizes) {
    buffers.push_back(Pattern(size, static_cast<unsigned>(buffers.size())));
  }
  size_t total = 0;
  for (const auto& buffer : buffers) {
    total += buffer.size();
  }
  std::string received(total, '\0');
  std::thread reader([&] { EXPECT_TRUE(peer_->ReadExactly(&received[0], total)); });

  // Queued from the worker itself, so nothing is written before all are in.
  std::vector<int> queueLengths;
  recorder_.SetHook([&](const RecordedCall& call) {
    if (call.kind == Call::kRequest) {
      for (auto& buffer : buffers) {
        EXPECT_EQ(0, socket_.Send(buffer.data(), static_cast<int>(buffer.size())));
      }
      queueLengths.push_back(socket_.GetSendQueueLength());
    } else if (call.kind == Call::kBufferDone) {
      queueLengths.push_back(socket_.GetSendQueueLength());
    }
    return 0;
  });
  ASSERT_EQ(1, socket_.SendRequest(1, 0, 0, nullptr));
  reader.join();
  ASSERT_TRUE(recorder_.WaitForCount(Call::kBufferDone, static_cast<int>(buffers.size())));

  std::vector<int> countdown;
  for (int n = static_cast<int>(buffers.size()); n >= 0; --n) {
    countdown.push_back(n);
  }
  EXPECT_EQ(countdown, queueLengths);
  std::string expected;
  for (const auto& buffer : buffers) {
    expected.append(buffer.data(), buffer.size());
  }
  EXPECT_TRUE(received == expected);

  auto calls = OfKinds(recorder_.Calls(), {Call::kDataSent, Call::kSendComplete, Call::kBufferDone,
                                           Call::kBufferDiscarded, Call::kSendFailed});
  size_t index = 0;
  for (const auto& buffer : buffers) {
    size_t offset = 0;
    while (index < calls.size() && calls[index].kind == Call::kDataSent) {
      EXPECT_EQ(buffer.data() + offset, calls[index].pointer);
      offset += static_cast<size_t>(calls[index].a);
      ++index;
    }
    EXPECT_EQ(buffer.size(), offset);
    ASSERT_LT(index + 1, calls.size());
    EXPECT_EQ(Call::kSendComplete, calls[index].kind);
    EXPECT_EQ(Call::kBufferDone, calls[index + 1].kind);
    EXPECT_EQ(buffer.data(), calls[index + 1].pointer);
    EXPECT_EQ(static_cast<int>(buffer.size()), calls[index + 1].a);
    index += 2;
  }
  EXPECT_EQ(calls.size(), index);
  Finish();
}

INSTANTIATE_TEST_SUITE_P(Queues, AsyncClientSocketQueueTest,
                         ::testing::Values(QueueCase{"LargeTinyLarge", {3 << 20, 1, 2 << 20}},
                                           // More buffers than one gathered write takes.
                                           QueueCase{"ManySmall", std::vector<size_t>(150, 700)},
                                           QueueCase{"SmallThenLarge", {1, 2, 3, 4 << 20, 5, 6}}),
                         [](const ::testing::TestParamInfo<QueueCase>& info) {
                           return std::string(info.param.name);
                         });

// Sends from another thread while the worker is writing keep their order.
TEST_F(AsyncClientSocketTest, SendsFromHostThreadKeepOrder) {
  ConnectPeer();
  const int kBuffers = 64;
  std::vector<std::vector<char>> buffers;
  size_t total = 0;
  for (int i = 0; i < kBuffers; ++i) {
    buffers.push_back(Pattern(1000 + 7919 * i, i));
    total += buffers.back().size();
  }
  std::string received(total, '\0');
  std::thread reader([&] { EXPECT_TRUE(peer_->ReadExactly(&received[0], total)); });
  for (auto& buffer : buffers) {
    ASSERT_EQ(0, socket_.Send(buffer.data(), static_cast<int>(buffer.size())));
  }
  reader.join();
  ASSERT_TRUE(recorder_.WaitForCount(Call::kBufferDone, kBuffers));

  std::string expected;
  for (const auto& buffer : buffers) {
    expected.append(buffer.data(), buffer.size());
  }
  EXPECT_TRUE(received == expected);
  auto done = OfKinds(recorder_.Calls(), {Call::kBufferDone});
  ASSERT_EQ(static_cast<size_t>(kBuffers), done.size());
  for (int i = 0; i < kBuffers; ++i) {
    EXPECT_EQ(buffers[i].data(), done[i].pointer);
  }
  EXPECT_EQ(0, socket_.GetSendQueueLength());
}

// A peer that stops reading makes a write block; with no further Send to
// nudge it, the worker must resume on the write notification alone once the
// peer reads again, for a buffer queued alone and for one queued behind it.
TEST_F(AsyncClientSocketTest, WriteThatWouldBlockResumesWhenThePeerReads) {
  ConnectPeer();
  // Larger than loopback's send and receive buffers together (4 and 6 MiB
  // at most by default).
  std::vector<std::vector<char>> buffers = {Pattern(12 << 20, 1), Pattern(64 << 10, 2)};
  for (auto& buffer : buffers) {
    ASSERT_EQ(0, socket_.Send(buffer.data(), static_cast<int>(buffer.size())));
  }
  // The worker writes until the kernel is full and then waits.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(2, socket_.GetSendQueueLength());

  std::vector<char> received(buffers[0].size() + buffers[1].size());
  ASSERT_TRUE(peer_->ReadExactly(received.data(), received.size(), 60000));
  ASSERT_TRUE(recorder_.WaitForCount(Call::kBufferDone, 2));
  EXPECT_EQ(0, std::memcmp(received.data(), buffers[0].data(), buffers[0].size()));
  EXPECT_EQ(0, std::memcmp(received.data() + buffers[0].size(), buffers[1].data(),
                           buffers[1].size()));
  EXPECT_EQ(0, socket_.GetSendQueueLength());
  Finish();
}

// Whatever Close catches in the queue comes back discarded, oldest first, on
// the closing thread; everything else came back done; nothing comes twice.
TEST_F(AsyncClientSocketTest, CloseDiscardsQueuedBuffersOldestFirstOnClosingThread) {
  ConnectPeer();
  // More than the kernel buffers of both ends can hold: the peer never reads.
  std::vector<std::vector<char>> buffers(3, std::vector<char>(16 << 20, 'x'));
  for (auto& buffer : buffers) {
    ASSERT_EQ(0, socket_.Send(buffer.data(), static_cast<int>(buffer.size())));
  }
  ASSERT_TRUE(recorder_.WaitForCount(Call::kDataSent));
  socket_.Close();
  EXPECT_EQ(CAsyncClientSocket::STATE_CLOSED, socket_.GetState());
  EXPECT_EQ(0, socket_.GetSendQueueLength());
  socket_.Stop();

  auto handBacks = OfKinds(recorder_.Calls(), {Call::kBufferDone, Call::kBufferDiscarded});
  ASSERT_EQ(buffers.size(), handBacks.size());
  bool discarding = false;
  for (size_t i = 0; i < buffers.size(); ++i) {
    EXPECT_EQ(buffers[i].data(), handBacks[i].pointer);
    EXPECT_EQ(static_cast<int>(buffers[i].size()), handBacks[i].a);
    if (handBacks[i].kind == Call::kBufferDiscarded) {
      discarding = true;
      EXPECT_EQ(GetCurrentThreadId(), handBacks[i].thread);
    } else {
      EXPECT_FALSE(discarding) << "a buffer came back done after an older one was discarded";
    }
  }
  EXPECT_EQ(Call::kBufferDiscarded, handBacks.back().kind);
}

TEST_F(AsyncClientSocketTest, SendAndReceiveAreRefusedUnlessConnected) {
  char buffer[16] = {};
  EXPECT_EQ(CAsyncClientSocket::STATE_CREATED, socket_.GetState());
  EXPECT_EQ(-1, socket_.Send(buffer, sizeof(buffer)));
  EXPECT_EQ(-1, socket_.Receive(buffer, sizeof(buffer)));

  ConnectPeer();
  EXPECT_EQ(-1, socket_.Send(buffer, 0));
  EXPECT_EQ(-1, socket_.Send(buffer, -5));
  EXPECT_EQ(-1, socket_.Receive(buffer, 0));
  EXPECT_EQ(0, socket_.GetSendQueueLength());

  socket_.Close();
  EXPECT_EQ(-1, socket_.Send(buffer, sizeof(buffer)));
  EXPECT_EQ(-1, socket_.Receive(buffer, sizeof(buffer)));
  DrainWorker();
  EXPECT_EQ(0, recorder_.Count(Call::kDataSent));
  EXPECT_EQ(0, recorder_.Count(Call::kBufferDone));
  EXPECT_EQ(0, recorder_.Count(Call::kBufferDiscarded));
}

// Data built for one connection is refused once the socket has been closed and
// created again, even when the new connection is up, and stays with the caller.
TEST_F(AsyncClientSocketTest, SendOnConnectionRefusesALaterConnection) {
  ConnectPeer();
  const unsigned first = socket_.GetConnectionNumber();
  char a[4] = {'a', 'a', 'a', 'a'}, stale[4] = {'s', 's', 's', 's'}, b[4] = {'b', 'b', 'b', 'b'};
  ASSERT_EQ(0, socket_.SendOnConnection(first, a, sizeof a));
  char got[4] = {};
  ASSERT_TRUE(peer_->ReadExactly(got, sizeof got));
  EXPECT_EQ(0, std::memcmp(got, a, sizeof a));

  socket_.Close();
  ASSERT_EQ(0, socket_.Create());
  const unsigned second = socket_.GetConnectionNumber();
  EXPECT_NE(first, second);
  ASSERT_EQ(0, socket_.AsyncConnect(tvktest::LoopbackAddress(), listener_.Port()));
  std::unique_ptr<LoopbackPeer> peer2 = listener_.Accept();
  ASSERT_TRUE(peer2 != nullptr);
  ASSERT_TRUE(recorder_.WaitForCount(Call::kConnected, 2));

  EXPECT_EQ(-1, socket_.SendOnConnection(first, stale, sizeof stale));
  ASSERT_EQ(0, socket_.SendOnConnection(second, b, sizeof b));
  ASSERT_TRUE(peer2->ReadExactly(got, sizeof got));
  EXPECT_EQ(0, std::memcmp(got, b, sizeof b)) << "the stale buffer went out first";
  ASSERT_TRUE(recorder_.WaitForCount(Call::kBufferDone, 2));
  DrainWorker();
  for (const RecordedCall& call :
       OfKinds(recorder_.Calls(), {Call::kBufferDone, Call::kBufferDiscarded})) {
    EXPECT_NE(stale, call.pointer) << "a refused buffer came back";
  }
}

// 25 bytes arrive for a 10-byte buffer: exactly 10 are taken, the other 15
// wait in the kernel for the next Receive.
TEST_F(AsyncClientSocketTest, ReceiveFillsExactlyTheArmedBuffer) {
  ConnectPeer();
  const std::string sent = "0123456789abcdefghijklmno";
  ASSERT_TRUE(peer_->Write(sent));

  char first[10];
  ASSERT_EQ(0, socket_.Receive(first, sizeof(first)));
  ASSERT_TRUE(recorder_.WaitForCount(Call::kReceiveComplete));
  DrainWorker();
  std::string got;
  for (const RecordedCall& call : OfKinds(recorder_.Calls(), {Call::kDataReceived})) {
    EXPECT_GE(call.pointer, first);
    EXPECT_LE(call.pointer + call.a, first + sizeof(first));
    got += call.bytes;
  }
  EXPECT_EQ(sent.substr(0, 10), got);
  EXPECT_EQ(sent.substr(0, 10), std::string(first, sizeof(first)));
  // Nothing more was read after the buffer was full.
  auto receiving = OfKinds(recorder_.Calls(),
                           {Call::kDataReceived, Call::kReceiveComplete, Call::kReceiveFailed});
  EXPECT_EQ(Call::kReceiveComplete, receiving.back().kind);

  char rest[15];
  ASSERT_EQ(0, socket_.Receive(rest, sizeof(rest)));
  ASSERT_TRUE(recorder_.WaitForCount(Call::kReceiveComplete, 2));
  EXPECT_EQ(sent.substr(10), std::string(rest, sizeof(rest)));
}

// Arming again before data arrives replaces the buffer; the first stays untouched.
TEST_F(AsyncClientSocketTest, ReceiveAgainReplacesTheArmedBuffer) {
  ConnectPeer();
  char first[8];
  char second[8];
  memset(first, '-', sizeof(first));
  ASSERT_EQ(0, socket_.Receive(first, sizeof(first)));
  ASSERT_EQ(0, socket_.Receive(second, sizeof(second)));
  ASSERT_TRUE(peer_->Write("ABCDEFGH"));
  ASSERT_TRUE(recorder_.WaitForCount(Call::kReceiveComplete));
  EXPECT_EQ("ABCDEFGH", std::string(second, sizeof(second)));
  EXPECT_EQ("--------", std::string(first, sizeof(first)));
  EXPECT_EQ(1, recorder_.Count(Call::kReceiveComplete));
}

// Data and callbacks both ways on one connection: an echo driven from inside
// the callbacks (Receive and Send re-entered on the worker).
TEST_F(AsyncClientSocketTest, CallbacksMayReceiveAndSendOnTheirOwnSocket) {
  ConnectPeer();
  char inbox[4];
  std::vector<std::string> replies;
  replies.reserve(16);
  recorder_.SetHook([&](const RecordedCall& call) {
    if (call.kind == Call::kReceiveComplete) {
      replies.emplace_back(inbox, sizeof(inbox));
      std::string& reply = replies.back();
      EXPECT_EQ(0, socket_.Send(&reply[0], static_cast<int>(reply.size())));
      if (replies.size() < 8) {
        EXPECT_EQ(0, socket_.Receive(inbox, sizeof(inbox)));
      }
    }
    return 0;
  });
  ASSERT_EQ(0, socket_.Receive(inbox, sizeof(inbox)));
  const std::string message = "ping0ping1ping2ping3ping4ping5ping6ping7";
  ASSERT_TRUE(peer_->Write(message.substr(0, 32)));
  std::string echoed(32, '\0');
  ASSERT_TRUE(peer_->ReadExactly(&echoed[0], echoed.size()));
  EXPECT_EQ(message.substr(0, 32), echoed);
  Finish();
}

TEST_F(AsyncClientSocketTest, RefusedConnectReportsErrorAndReturnsToCreated) {
  std::atomic<int> stateInCallback{-1};
  recorder_.SetHook([&](const RecordedCall& call) {
    if (call.kind == Call::kConnectFailed) {
      stateInCallback = socket_.GetState();
    }
    return 0;
  });
  ASSERT_EQ(0, socket_.AsyncConnect(tvktest::LoopbackAddress(), tvktest::UnusedLoopbackPort()));
  ASSERT_TRUE(recorder_.WaitForCount(Call::kConnectFailed));
  EXPECT_EQ(WSAECONNREFUSED, recorder_.Calls()[0].a);
  EXPECT_EQ(CAsyncClientSocket::STATE_CREATED, stateInCallback.load());
  EXPECT_EQ(CAsyncClientSocket::STATE_CREATED, socket_.GetState());
  EXPECT_EQ(0, recorder_.Count(Call::kConnected));
}

TEST_F(AsyncClientSocketTest, AsyncConnectTwiceIsRefused) {
  ASSERT_EQ(0, socket_.AsyncConnect(tvktest::LoopbackAddress(), listener_.Port()));
  EXPECT_EQ(-1, socket_.AsyncConnect(tvktest::LoopbackAddress(), listener_.Port()));
  ASSERT_TRUE(recorder_.WaitForCount(Call::kConnected));
  EXPECT_EQ(-1, socket_.AsyncConnect(tvktest::LoopbackAddress(), listener_.Port()));
  socket_.Close();
  EXPECT_EQ(-1, socket_.AsyncConnect(tvktest::LoopbackAddress(), listener_.Port()));
}

struct PeerEndCase {
  const char* name;
  bool reset;
  Call expected;
  int error;
};

class AsyncClientSocketPeerEndTest : public AsyncClientSocketTest,
                                     public ::testing::WithParamInterface<PeerEndCase> {};

// The end of the connection is reported once, after the bytes that came before
// it were offered to the armed buffer; the socket stays connected until closed.
TEST_P(AsyncClientSocketPeerEndTest, ReportsTheEndOnce) {
  const PeerEndCase& param = GetParam();
  ConnectPeer();
  char inbox[64];
  if (param.reset) {
    peer_->Reset();
  } else {
    ASSERT_TRUE(peer_->Write("tail"));
    ASSERT_EQ(0, socket_.Receive(inbox, sizeof(inbox)));
    peer_->Close();
  }
  ASSERT_TRUE(recorder_.WaitUntil([](const std::vector<RecordedCall>& calls) {
    return !OfKinds(calls, {Call::kClosed, Call::kClosedWithError}).empty();
  })) << Describe(recorder_.Calls());
  // Give a repeated report every chance to show up before counting.
  socket_.SetTimer(50, 7, 0, 0);
  ASSERT_TRUE(recorder_.WaitForCount(Call::kTimer));
  DrainWorker();

  auto calls = recorder_.Calls();
  auto ends = OfKinds(calls, {Call::kClosed, Call::kClosedWithError});
  ASSERT_EQ(1u, ends.size());
  if (param.reset && ends[0].kind == Call::kClosed) {
    // Wine (8.0) reports a reset as a graceful close; Windows and our POSIX
    // layer give the reset's error.
    EXPECT_EQ(0, ends[0].a);
  } else {
    EXPECT_EQ(param.expected, ends[0].kind);
    EXPECT_EQ(param.error, ends[0].a);
  }
  EXPECT_EQ(CAsyncClientSocket::STATE_CONNECTED, socket_.GetState());
  if (!param.reset) {
    std::string got;
    size_t endIndex = 0;
    for (size_t i = 0; i < calls.size(); ++i) {
      if (calls[i].kind == Call::kDataReceived && endIndex == 0) {
        got += calls[i].bytes;
      }
      if (calls[i].kind == Call::kClosed) {
        endIndex = i;
      }
    }
    EXPECT_EQ("tail", got);
    // The end of stream may be offered as one empty read, not over and over.
    int emptyReads = 0;
    for (const RecordedCall& call : calls) {
      emptyReads += call.kind == Call::kDataReceived && call.a == 0 ? 1 : 0;
    }
    EXPECT_LE(emptyReads, 1);
  }
  Finish();
}

INSTANTIATE_TEST_SUITE_P(
    PeerEnds, AsyncClientSocketPeerEndTest,
    ::testing::Values(PeerEndCase{"Close", false, Call::kClosed, 0},
                      PeerEndCase{"Reset", true, Call::kClosedWithError, WSAECONNRESET}),
    [](const ::testing::TestParamInfo<PeerEndCase>& info) { return std::string(info.param.name); });

// Closing from inside a data callback stops everything for that connection.
TEST_F(AsyncClientSocketTest, CloseInsideCallbackEndsTheConnection) {
  ConnectPeer();
  char inbox[4];
  char outbox[1 << 16];
  memset(outbox, 'o', sizeof(outbox));
  recorder_.SetHook([&](const RecordedCall& call) {
    if (call.kind == Call::kDataReceived) {
      socket_.Close();
    }
    return 0;
  });
  ASSERT_EQ(0, socket_.Receive(inbox, sizeof(inbox)));
  ASSERT_TRUE(peer_->Write("ab"));
  ASSERT_TRUE(recorder_.WaitForCount(Call::kDataReceived));
  DrainWorker();
  EXPECT_EQ(CAsyncClientSocket::STATE_CLOSED, socket_.GetState());
  EXPECT_EQ(0, recorder_.Count(Call::kReceiveComplete));
  EXPECT_EQ(-1, socket_.Send(outbox, sizeof(outbox)));
  EXPECT_TRUE(peer_->WaitClosed());
}

// ---------------------------------------------------------------------------
// Timers

TEST_F(AsyncClientSocketTest, TimersFireOnTheWorkerInDueOrder) {
  DWORD worker = 0;
  ASSERT_EQ(1, socket_.SendRequest(0, 0, 0, nullptr));
  worker = recorder_.Calls().back().thread;

  socket_.SetTimer(120, 3, 30, 300);
  socket_.SetTimer(40, 1, 10, 100);
  socket_.SetTimer(80, 2, 20, 200);
  ASSERT_TRUE(recorder_.WaitForCount(Call::kTimer, 3));
  auto timers = OfKinds(recorder_.Calls(), {Call::kTimer});
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(i + 1, timers[i].a);
    EXPECT_EQ((i + 1) * 10, timers[i].b);
    EXPECT_EQ((i + 1) * 100, timers[i].c);
    EXPECT_EQ(worker, timers[i].thread);
  }
  EXPECT_NE(GetCurrentThreadId(), worker);
}

TEST_F(AsyncClientSocketTest, KilledTimersNeverFire) {
  socket_.SetTimer(30000, 1, 1, 0);
  socket_.SetTimer(30000, 1, 2, 0);
  socket_.SetTimer(30000, 2, 1, 0);
  socket_.SetTimer(30000, 2, 2, 0);
  socket_.SetTimer(0, 3, 0, 0);
  socket_.KillTimers(1);
  socket_.KillTimer(2, 1);
  // Shorten the survivor: only it and the immediate one may fire.
  socket_.KillTimer(2, 2);
  socket_.SetTimer(20, 2, 2, 0);
  ASSERT_TRUE(recorder_.WaitForCount(Call::kTimer, 2));
  DrainWorker();
  auto timers = OfKinds(recorder_.Calls(), {Call::kTimer});
  ASSERT_EQ(2u, timers.size());
  EXPECT_EQ(3, timers[0].a);
  EXPECT_EQ(2, timers[1].a);
  EXPECT_EQ(2, timers[1].b);
}

TEST_F(AsyncClientSocketTest, CloseDropsPendingTimers) {
  socket_.SetTimer(30, 1, 0, 0);
  socket_.Close();
  socket_.SetTimer(60, 2, 0, 0);
  ASSERT_TRUE(recorder_.WaitForCount(Call::kTimer));
  DrainWorker();
  auto timers = OfKinds(recorder_.Calls(), {Call::kTimer});
  ASSERT_EQ(1u, timers.size());
  EXPECT_EQ(2, timers[0].a);
}

// ---------------------------------------------------------------------------
// Requests

TEST_F(AsyncClientSocketTest, RequestsRunOnTheWorkerWithTheirResults) {
  recorder_.SetHook([](const RecordedCall& call) { return call.a + call.b * call.c; });
  int result = 0;
  ASSERT_EQ(1, socket_.SendRequest(5, 6, 7, &result));
  EXPECT_EQ(47, result);
  DWORD worker = recorder_.Calls().back().thread;
  EXPECT_NE(GetCurrentThreadId(), worker);

  int posted = 0;
  HANDLE done = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  ASSERT_EQ(1, socket_.PostRequest(1, 2, 3, &posted, done));
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(done, 20000));
  CloseHandle(done);
  EXPECT_EQ(7, posted);
  EXPECT_EQ(worker, recorder_.Calls().back().thread);

  // Without a done event or result pointer.
  ASSERT_EQ(1, socket_.PostRequest(9, 0, 0, nullptr, nullptr));
  DrainWorker();
  auto requests = OfKinds(recorder_.Calls(), {Call::kRequest});
  ASSERT_EQ(4u, requests.size());
  EXPECT_EQ(9, requests[2].a);
}

// A request made on the worker itself runs at once instead of waiting for
// the worker (which would wait for ever).
TEST_F(AsyncClientSocketTest, RequestFromInsideACallbackRunsAtOnce) {
  std::vector<int> order;
  recorder_.SetHook([&](const RecordedCall& call) {
    if (call.kind == Call::kTimer) {
      int inner = 0;
      order.push_back(1);
      EXPECT_EQ(1, socket_.SendRequest(20, 0, 0, &inner));
      order.push_back(inner);
      HANDLE done = CreateEvent(nullptr, TRUE, FALSE, nullptr);
      EXPECT_EQ(1, socket_.PostRequest(30, 0, 0, &inner, done));
      EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(done, 0));
      CloseHandle(done);
      order.push_back(inner);
    }
    return call.kind == Call::kRequest ? call.a + 1 : 0;
  });
  socket_.SetTimer(0, 1, 0, 0);
  ASSERT_TRUE(recorder_.WaitForCount(Call::kRequest, 2));
  DrainWorker();
  EXPECT_EQ((std::vector<int>{1, 21, 31}), order);
}

TEST_F(AsyncClientSocketTest, RequestsNeedARunningWorker) {
  CAsyncClientSocket idle;
  EXPECT_EQ(0, idle.SendRequest(1, 0, 0, nullptr));
  EXPECT_EQ(0, idle.PostRequest(1, 0, 0, nullptr, nullptr));

  socket_.Stop();
  EXPECT_EQ(0, socket_.SendRequest(1, 0, 0, nullptr));
  EXPECT_EQ(0, socket_.PostRequest(1, 0, 0, nullptr, nullptr));
  socket_.Stop();  // twice is harmless
  EXPECT_EQ(0, recorder_.Count(Call::kRequest));
}

// A thread waiting in SendRequest when the worker stops is released, whether
// or not its request got to run.
TEST_F(AsyncClientSocketTest, StopReleasesAThreadWaitingInSendRequest) {
  HANDLE busy = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  HANDLE release = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  recorder_.SetHook([&](const RecordedCall& call) {
    if (call.kind == Call::kTimer) {
      SetEvent(busy);
      WaitForSingleObject(release, 20000);  // keeps the worker busy
    }
    return 0;
  });
  socket_.SetTimer(0, 1, 0, 0);
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(busy, 20000));

  std::atomic<int> requestResult{-1};
  std::thread requester([&] { requestResult = socket_.SendRequest(2, 0, 0, nullptr); });
  std::thread stopper([&] { socket_.Stop(); });
  Sleep(50);  // lets both reach their waits; either order is correct
  SetEvent(release);
  stopper.join();
  requester.join();
  CloseHandle(release);
  CloseHandle(busy);

  int ran = recorder_.Count(Call::kRequest);
  EXPECT_EQ(ran, requestResult.load());
}

}  // namespace
