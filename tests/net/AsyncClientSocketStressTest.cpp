// Many short connections against a peer that ends them at random moments:
// every buffer handed to Send must come back exactly once, in order, with
// discards only on the closing thread, and no call may arrive after Stop.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "net/AsyncClientSocket.h"
#include "support/Loopback.h"

namespace {

const int kCycles = 1000;

// The action the peer takes on its one connection; kCount only sizes the random choice, and Serve
// ignores it.
enum class PeerAction {
  kCloseAtOnce,
  kResetAtOnce,
  kReadAll,
  kReadThenClose,
  kReadThenReset,
  kWriteThenClose,
  kCount
};
// When the test closes the socket: right after queuing sends without waiting, after WaitSettled,
// from OnDataSent on the worker, or never, which leaves closing to the destructor.
enum class CloseAt { kAfterSending, kWhenSettled, kInsideCallback, kDestructorOnly, kCount };

struct Plan {
  PeerAction action;
  CloseAt closeAt;
  size_t peerReads;  // bytes the peer reads before ending (read-then-end actions)
  // Bytes the peer writes before closing in kWriteThenClose; whatever the socket receives must be
  // a prefix of them.
  std::string peerWrites;
  // Zero to eight buffers of 1 to 65536 bytes each; their data() addresses identify them when they
  // are handed back.
  std::vector<std::vector<char>> buffers;
};

// Varies with both position and cycle, e.g. i = 3 in cycle 2 gives 23, so bytes left over from an
// earlier cycle would not match.
char PatternByte(size_t i, int cycle) {
  return static_cast<char>((i * 7 + cycle) & 0xFF);
}

// Records callbacks under one mutex and wakes the waiters; it also re-arms the receive and can
// close the socket from OnDataSent.
class StressCallback : public CAsyncClientSocket::ICallback {
 public:
  // m_handBacks and m_refused get one slot per planned buffer, indexed like plan.buffers.
  StressCallback(const Plan& plan, CAsyncClientSocket* socket)
      : m_plan(plan),
        m_socket(socket),
        m_handBacks(plan.buffers.size(), 0),
        m_refused(plan.buffers.size(), 0) {}

  void OnConnected() override {
    Note([&] { m_connected = true; });
  }
  void OnConnectFailed(int) override {
    Note([&] { m_connectFailed = true; });
  }
  void OnClosed() override {
    Note([&] { m_ended = true; });
  }
  void OnClosedWithError(int) override {
    Note([&] { m_ended = true; });
  }
  void OnSendFailed(int) override {
    Note([&] { m_ended = true; });
  }
  void OnReceiveFailed(int) override {
    Note([&] { m_ended = true; });
  }
  void OnDataReceived(const char* data, int length) override {
    Note([&] { m_received.append(data, static_cast<size_t>(length)); });
  }
  // Re-arms the same inbox on the worker, so receiving continues for as long as the connection
  // lasts; the bytes were already copied out in OnDataReceived.
  void OnReceiveComplete() override { m_socket->Receive(m_inbox, sizeof(m_inbox)); }
  void OnDataSent(const char*, int) override {
    // Closes only on the first OnDataSent. m_closedInside is touched only on the worker and so
    // needs no lock. The worker's id is recorded as closer before Close, so any discards made
    // inside Close are checked against that thread.
    if (m_plan.closeAt == CloseAt::kInsideCallback && !m_closedInside) {
      m_closedInside = true;
      Note([&] { m_closer = GetCurrentThreadId(); });
      m_socket->Close();
    }
  }
  void OnSendBufferDone(char* buffer, int length) override { HandBack(buffer, length, false); }
  void OnSendBufferDiscarded(char* buffer, int length) override { HandBack(buffer, length, true); }

  char* Inbox() { return m_inbox; }
  int InboxSize() const { return static_cast<int>(sizeof(m_inbox)); }

  // Connected or failed.
  bool WaitConnectOutcome() {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::seconds(20),
                              [&] { return m_connected || m_connectFailed; });
  }
  bool Connected() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_connected;
  }
  // Everything sent, or the connection is over (hang guard only).
  bool WaitSettled() {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::seconds(20), [&] {
      // Settled means not connected, ended by a callback, closed by someone, or every buffer
      // reported done.
      return !m_connected || m_ended || m_closer != 0 || m_doneCount == m_plan.buffers.size();
    });
  }
  void SetCloser(DWORD thread) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The first closer wins: a close inside the callback keeps its worker thread id when the host
    // calls SetCloser later.
    if (m_closer == 0) {
      m_closer = thread;
    }
  }
  void MarkRefused(size_t index, bool refused) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_refused[index] = refused ? 1 : 0;
  }
  bool Refused(size_t index) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_refused[index] != 0;
  }
  size_t CallCount() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
  }

  // Checks of the hand-back contract; empty when all is well.
  std::string Verify(DWORD hostThread) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Every accepted buffer must come back exactly once and every refused buffer never; after that
    // the order of hand-backs and the thread of each discard are checked.
    for (size_t i = 0; i < m_handBacks.size(); ++i) {
      if (m_handBacks[i] != (m_refused[i] ? 0 : 1)) {
        return "buffer " + std::to_string(i) + " came back " + std::to_string(m_handBacks[i]) +
               " times";
      }
    }
    bool discarding = false;
    for (size_t i = 0; i < m_order.size(); ++i) {
      // Three accepted buffers must appear as indexes 0, 1, 2 in that order; a refused buffer
      // between accepted ones would leave a gap and fail here.
      if (m_order[i].index != i) {  // accepted buffers are a prefix
        return "hand-back out of order at " + std::to_string(i);
      }
      if (m_order[i].discarded) {
        discarding = true;
        DWORD expected = m_closer != 0 ? m_closer : hostThread;
        // Once one buffer is discarded every later buffer must be discarded too, each on the
        // recorded closer's thread.
        if (m_order[i].thread != expected) {
          return "discard on the wrong thread";
        }
      } else if (discarding) {
        return "done after discard";
      }
    }
    if (m_error.size() > 0) {
      return m_error;
    }
    return std::string();
  }

  void AddTotals(size_t* done, size_t* discarded) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const HandBackRecord& record : m_order) {
      ++*(record.discarded ? discarded : done);
    }
  }

  std::string Received() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received;
  }

 private:
  struct HandBackRecord {
    size_t index;
    bool discarded;
    DWORD thread;
  };

  // Counts the call and applies the change under the mutex, then notifies after unlocking; m_calls
  // counts only callbacks routed through here, and that count is what the check after Stop
  // compares.
  template <class F>
  void Note(F change) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      ++m_calls;
      change();
    }
    m_changed.notify_all();
  }

  // Looks up the buffer by its address in the plan, so a pointer from elsewhere sets m_error; only
  // buffers that come back done raise m_doneCount, which WaitSettled compares with the buffer
  // count.
  void HandBack(char* buffer, int length, bool discarded) {
    Note([&] {
      for (size_t i = 0; i < m_plan.buffers.size(); ++i) {
        if (m_plan.buffers[i].data() == buffer) {
          if (static_cast<size_t>(length) != m_plan.buffers[i].size()) {
            m_error = "wrong length handed back";
          }
          ++m_handBacks[i];
          m_order.push_back({i, discarded, GetCurrentThreadId()});
          m_doneCount += discarded ? 0 : 1;
          return;
        }
      }
      m_error = "unknown buffer handed back";
    });
  }

  // Refers to the test loop's plan, which is declared before the callback and so outlives it
  // within a cycle.
  const Plan& m_plan;
  CAsyncClientSocket* m_socket;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<int> m_handBacks;
  std::vector<char> m_refused;  // 1: Send did not accept the buffer
  std::vector<HandBackRecord> m_order;
  size_t m_doneCount = 0;
  size_t m_calls = 0;
  bool m_connected = false;
  bool m_connectFailed = false;
  bool m_ended = false;
  bool m_closedInside = false;  // worker thread only
  DWORD m_closer = 0;
  std::string m_received;
  std::string m_error;
  char m_inbox[1500];
};

// The peer: one connection per cycle, handled on its own thread.
class Peer {
 public:
  // Holds only the listener; each Serve accepts one connection, and that connection is destroyed
  // when Serve returns.
  explicit Peer(tvktest::LoopbackListener& listener) : m_listener(listener) {}

  // Serves one connection by `plan`; returns what it read, or reports failure.
  std::string Serve(const Plan& plan, bool* accepted) {
    std::unique_ptr<tvktest::LoopbackPeer> peer = m_listener.Accept(20000);
    *accepted = peer != nullptr;
    if (!peer) {
      return std::string();
    }
    std::string read;
    switch (plan.action) {
      case PeerAction::kCloseAtOnce:
        peer->Close();
        break;
      case PeerAction::kResetAtOnce:
        peer->Reset();
        break;
      case PeerAction::kReadAll:
        // ~size_t(0) is the largest size_t, so the peer reads until the connection ends.
        read = peer->ReadUntilClosed(~size_t(0));
        break;
      case PeerAction::kReadThenClose:
      case PeerAction::kReadThenReset:
        read = peer->ReadUntilClosed(plan.peerReads);
        if (plan.action == PeerAction::kReadThenReset) {
          peer->Reset();
        } else {
          peer->Close();
        }
        break;
      case PeerAction::kWriteThenClose:
        peer->Write(plan.peerWrites);
        peer->Close();
        break;
      default:
        break;
    }
    return read;
  }

 private:
  tvktest::LoopbackListener& m_listener;
};

TEST(AsyncClientSocketStress, ConnectSendReceiveCloseDestroyCycles) {
  tvktest::NetworkScope network;
  tvktest::LoopbackListener listener(64);
  ASSERT_TRUE(listener.IsOpen());
  Peer peer(listener);
  // A fixed seed draws the same plans on every run, so a failing cycle can be repeated.
  std::mt19937 random(20261216u);
  const DWORD hostThread = GetCurrentThreadId();
  int connectedCycles = 0;
  size_t doneTotal = 0;
  size_t discardedTotal = 0;
  size_t peerReadTotal = 0;
  size_t receivedTotal = 0;

  for (int cycle = 0; cycle < kCycles; ++cycle) {
    Plan plan;
    plan.action = static_cast<PeerAction>(random() % static_cast<unsigned>(PeerAction::kCount));
    plan.closeAt = static_cast<CloseAt>(random() % static_cast<unsigned>(CloseAt::kCount));
    plan.peerReads = random() % 200000;
    size_t writes = random() % 20000;
    for (size_t i = 0; i < writes; ++i) {
      plan.peerWrites.push_back(PatternByte(i, cycle));
    }
    // count is 0 to 8, and buffer i is filled with 'a' + i so that the buffers differ from one
    // another.
    size_t count = random() % 9;
    for (size_t i = 0; i < count; ++i) {
      plan.buffers.emplace_back(1 + random() % 65536, static_cast<char>('a' + i));
    }

    std::string peerRead;
    bool accepted = false;
    // The peer runs on its own thread so it can accept while this thread connects; peerRead and
    // accepted are read only after join.
    std::thread server([&] { peerRead = peer.Serve(plan, &accepted); });

    std::unique_ptr<CAsyncClientSocket> socket(new CAsyncClientSocket());
    StressCallback callback(plan, socket.get());
    ASSERT_EQ(1, socket->Start());
    ASSERT_EQ(0, socket->Create());
    socket->SetCallback(&callback);
    ASSERT_EQ(0, socket->AsyncConnect(tvktest::LoopbackAddress(), listener.Port()));
    ASSERT_TRUE(callback.WaitConnectOutcome()) << "cycle " << cycle;

    if (callback.Connected()) {
      ++connectedCycles;
      // Arms the first receive before any send; OnReceiveComplete re-arms it after that.
      socket->Receive(callback.Inbox(), callback.InboxSize());
      for (size_t i = 0; i < plan.buffers.size(); ++i) {
        // Refused only once the connection was closed inside a callback; a
        // refused buffer stays with us and must never come back.
        callback.MarkRefused(i, true);
        auto& buffer = plan.buffers[i];
        // A return of 0 means Send took the buffer; any other result leaves it marked refused.
        if (socket->Send(buffer.data(), static_cast<int>(buffer.size())) == 0) {
          callback.MarkRefused(i, false);
        }
      }
    } else {
      for (size_t i = 0; i < plan.buffers.size(); ++i) {
        callback.MarkRefused(i, true);
      }
    }

    bool closedExplicitly = plan.closeAt != CloseAt::kDestructorOnly;
    // kAfterSending closes at once and catches buffers still in the queue; the other modes first
    // wait for the connection to settle.
    if (plan.closeAt != CloseAt::kAfterSending) {
      EXPECT_TRUE(callback.WaitSettled())
          << "cycle " << cycle << ": action " << static_cast<int>(plan.action) << ", close at "
          << static_cast<int>(plan.closeAt) << ", " << plan.buffers.size() << " buffers";
    }
    if (closedExplicitly) {
      // Records the host as closer unless the callback closed first; after Stop no further
      // callback may arrive.
      callback.SetCloser(hostThread);
      socket->Close();
      socket->Stop();
    }
    // In kDestructorOnly the destructor does the closing, so any discards it makes must happen on
    // this thread.
    callback.SetCloser(hostThread);
    size_t callsBefore = callback.CallCount();
    // Destroying the socket must add no callbacks once Close and Stop have run; the count taken
    // before reset is compared after it.
    socket.reset();
    if (closedExplicitly) {
      EXPECT_EQ(callsBefore, callback.CallCount()) << "calls after Stop, cycle " << cycle;
    }
    // Joined only after the socket is gone, so a peer that reads until the connection closes can
    // finish.
    server.join();

    std::string problem = callback.Verify(hostThread);
    callback.AddTotals(&doneTotal, &discardedTotal);
    peerReadTotal += peerRead.size();
    EXPECT_EQ("", problem) << "cycle " << cycle;

    std::string sent;
    // The bytes sent are the accepted buffers in order, up to the first refused one; the peer may
    // have read only a prefix, because it can stop early or the connection can end.
    for (size_t i = 0; i < plan.buffers.size() && !callback.Refused(i); ++i) {
      sent.append(plan.buffers[i].data(), plan.buffers[i].size());
    }
    EXPECT_TRUE(peerRead.size() <= sent.size() && sent.compare(0, peerRead.size(), peerRead) == 0)
        << "peer read bytes that were not sent in this order, cycle " << cycle;
    std::string received = callback.Received();
    receivedTotal += received.size();
    // The connection can end before all of peerWrites arrives, so only a prefix is required.
    EXPECT_TRUE(received.size() <= plan.peerWrites.size() &&
                plan.peerWrites.compare(0, received.size(), received) == 0)
        << "received bytes differ from what the peer wrote, cycle " << cycle;
    // Stops at the first failing cycle so that one fault does not repeat through every later
    // cycle.
    if (::testing::Test::HasFailure()) {
      break;
    }
  }
  // A peer that resets at once still lets the connect complete: the reset
  // arrives afterwards as a close.
  EXPECT_EQ(connectedCycles, kCycles);
  printf(
      "%d connected cycles, buffers: %zu done, %zu discarded; bytes: %zu read by the peer, "
      "%zu received\n",
      connectedCycles, doneTotal, discardedTotal, peerReadTotal, receivedTotal);
}

}  // namespace
