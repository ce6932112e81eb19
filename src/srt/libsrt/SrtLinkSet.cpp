// The srt:// links over libsrt. Locks, never held together and never held
// while calling the host:
// - Link::sendLock guards the socket the writer sends on and its connection
//   number (the worker swaps them, the writer reads them once per frame);
// - Link::statsLock guards the snapshot of libsrt's figures (the worker
//   writes it, any thread reads it).
// Everything else of a link belongs to the worker, or (the frame gate) to
// the writer, whose calls the sender's lock serialises.
#include "srt/SrtLinkSet.h"

#include <srt.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "common/ReconnectBackoff.h"
#include "net/AddressResolver.h"
#include "srt/SrtBitrateAdvisor.h"
#include "srt/SrtFrameGate.h"
#include "srt/SrtRejectReason.h"

namespace {

// Also the sleep after a failed poll, so the loop never turns faster than this.
const int kWorkerWaitMs = 50;      // longest wait for socket events: bounds Stop
const int kStatsIntervalMs = 250;  // libsrt's figures for the host and the gate
// Checked only inside ReadStats, so advice comes on the first reading at or past each second,
// about every fourth one.
const int kAdviceIntervalMs = 1000;
const int kMaxEvents = 16;
// Live mode closes without lingering: what libsrt still holds at a destroy
// would be lost. Connected links get this long to have it acknowledged (and
// then their latency to have it played out).
const int kDrainMs = 1000;

// Steady clock, so waits and deadlines do not jump with wall-clock changes; its epoch is
// arbitrary, so values only serve differences and comparisons.
uint64_t NowMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

// Per link, a seed apart from every other: links cut off together retry apart.
uint32_t BackoffSeed(const void* link) {
  // Multiplication binds before XOR: the scaled time is mixed with the link's address, and the
  // fold below brings the upper 32 bits into the result.
  const uint64_t v = reinterpret_cast<uintptr_t>(link) ^ NowMs() * 2654435761u;
  return static_cast<uint32_t>(v ^ (v >> 32));
}

// Passes the value as an int of sizeof(int) bytes; true unless libsrt returns SRT_ERROR.
bool SetFlag(SRTSOCKET s, SRT_SOCKOPT option, int value) {
  return srt_setsockflag(s, option, &value, sizeof(value)) != SRT_ERROR;
}

// Passes the string's bytes and length without a terminator; callers only pass non-empty strings.
bool SetText(SRTSOCKET s, SRT_SOCKOPT option, const std::string& value) {
  return srt_setsockflag(s, option, value.data(), static_cast<int>(value.size())) != SRT_ERROR;
}

}  // namespace

// Links are held by unique_ptr so a Link's address, given to libsrt's listen callback and to the
// backoff seed, stays put when the vector grows.
struct CSrtLinkSet::Impl {
  struct Link {
    SrtLinkConfig config;

    // Shared with the writer (sendLock).
    std::mutex sendLock;
    // Set by Connected, cleared by Lost and Stop; it and connection always change together under
    // sendLock, so SendFrame reads a matching pair.
    SRTSOCKET sendSocket = SRT_INVALID_SOCK;
    // Otherwise connectionsMade at the time of connecting, so each connection gets a new number
    // and the gate notices a reconnect.
    uint32_t connection = 0;  // 0 while not connected
    // Gate budget in ms: the peer latency at connect, then latency plus round trip from each
    // reading; atomic because the worker writes it and the writer reads it without a lock.
    std::atomic<uint32_t> budgetMs{0};

    // The writer's.
    CSrtFrameGate gate;
    // Counted by the writer and read by GetStats; atomics, as neither lock covers them.
    std::atomic<uint64_t> messagesSent{0};
    std::atomic<uint64_t> messagesRefused{0};
    std::atomic<uint64_t> framesDropped{0};
    // Set by the writer on a latency drop or a frame cut short; the worker takes and clears it
    // once per advice as the sample's framesDropped.
    std::atomic<bool> droppedSinceAdvice{false};

    // The worker's.
    enum Phase { kIdle, kResolving, kConnecting, kConnected, kWaiting, kStopped, kListening };
    // kIdle only until Run's first pass; kStopped once retries end, after which no Tick case moves
    // the link again.
    Phase phase = kIdle;
    // Only listener links have one, bound in Add; it stays open through lost connections so the
    // link can return to listening.
    SRTSOCKET listener = SRT_INVALID_SOCK;
    SRTSOCKET sock = SRT_INVALID_SOCK;  // connecting or connected
    // Atomic because OnListen, called from inside libsrt, reads it while the worker sets and
    // clears it.
    std::atomic<bool> busy{false};      // a listener has its caller
    CAddressResolver resolver;
    unsigned lookup = 0;
    // Addresses to try, from a literal or the lookup; nextAddress indexes the next one Connect
    // tries, so a timeout can move on.
    CAddressResolver::Result addresses{};
    int nextAddress = 0;
    CReconnectBackoff backoff;
    uint64_t dueMs = 0;
    // Connected makes stats due at once and advice one interval later, so the first advice covers
    // a whole second.
    uint64_t nextStatsMs = 0;
    uint64_t nextAdviceMs = 0;
    // Never reset, so connections are numbered from 1 over the link's life, incoming or outgoing
    // alike.
    uint32_t connectionsMade = 0;
    CSrtBitrateAdvisor advisor;
    // Totals of closed connections, and of this one at the last reading.
    SrtLinkStats base;
    SrtLinkStats current;
    // Packet totals at the last advice, subtracted to give the advisor one interval's counts;
    // zeroed on each connection, as a new socket's totals start over.
    uint64_t adviceSent = 0;
    uint64_t adviceRetransmitted = 0;

    // Any thread (statsLock).
    mutable std::mutex statsLock;
    SrtLinkStats snapshot;
  };

  std::vector<std::unique_ptr<Link>> links;
  bool started = false;  // srt_startup taken
  // Holds every listener and every connecting or connected socket; -1 when there is none.
  int eid = -1;
  std::thread worker;
  // Set by Stop before joining and cleared by Start; Run checks it once per wait, so Stop waits
  // about kWorkerWaitMs plus one pass.
  std::atomic<bool> stop{false};
  EventCallback callback = nullptr;
  void* user = nullptr;
  // TVK_EVENT values the worker raises after each step (a vector of the
  // public enum type would be exported with the TVK_ functions).
  std::vector<int> pendingEvents;

  ~Impl() { Stop(); }

  // Called by each Add; only the first runs srt_startup and creates the epoll set.
  bool Startup(std::string& why, int& systemError) {
    if (started) return true;
    if (srt_startup() < 0) {
      systemError = srt_getlasterror(nullptr);
      why = std::string("libsrt did not start: ") + srt_getlasterror_str();
      return false;
    }
    // Set before the epoll set is made, so Stop's srt_cleanup still pairs with srt_startup when
    // creating it fails.
    started = true;
    eid = srt_epoll_create();
    if (eid < 0) {
      systemError = srt_getlasterror(nullptr);
      why = std::string("libsrt's event poll: ") + srt_getlasterror_str();
      return false;
    }
    // Lets srt_epoll_uwait wait on an empty set (every link waiting or resolving) instead of
    // failing at once.
    srt_epoll_set(eid, SRT_EPOLL_ENABLE_EMPTY);
    return true;
  }

  // Waits (bounded) until no connected link holds unacknowledged data, and
  // then for the receiver's latency: a receiver plays each packet out that
  // long after it was sent, and drops what it has not played out when the
  // connection closes.
  void Drain() {
    // One deadline for all links together, so draining several links takes at most kDrainMs before
    // the latency wait.
    const uint64_t deadline = NowMs() + kDrainMs;
    uint32_t latencyMs = 0;
    for (auto& link : links) {
      SRTSOCKET s;
      {
        std::lock_guard<std::mutex> guard(link->sendLock);
        s = link->sendSocket;
      }
      if (s == SRT_INVALID_SOCK) continue;
      size_t blocks = 0;
      // blocks receives the count of unacknowledged blocks; the wait ends when none are left, the
      // socket stops being connected, the call fails or the deadline passes.
      while (srt_getsndbuffer(s, &blocks, nullptr) >= 0 && blocks != 0 &&
             srt_getsockstate(s) == SRTS_CONNECTED && NowMs() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      // The largest budget (peer latency plus round trip) over the links decides the final wait.
      const uint32_t budget = link->budgetMs.load();
      if (budget > latencyMs) latencyMs = budget;
    }
    const uint64_t playedOut = NowMs() + latencyMs;
    // Waits the latency after draining, capped at the deadline plus the latency: with deadline
    // 1000 and latency 150, a drain ending at 400 waits until 550, one ending at 1003 until 1150.
    const uint64_t until = playedOut < deadline + latencyMs ? playedOut : deadline + latencyMs;
    while (NowMs() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  void Stop() {
    // Drains only with a running worker and stop not yet set; a repeated Stop, or one without a
    // worker, closes at once.
    if (worker.joinable() && !stop) Drain();
    stop = true;
    if (worker.joinable()) worker.join();
    // After the join only a concurrent writer can touch a link, which sendLock still covers.
    for (auto& link : links) {
      link->resolver.Close();
      {
        std::lock_guard<std::mutex> guard(link->sendLock);
        // Cleared before the socket closes, so a writer sees connection 0 instead of a closed
        // handle.
        link->sendSocket = SRT_INVALID_SOCK;
        link->connection = 0;
      }
      CloseSocket(*link);
      if (link->listener != SRT_INVALID_SOCK) {
        srt_close(link->listener);
        link->listener = SRT_INVALID_SOCK;
      }
    }
    if (eid >= 0) {
      srt_epoll_release(eid);
      eid = -1;
    }
    // started false lets a later Add run srt_startup again.
    if (started) {
      srt_cleanup();
      started = false;
    }
  }

  // ---- Sockets ----

  // A socket with the link's options, not yet connected; the listener's
  // accepted sockets inherit them.
  static SRTSOCKET MakeSocket(const SrtLinkConfig& c, std::string& why) {
    SRTSOCKET s = srt_create_socket();
    if (s == SRT_INVALID_SOCK) {
      why = std::string("libsrt socket: ") + srt_getlasterror_str();
      return s;
    }
    // Live mode, non-blocking sends and receives (the worker polls, the writer must not block),
    // sender only; the payload size is the byte count of each message SendFrame cuts.
    bool ok = SetFlag(s, SRTO_TRANSTYPE, SRTT_LIVE) && SetFlag(s, SRTO_SNDSYN, 0) &&
              SetFlag(s, SRTO_RCVSYN, 0) && SetFlag(s, SRTO_SENDER, 1) &&
              SetFlag(s, SRTO_LATENCY, c.latencyMs) &&
              SetFlag(s, SRTO_PAYLOADSIZE, c.payloadSize) &&
              SetFlag(s, SRTO_CONNTIMEO, static_cast<int>(c.connectTimeoutMs));
    // With keyLength 0 SRTO_PBKEYLEN is left unset.
    if (ok && !c.passphrase.empty()) {
      ok = SetText(s, SRTO_PASSPHRASE, c.passphrase) &&
           (c.keyLength == 0 || SetFlag(s, SRTO_PBKEYLEN, c.keyLength));
    }
    // Only callers and rendezvous peers set a stream id; a listener's is left unset.
    if (ok && !c.streamId.empty() && c.mode != SrtLinkConfig::kListener) {
      ok = SetText(s, SRTO_STREAMID, c.streamId);
    }
    if (ok && c.mode == SrtLinkConfig::kRendezvous) {
      ok = SetFlag(s, SRTO_RENDEZVOUS, 1);
    }
    // Any option failing closes the socket here, so callers get either a fully set socket or
    // SRT_INVALID_SOCK with why filled.
    if (!ok) {
      why = std::string("libsrt refused an option: ") + srt_getlasterror_str();
      srt_close(s);
      return SRT_INVALID_SOCK;
    }
    return s;
  }

  void CloseSocket(Link& link) {
    // Does nothing without a socket, which Fail and Stop rely on.
    if (link.sock == SRT_INVALID_SOCK) return;
    // Removed from the epoll set while the handle is still valid.
    if (eid >= 0) srt_epoll_remove_usock(eid, link.sock);
    srt_close(link.sock);
    link.sock = SRT_INVALID_SOCK;
  }

  // Rejects a second caller while the listener has one (one stream, one peer).
  static int OnListen(void* opaque, SRTSOCKET ns, int, const sockaddr*, const char*) {
    Link* link = static_cast<Link*>(opaque);
    // busy is true from accept until Lost; returning -1 makes libsrt reject the caller with the
    // reason set just before.
    if (link->busy.load()) {
      srt_setrejectreason(ns, kSrtRejPeerOverload);  // one stream, one caller
      return -1;
    }
    return 0;
  }

  bool Listen(Link& link, std::string& why, int& systemError) {
    CAddressResolver::Result where{};
    // An empty host means every IPv4 address.
    const char* host = link.config.host.empty() ? "0.0.0.0" : link.config.host.c_str();
    if (CAddressResolver::LookupLiteral(host, link.config.port, &where) != 0) {
      why = "a listener needs an address to listen on";
      return false;
    }
    link.listener = MakeSocket(link.config, why);
    if (link.listener == SRT_INVALID_SOCK) {
      systemError = srt_getlasterror(nullptr);
      return false;
    }
    // IPV6ONLY off lets an IPv6 listener take IPv4 callers too.
    if (where.addresses[0].GetFamily() == AF_INET6) {
      SetFlag(link.listener, SRTO_IPV6ONLY, 0);
    }
    // Backlog 1 and the callback together keep to one caller; any step failing closes the listener
    // and Add keeps no link.
    if (srt_bind(link.listener, where.addresses[0].Get(), where.addresses[0].GetLength()) ==
            SRT_ERROR ||
        srt_listen_callback(link.listener, &OnListen, &link) == SRT_ERROR ||
        srt_listen(link.listener, 1) == SRT_ERROR) {
      systemError = srt_getlasterror(nullptr);
      why = "cannot listen on port " + std::to_string(link.config.port) + ": " +
            srt_getlasterror_str();
      srt_close(link.listener);
      link.listener = SRT_INVALID_SOCK;
      return false;
    }
    const int events = SRT_EPOLL_IN | SRT_EPOLL_ERR;
    // Readable means a caller waits to be accepted; Run passes it to OnAcceptReady.
    srt_epoll_add_usock(eid, link.listener, &events);
    link.phase = Link::kListening;
    SetState(link, SrtLinkStats::kListening);
    return true;
  }

  // ---- The worker ----

  void Run() {
    SRT_EPOLL_EVENT ready[kMaxEvents];
    // Listener links are already kListening from Add; only the others make their first attempt
    // here, on the worker's thread.
    for (auto& link : links) {
      if (link->phase == Link::kIdle) StartAttempt(*link);
    }
    // Events of first attempts that failed at once go out before the first wait.
    RaiseEvents();
    while (!stop) {
      const int n = srt_epoll_uwait(eid, ready, kMaxEvents, kWorkerWaitMs);
      if (n < 0) {
        // The poll failed at once: still wait, so a failing poll cannot spin.
        std::this_thread::sleep_for(std::chrono::milliseconds(kWorkerWaitMs));
      }
      // Each ready socket is matched against every link's listener and socket; a negative n runs
      // no iteration.
      for (int i = 0; i < n; ++i) {
        for (auto& link : links) {
          if (ready[i].fd == link->listener) {
            OnAcceptReady(*link);
          } else if (ready[i].fd == link->sock && link->sock != SRT_INVALID_SOCK) {
            OnSocketReady(*link, ready[i].events);
          }
        }
      }
      const uint64_t now = NowMs();
      // Ticks run after every wait, events or not, so retries and readings start within about
      // kWorkerWaitMs of being due.
      for (auto& link : links) Tick(*link, now);
      // Raised after the pass, outside any lock, on the worker's thread.
      RaiseEvents();
    }
  }

  void RaiseEvents() {
    for (int event : pendingEvents) {
      // A null callback drops the events, yet the list is still cleared.
      if (callback != nullptr) callback(static_cast<TVK_EVENT>(event), user);
    }
    pendingEvents.clear();
  }

  void Tick(Link& link, uint64_t now) {
    switch (link.phase) {
      case Link::kResolving:
        OnLookupDone(link);
        break;
      case Link::kWaiting:
        if (now >= link.dueMs) {
          // Raised before the attempt, so the host hears of the retry ahead of any failure it
          // brings.
          pendingEvents.push_back(TVK_EVENT_SRT_RECONNECTING);
          StartAttempt(link);
        }
        break;
      case Link::kConnected:
        // Only connected links are read; others keep their snapshot, whose momentary figures
        // AddToBase zeroed.
        if (now >= link.nextStatsMs) ReadStats(link, now);
        break;
      default:
        break;
    }
  }

  void StartAttempt(Link& link) {
    SetState(link, SrtLinkStats::kConnecting);
    link.nextAddress = 0;
    // A literal address connects at once; only a name goes to the resolver.
    if (CAddressResolver::LookupLiteral(link.config.host.c_str(), link.config.port,
                                        &link.addresses) == 0) {
      Connect(link);
      return;
    }
    link.lookup = link.resolver.Begin(link.config.host.c_str(), link.config.port, nullptr, 0);
    // Begin returning 0 fails the attempt, which then goes through the retry schedule like any
    // other failure.
    if (link.lookup == 0) {
      Fail(link, SrtLinkStats::kSystem, 0, "no thread for the name lookup",
           TVK_EVENT_SRT_CONNECT_FAILED);
      return;
    }
    link.phase = Link::kResolving;
  }

  void OnLookupDone(Link& link) {
    // False while the lookup still runs; the next Tick asks again.
    if (!link.resolver.TakeResult(link.lookup, &link.addresses)) return;
    if (link.addresses.error != 0 || link.addresses.count == 0) {
      Fail(link, SrtLinkStats::kResolve, 0, "the host name did not resolve",
           TVK_EVENT_SRT_CONNECT_FAILED);
      return;
    }
    Connect(link);
  }

  // Connects to the next address of the lookup; past the last, the attempt
  // has failed.
  void Connect(Link& link) {
    std::string why;
    // A bind or connect failure moves on to the next address at once; a timeout comes back here
    // later through OnSocketReady.
    while (link.nextAddress < link.addresses.count) {
      const CSocketAddress& to = link.addresses.addresses[link.nextAddress++];
      link.sock = MakeSocket(link.config, why);
      // A socket that cannot be made ends the loop, and the attempt fails with MakeSocket's
      // reason.
      if (link.sock == SRT_INVALID_SOCK) break;
      if (link.config.mode == SrtLinkConfig::kRendezvous) {
        CAddressResolver::Result local{};
        // Rendezvous binds before connecting: localPort, or the remote port when it is 0, on the
        // wildcard address of the target's family.
        const unsigned short localPort =
            link.config.localPort != 0 ? link.config.localPort : link.config.port;
        CAddressResolver::LookupLiteral(to.GetFamily() == AF_INET6 ? "::" : "0.0.0.0", localPort,
                                        &local);
        if (to.GetFamily() == AF_INET6) SetFlag(link.sock, SRTO_IPV6ONLY, 0);
        if (srt_bind(link.sock, local.addresses[0].Get(), local.addresses[0].GetLength()) ==
            SRT_ERROR) {
          why = std::string("cannot bind the rendezvous port: ") + srt_getlasterror_str();
          CloseSocket(link);
          continue;
        }
      }
      // Writable signals the connect completed; ERR a refusal or timeout.
      const int events = SRT_EPOLL_OUT | SRT_EPOLL_ERR;
      if (srt_epoll_add_usock(eid, link.sock, &events) == SRT_ERROR ||
          srt_connect(link.sock, to.Get(), to.GetLength()) == SRT_ERROR) {
        why = std::string("connect: ") + srt_getlasterror_str();
        CloseSocket(link);
        continue;
      }
      // srt_connect returned at once on the non-blocking socket; OnSocketReady learns the outcome.
      link.phase = Link::kConnecting;
      return;
    }
    // why holds the last address's failure; it is empty when no address was left to try.
    Fail(link, SrtLinkStats::kSystem, 0, why.empty() ? "no address to connect to" : why.c_str(),
         TVK_EVENT_SRT_CONNECT_FAILED);
  }

  void OnSocketReady(Link& link, int events) {
    const SRT_SOCKSTATUS status = srt_getsockstate(link.sock);
    if (link.phase == Link::kConnecting) {
      if (status == SRTS_CONNECTED) {
        // Once connected only errors are watched, so a writable socket does not wake the worker on
        // every wait.
        const int errorOnly = SRT_EPOLL_ERR;
        srt_epoll_update_usock(eid, link.sock, &errorOnly);
        Connected(link, link.sock);
        return;
      }
      // Still connecting and no error: keep waiting.
      if ((events & SRT_EPOLL_ERR) == 0 && status == SRTS_CONNECTING) return;
      // Read before CloseSocket, while the socket still exists.
      const int reason = srt_getrejectreason(link.sock);
      CloseSocket(link);
      const SrtRejectReason judged = JudgeSrtRejectReason(reason);
      // Only a timeout, an unknown reason included, moves on to the next address; any other
      // refusal fails the attempt.
      if (judged.error == SrtLinkStats::kTimeout && link.nextAddress < link.addresses.count) {
        Connect(link);  // the next address of the name
        return;
      }
      // Timeouts report as connect failures, every other judged kind as a rejection.
      Fail(link, judged.error, reason, judged.text,
           judged.error == SrtLinkStats::kTimeout ? TVK_EVENT_SRT_CONNECT_FAILED
                                                  : TVK_EVENT_SRT_REJECTED);
      return;
    }
    if (link.phase == Link::kConnected && (events & SRT_EPOLL_ERR) != 0) {
      Lost(link);
    }
  }

  void OnAcceptReady(Link& link) {
    sockaddr_storage peer;
    int length = sizeof(peer);
    const SRTSOCKET accepted =
        srt_accept(link.listener, reinterpret_cast<sockaddr*>(&peer), &length);
    // A failed accept leaves the listener as it was.
    if (accepted == SRT_INVALID_SOCK) return;
    if (link.sock != SRT_INVALID_SOCK) {
      srt_close(accepted);  // two callers raced past the listen callback
      return;
    }
    link.sock = accepted;
    // From here OnListen refuses further callers until Lost clears it.
    link.busy = true;
    const int errorOnly = SRT_EPOLL_ERR;
    srt_epoll_add_usock(eid, accepted, &errorOnly);
    Connected(link, accepted);
  }

  void Connected(Link& link, SRTSOCKET s) {
    link.phase = Link::kConnected;
    link.backoff.Reset();
    link.current = SrtLinkStats();
    link.adviceSent = link.adviceRetransmitted = 0;
    link.advisor.Reset();
    // Starts from the configured latency and takes SRTO_PEERLATENCY when libsrt gives it; this is
    // the budget until the first reading adds the round trip.
    int latency = link.config.latencyMs;
    int size = sizeof(latency);
    srt_getsockflag(s, SRTO_PEERLATENCY, &latency, &size);
    link.budgetMs = static_cast<uint32_t>(latency);
    ++link.connectionsMade;
    {
      // The new number makes the writer's gate wait for a key frame before sending.
      std::lock_guard<std::mutex> guard(link.sendLock);
      link.sendSocket = s;
      link.connection = link.connectionsMade;
    }
    {
      std::lock_guard<std::mutex> guard(link.statsLock);
      link.snapshot.state = SrtLinkStats::kConnected;
      link.snapshot.connections = link.connectionsMade;
      link.snapshot.latencyMs = static_cast<unsigned>(latency);
    }
    const uint64_t now = NowMs();
    link.nextStatsMs = now;
    link.nextAdviceMs = now + kAdviceIntervalMs;
    pendingEvents.push_back(TVK_EVENT_SRT_CONNECTED);
  }

  void Lost(Link& link) {
    // A last reading before closing, so this connection's totals are complete when added to base.
    ReadStats(link, NowMs());
    AddToBase(link);
    {
      std::lock_guard<std::mutex> guard(link.sendLock);
      link.sendSocket = SRT_INVALID_SOCK;
      link.connection = 0;
    }
    CloseSocket(link);
    // Lets the listener accept a new caller.
    link.busy = false;
    link.advisor.Reset();
    pendingEvents.push_back(TVK_EVENT_SRT_DISCONNECTED);
    SetError(link, SrtLinkStats::kPeerLost, 0, "the connection was lost");
    // A listener link goes back to waiting for callers; only callers and rendezvous links retry
    // with backoff.
    if (link.listener != SRT_INVALID_SOCK) {
      link.phase = Link::kListening;
      SetState(link, SrtLinkStats::kListening);
      return;
    }
    ScheduleRetry(link);
  }

  // An attempt failed: say why, then wait for the next one or give up.
  void Fail(Link& link, int error, int reason, const char* text, TVK_EVENT event) {
    // Closes whatever socket the attempt left; nothing happens when Connect already closed it.
    CloseSocket(link);
    SetError(link, error, reason, text);
    pendingEvents.push_back(event);
    ScheduleRetry(link);
  }

  void ScheduleRetry(Link& link) {
    unsigned waitMs = 0;
    // No retry when reconnecting is off or the backoff gives no wait: the link stays kStopped for
    // the rest of this run.
    if (!link.config.bReconnect || !link.backoff.NextWait(&waitMs)) {
      link.phase = Link::kStopped;
      SetState(link, SrtLinkStats::kStopped);
      pendingEvents.push_back(TVK_EVENT_SRT_GAVE_UP);
      return;
    }
    link.phase = Link::kWaiting;
    // For example, a 1000 ms wait at NowMs 5000 starts the next attempt at the first Tick at or
    // after 6000.
    link.dueMs = NowMs() + waitMs;
    SetState(link, SrtLinkStats::kWaiting);
  }

  // ---- Figures ----

  void ReadStats(Link& link, uint64_t now) {
    // Scheduled before reading, so a failing srt_bstats still waits a full interval before the
    // next try.
    link.nextStatsMs = now + kStatsIntervalMs;
    SRT_TRACEBSTATS perf;
    // The last argument clears libsrt's per-interval counters; only the totals and the momentary
    // rates are used here.
    if (link.sock == SRT_INVALID_SOCK || srt_bstats(link.sock, &perf, 1) == SRT_ERROR) return;
    SrtLinkStats& c = link.current;
    // msRTT is in ms as a double: 23.4 gives 23400 us.
    c.rttUs = static_cast<unsigned>(perf.msRTT * 1000.0);
    c.sendBitsPerSecond = static_cast<uint64_t>(perf.mbpsSendRate * 1e6);
    c.bandwidthBitsPerSecond = static_cast<uint64_t>(perf.mbpsBandwidth * 1e6);
    c.sendBufferMs = perf.msSndBuf > 0 ? static_cast<unsigned>(perf.msSndBuf) : 0;
    if (perf.msSndTsbPdDelay > 0) c.latencyMs = static_cast<unsigned>(perf.msSndTsbPdDelay);
    c.packetsSent = static_cast<uint64_t>(perf.pktSentTotal);
    c.packetsLost = static_cast<uint64_t>(perf.pktSndLossTotal);
    c.packetsRetransmitted = static_cast<uint64_t>(perf.pktRetransTotal);
    c.packetsDropped = static_cast<uint64_t>(perf.pktSndDropTotal);
    // Latency plus round trip in whole ms: latency 120 and rttUs 23400 give a budget of 143.
    link.budgetMs =
        (c.latencyMs != 0 ? c.latencyMs : static_cast<unsigned>(link.config.latencyMs)) +
        c.rttUs / 1000;
    if (now >= link.nextAdviceMs) {
      link.nextAdviceMs = now + kAdviceIntervalMs;
      CSrtBitrateAdvisor::Sample sample;
      sample.bandwidthBitsPerSecond = c.bandwidthBitsPerSecond;
      sample.sendBitsPerSecond = c.sendBitsPerSecond;
      // libsrt's totals cover the whole connection, so the advisor gets the difference since the
      // last advice.
      sample.packetsSent = c.packetsSent - link.adviceSent;
      sample.packetsRetransmitted = c.packetsRetransmitted - link.adviceRetransmitted;
      sample.sendBufferMs = c.sendBufferMs;
      sample.budgetMs = link.budgetMs;
      // exchange reads and clears in one step, so a drop the writer marks in between is not lost.
      sample.framesDropped = link.droppedSinceAdvice.exchange(false);
      link.adviceSent = c.packetsSent;
      link.adviceRetransmitted = c.packetsRetransmitted;
      link.advisor.Update(sample);
    }
    // The snapshot is written in one locked block, so a reader never sees half a reading;
    // srt_bstats runs outside the lock.
    std::lock_guard<std::mutex> guard(link.statsLock);
    SrtLinkStats& s = link.snapshot;
    s.rttUs = c.rttUs;
    s.sendBitsPerSecond = c.sendBitsPerSecond;
    s.bandwidthBitsPerSecond = c.bandwidthBitsPerSecond;
    s.sendBufferMs = c.sendBufferMs;
    // A reading without a latency keeps the one set at connect.
    s.latencyMs = c.latencyMs != 0 ? c.latencyMs : s.latencyMs;
    s.recommendedBitsPerSecond = link.advisor.Recommended();
    // The closed connections' base plus this one's totals, so figures keep growing across
    // reconnects.
    s.packetsSent = link.base.packetsSent + c.packetsSent;
    s.packetsLost = link.base.packetsLost + c.packetsLost;
    s.packetsRetransmitted = link.base.packetsRetransmitted + c.packetsRetransmitted;
    s.packetsDropped = link.base.packetsDropped + c.packetsDropped;
  }

  // A connection ends: its totals join those of the earlier ones, and the
  // momentary figures go back to 0.
  void AddToBase(Link& link) {
    link.base.packetsSent += link.current.packetsSent;
    link.base.packetsLost += link.current.packetsLost;
    link.base.packetsRetransmitted += link.current.packetsRetransmitted;
    link.base.packetsDropped += link.current.packetsDropped;
    link.current = SrtLinkStats();
    std::lock_guard<std::mutex> guard(link.statsLock);
    SrtLinkStats& s = link.snapshot;
    // Only the momentary figures go to 0; totals, state and latency stay as the last reading left
    // them.
    s.rttUs = 0;
    s.sendBitsPerSecond = 0;
    s.bandwidthBitsPerSecond = 0;
    s.sendBufferMs = 0;
    s.recommendedBitsPerSecond = 0;
  }

  void SetState(Link& link, int state) {
    std::lock_guard<std::mutex> guard(link.statsLock);
    link.snapshot.state = state;
  }

  void SetError(Link& link, int error, int reason, const char* text) {
    std::lock_guard<std::mutex> guard(link.statsLock);
    link.snapshot.lastError = error;
    link.snapshot.lastRejectReason = reason;
    // %s copies the text and cuts it to the 128-byte field, always terminated.
    std::snprintf(link.snapshot.lastErrorText, sizeof(link.snapshot.lastErrorText), "%s", text);
  }
};

CSrtLinkSet::CSrtLinkSet() : m_pImpl(new Impl) {}

CSrtLinkSet::~CSrtLinkSet() {
  // Impl's destructor stops again; that second call finds no worker, no sockets and no epoll set.
  Stop();
}

bool CSrtLinkSet::IsAvailable() {
  return true;
}

bool CSrtLinkSet::Add(const SrtLinkConfig& config, std::string& why, int& systemError) {
  // Cleared first, so a failure with no libsrt error code reports 0.
  systemError = 0;
  if (!m_pImpl->Startup(why, systemError)) return false;
  std::unique_ptr<Impl::Link> link(new Impl::Link);
  link->config = config;
  // Seeded from the link's own address, so each link gets its own retry timing.
  link->backoff = CReconnectBackoff(config.reconnect, BackoffSeed(link.get()));
  // Listener links bind now, so a taken port fails Add; other links connect only once Start runs
  // the worker.
  if (config.mode == SrtLinkConfig::kListener && !m_pImpl->Listen(*link, why, systemError)) {
    return false;
  }
  m_pImpl->links.push_back(std::move(link));
  return true;
}

bool CSrtLinkSet::Start(EventCallback callback, void* user, std::string& why) {
  // With no links there is nothing to run; when already running, a second Start changes nothing,
  // the callback included.
  if (m_pImpl->links.empty() || m_pImpl->worker.joinable()) return true;
  m_pImpl->callback = callback;
  m_pImpl->user = user;
  // Cleared so that a Start after a Stop runs the worker again.
  m_pImpl->stop = false;
  try {
    m_pImpl->worker = std::thread([this] { m_pImpl->Run(); });
  } catch (...) {
    why = "no thread for the SRT connections";
    return false;
  }
  return true;
}

void CSrtLinkSet::Stop() {
  m_pImpl->Stop();
}

size_t CSrtLinkSet::Count() const {
  return m_pImpl->links.size();
}

void CSrtLinkSet::SendFrame(size_t index, const unsigned char* packets, size_t count, bool video,
                            bool keyFrame) {
  // An unknown index or an empty frame is ignored and counted nowhere.
  if (index >= m_pImpl->links.size() || count == 0) return;
  Impl::Link& link = *m_pImpl->links[index];
  SRTSOCKET s;
  uint32_t connection;
  {
    std::lock_guard<std::mutex> guard(link.sendLock);
    s = link.sendSocket;
    connection = link.connection;
  }
  int bufferMs = 0;
  if (connection != 0) {
    // Read as the buffered media time in ms; a negative result is taken as 0.
    bufferMs = srt_getsndbuffer(s, nullptr, nullptr);
    if (bufferMs < 0) bufferMs = 0;
  }
  // With payload 1316, 1316 / 188 = 7 packets per message.
  const size_t perMessage = static_cast<size_t>(link.config.payloadSize / SrtLinkConfig::kTsPacket);
  // Rounded up: 20 packets at 7 per message make 3 messages, the last holding 6.
  const uint64_t messages = (count + perMessage - 1) / perMessage;
  const CSrtFrameGate::Decision decision = link.gate.Decide(
      video, keyFrame, connection, static_cast<uint32_t>(bufferMs), link.budgetMs.load());
  // A dropped frame counts all its messages as refused; only latency drops mark congestion for the
  // advisor, not waits for a start or a key.
  if (decision != CSrtFrameGate::SEND) {
    link.messagesRefused += messages;
    ++link.framesDropped;
    if (decision == CSrtFrameGate::DROP_LATENCY) link.droppedSinceAdvice = true;
    return;
  }
  uint64_t sent = 0;
  for (size_t at = 0; at < count; at += perMessage) {
    const size_t n = count - at < perMessage ? count - at : perMessage;
    const char* data = reinterpret_cast<const char*>(packets + at * SrtLinkConfig::kTsPacket);
    // The first refused message ends the frame: the rest is not sent, and the gate makes later
    // video wait for a key frame.
    if (srt_sendmsg2(s, data, static_cast<int>(n * SrtLinkConfig::kTsPacket), nullptr) ==
        SRT_ERROR) {
      link.gate.Broken(video);
      ++link.framesDropped;
      link.droppedSinceAdvice = true;
      break;
    }
    ++sent;
  }
  link.messagesSent += sent;
  // Unsent messages count as refused: 3 messages with the second refused give 1 sent and 2
  // refused.
  link.messagesRefused += messages - sent;
}

bool CSrtLinkSet::GetStats(size_t index, SrtLinkStats& stats) const {
  if (index >= m_pImpl->links.size()) return false;
  const Impl::Link& link = *m_pImpl->links[index];
  {
    // The snapshot comes under statsLock, the writer's counters from their atomics, so the two
    // parts may be from slightly different moments.
    std::lock_guard<std::mutex> guard(link.statsLock);
    stats = link.snapshot;
  }
  stats.messagesSent = link.messagesSent.load();
  stats.messagesRefused = link.messagesRefused.load();
  stats.framesDropped = link.framesDropped.load();
  return true;
}

// Fails the build when libsrt's reject codes differ from the constants JudgeSrtRejectReason
// compares against.
static_assert(SRT_REJ_UNKNOWN == kSrtRejUnknown && SRT_REJ_SYSTEM == kSrtRejSystem &&
                  SRT_REJ_BACKLOG == kSrtRejBacklog && SRT_REJ_CLOSE == kSrtRejClose &&
                  SRT_REJ_BADSECRET == kSrtRejBadSecret && SRT_REJ_UNSECURE == kSrtRejUnsecure &&
                  SRT_REJ_TIMEOUT == kSrtRejTimeout && SRT_REJC_PREDEFINED == kSrtRejPeerFirst,
              "libsrt's reject codes as the judgement reads them");
