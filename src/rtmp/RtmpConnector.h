// Making the RTMP client's connections: each attempt has one time limit from
// the lookup to "publish start", tries the addresses of its lookup in turn
// (each with a share of the time left while others wait behind it), and a
// lost or failed connection is followed by a reconnect wait that runs as a
// timer, ended early by the host switching reconnection on or off. It owns
// no socket, thread or clock: the client asks it and carries out the answers.
// On the client's worker unless said otherwise.
#ifndef TVK_RTMP_RTMPCONNECTOR_H
#define TVK_RTMP_RTMPCONNECTOR_H

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "common/ReconnectBackoff.h"
#include "common/SocketAddress.h"
#include "net/AddressResolver.h"

class CRtmpConnector {
 public:
  typedef uint64_t (*ClockMs)();  // monotonic milliseconds

  // seed spreads the reconnect waits of clients apart.
  CRtmpConnector(ClockMs clock, uint32_t seed);
  CRtmpConnector(const CRtmpConnector&) = delete;
  CRtmpConnector& operator=(const CRtmpConnector&) = delete;

  // At creation: the attempt's time limit and how reconnect waits grow (the
  // policy's first wait is the host's reconnect wait at the time of each).
  void Configure(unsigned connectTimeoutMs, const ReconnectPolicy& policy);
  unsigned ConnectTimeoutMs() const { return m_nConnectTimeoutMs; }
  // The target: a host name looked up anew for every attempt, or the
  // addresses it stands for already (byName false).
  void SetTarget(bool byName, const CAddressResolver::Result& addresses);
  bool ResolvesByName() const { return m_bResolveByName; }

  // One attempt.
  // Numbers a new attempt and starts its time limit; it is under way.
  unsigned StartAttempt();
  unsigned Attempt() const { return m_nAttempt; }
  // Under way: being made or up (any thread).
  bool IsActive() const { return m_bActive; }
  void SetActive(bool active) { m_bActive = active; }
  // Time to the attempt's limit; 0 once it has passed.
  unsigned TimeLeftMs() const;
  bool IsLookingUp() const { return m_bLookingUp; }
  void SetLookingUp(bool lookingUp) { m_bLookingUp = lookingUp; }
  // The lookup's addresses, tried from the first.
  void TakeAddresses(const CAddressResolver::Result& addresses);
  void RestartAddresses() { m_nNextAddress = 0; }
  // The next address to try; false once every one has been tried.
  bool NextAddress(CSocketAddress* address);
  // The address just taken gets its share of the time left when others
  // wait behind it (true, *shareMs); false for the last one, which has the
  // attempt's limit alone.
  bool TakeShare(unsigned* shareMs);
  unsigned ShareMs() const { return m_nShareMs; }
  // The address tried last as text ("?" before the first); the lookup's
  // host while it runs.
  void DescribeTarget(const char* host, bool lookup, char* out, size_t size) const;

  // Reconnect waits.
  // The wait before the next reconnect, which starts now (Waiting is true);
  // false once the limit of failed attempts is used (Stopped is true).
  bool BeginWait(unsigned firstWaitMs, unsigned* waitMs);
  // The wait is over: by its timer, the host or the end of reconnecting.
  void EndWait() { m_bWaiting = false; }
  bool IsWaiting() const { return m_bWaiting; }  // any thread
  // The host set the reconnect wait (any thread): it ends the current wait,
  // or the next one at once when none runs, as a one-off signal.
  void Wake() { m_bWakePending = true; }
  // True once per Wake.
  bool TakeWake() { return m_bWakePending.exchange(false); }
  void CountReconnect() { ++m_nReconnects; }
  unsigned Reconnects() const { return m_nReconnects; }  // any thread
  bool IsStopped() const { return m_bStopped; }           // any thread
  unsigned MaxAttempts() const { return m_policy.maxAttempts; }
  // A connection published: the next loss waits from the first wait again.
  void Published() { m_backoff.Reset(); }

 private:
  ClockMs m_clock;
  unsigned m_nConnectTimeoutMs;
  ReconnectPolicy m_policy;  // set at creation; firstWaitMs comes with each wait
  CReconnectBackoff m_backoff;
  bool m_bResolveByName;
  CAddressResolver::Result m_addresses;  // of this attempt
  int m_nNextAddress;                    // next to try in m_addresses
  unsigned m_nShareMs;                   // the current address's share of the limit
  std::atomic<unsigned> m_nAttempt;      // numbers the attempts (the limit's timer carries it)
  std::atomic<uint64_t> m_nDeadline;     // clock ms when the attempt's limit runs out
  std::atomic<bool> m_bLookingUp;        // the attempt waits for its lookup
  std::atomic<bool> m_bActive;
  std::atomic<bool> m_bWaiting;
  std::atomic<bool> m_bWakePending;
  std::atomic<unsigned> m_nReconnects;  // reconnection attempts started
  std::atomic<bool> m_bStopped;         // gave up after the last attempt allowed
};

#endif  // TVK_RTMP_RTMPCONNECTOR_H
