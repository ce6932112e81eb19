// Notices a dead path (no answer, no reset: a router or NAT that lost the
// flow, a network that went away), which the system itself gives up on only
// after many minutes. While bytes wait to reach the server and it
// acknowledges none of them for the time limit, the connection is dead.
// Fed by the link timer with the system's counts where it gives them; where
// it does not (wine), the bytes the socket takes stand in: they stop once
// its buffer is full and the peer takes nothing. No socket, no clock.
#ifndef TVK_RTMP_RTMPLINKWATCHDOG_H
#define TVK_RTMP_RTMPLINKWATCHDOG_H

#include <cstdint>

class CRtmpLinkWatchdog {
 public:
  // The limit when the host gives none.
  static constexpr uint32_t kDefaultTimeoutMs = 15000;

  struct Sample {
    bool ackedKnown = false;  // the system's count of bytes the peer acknowledged
    uint64_t acked = 0;
    bool unackedKnown = false;  // bytes written that the peer has not acknowledged
    uint64_t unacked = 0;
    uint64_t written = 0;    // bytes the socket has taken, a running count
    uint64_t unwritten = 0;  // bytes in the client's own queue
  };

  // A connection begins publishing; timeoutMs 0 watches nothing.
  void Start(uint32_t timeoutMs, uint64_t nowMs);
  // True once bytes have waited with no progress for the limit.
  bool Feed(const Sample& sample, uint64_t nowMs);
  // Bytes waiting at the last sample (for the reason's text).
  uint64_t WaitingBytes() const { return m_waiting; }
  uint32_t TimeoutMs() const { return m_timeoutMs; }

 private:
  uint32_t m_timeoutMs = 0;
  bool m_bHaveLast = false;
  uint64_t m_lastAcked = 0;
  uint64_t m_lastWritten = 0;
  uint64_t m_stallSinceMs = 0;  // since when bytes waited without progress
  uint64_t m_waiting = 0;
};

#endif  // TVK_RTMP_RTMPLINKWATCHDOG_H
