// Watching the RTMP client's TCP link: the system's figures (round trip,
// what is unacknowledged, what was delivered) into the statistics, the limit
// of what the system may hold unsent, pacing under the latency bound, the
// bitrate advice and the dead-path watchdog. It owns no socket and reads no
// clock: the connection's figures come through IRtmpTcpLink, the time with
// each call. On the client's worker; the figures read by the host's thread
// are atomic.
#ifndef TVK_RTMP_RTMPLINKMONITOR_H
#define TVK_RTMP_RTMPLINKMONITOR_H

#include <atomic>
#include <cstdint>

#include "rtmp/RtmpBitrateAdvisor.h"
#include "rtmp/RtmpLinkPace.h"
#include "rtmp/RtmpLinkWatchdog.h"
#include "rtmp/RtmpStats.h"

// The system's view of the current TCP connection.
class IRtmpTcpLink {
 public:
  virtual uint32_t RoundTripUs() = 0;  // 0 when unknown
  virtual bool UnackedBytes(unsigned* bytes) = 0;
  virtual bool AckedBytes(uint64_t* bytes) = 0;  // since the connection began
  virtual void LimitUnsent(unsigned bytes) = 0;  // 0: the system's own limit
  virtual bool LimitRate(uint64_t bytesPerSecond) = 0;
  // The system gives up on a peer that stops acknowledging after this long.
  virtual void GiveUpAfter(uint32_t ms) = 0;

 protected:
  ~IRtmpTcpLink() = default;
};

class CRtmpLinkMonitor {
 public:
  // Period of Tick while publishing; until the link's rate is known,
  // YoungTick's too.
  static constexpr unsigned kTickMs = 250;
  static constexpr unsigned kYoungTickMs = 25;

  explicit CRtmpLinkMonitor(CRtmpStats* stats);
  CRtmpLinkMonitor(const CRtmpLinkMonitor&) = delete;
  CRtmpLinkMonitor& operator=(const CRtmpLinkMonitor&) = delete;

  // At creation. deadPathTimeoutMs 0: the watchdog's default; negative: none.
  void Configure(uint64_t videoBitsPerSecond, uint64_t minVideoBitsPerSecond, bool bitrateEvents,
                 int deadPathTimeoutMs);

  // TCP (and TLS) connected: the first round trip, the system's own limit.
  void Connected(IRtmpTcpLink* link, uint64_t nowMs);
  // "Publish start": a new link's rate is learnt anew, and the path watched.
  void PublishStarted(IRtmpTcpLink* link, uint64_t nowMs);
  // The socket wrote a buffer.
  void Written(IRtmpTcpLink* link, uint64_t nowMs);
  // Every kTickMs while publishing: the figures, the unsent limit, the pace;
  // every fourth also the advice. True when the advice moved enough for an
  // event the host asked for.
  bool Tick(IRtmpTcpLink* link, uint64_t nowMs, uint32_t boundMs);
  // Every kYoungTickMs until the link's rate is known; false once it is
  // (the timer stops).
  bool YoungTick(IRtmpTcpLink* link, uint64_t nowMs);
  // Nothing acknowledged for the watchdog's time with bytes waiting.
  bool PathDead(IRtmpTcpLink* link, uint64_t nowMs);

  uint32_t RoundTripUs() const { return m_nRttUs; }               // any thread
  uint64_t RecommendedBitsPerSecond() const { return m_nRecommended; }  // any thread
  // 0: the path is not watched.
  uint32_t DeadPathTimeoutMs() const { return m_nDeadPathTimeoutMs; }
  const CRtmpLinkWatchdog& Watchdog() const { return m_watchdog; }

 private:
  void SampleRoundTrip(IRtmpTcpLink* link, uint64_t nowMs, bool force);
  // What the server has not acknowledged, into the queue's figures.
  void SampleUnacked(IRtmpTcpLink* link, uint64_t nowMs);
  void LimitUnsent(IRtmpTcpLink* link, uint64_t rate);
  // With a latency bound: paces a congested connection near what the link
  // delivers, and lets it go once the queue has room again.
  void Pace(IRtmpTcpLink* link, uint64_t nowMs, uint64_t capacity, uint32_t boundMs);
  bool Advise(uint64_t nowMs, uint64_t delivered, uint64_t allBits, uint64_t audioBits,
              uint32_t boundMs);

  CRtmpStats* m_pStats;
  std::atomic<uint32_t> m_nRttUs;
  uint64_t m_nRttSampledMs;
  uint64_t m_nUnackedSampledMs;
  unsigned m_nUnsentLimit;    // the system's unsent limit on this connection
  unsigned m_nTicks;          // of this connection
  uint64_t m_nDroppedAtTick;  // frames dropped by the last advice
  uint64_t m_nDroppedAtPace;  // frames dropped by the last pacing check
  CRtmpLinkPace m_pace;       // the connection's pace under the bound
  bool m_bYoung;              // publishing, the link's rate not known yet
  CRtmpBitrateAdvisor m_advisor;
  std::atomic<uint64_t> m_nRecommended;
  uint64_t m_nAnnounced;          // the figure last raised as an event
  bool m_bBitrateEvents;          // set at creation
  uint32_t m_nDeadPathTimeoutMs;  // set at creation; 0: not watched
  CRtmpLinkWatchdog m_watchdog;
};

#endif  // TVK_RTMP_RTMPLINKMONITOR_H
