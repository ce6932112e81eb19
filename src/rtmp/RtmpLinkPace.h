// The pace of a congested RTMP connection under a latency bound. A window's
// worth of packets sent at once overflows a slow link's short router queue,
// and the loss recovery that follows stalls the connection for longer than
// any queue figure foresees; paced a little above what the link can carry,
// the packets arrive about as fast as they leave. Fed once a link tick with
// the link's figures; answers the pace to set. No clock or socket of its own.
#ifndef TVK_RTMP_RTMPLINKPACE_H
#define TVK_RTMP_RTMPLINKPACE_H

#include <cstdint>

class CRtmpLinkPace {
 public:
  // The pace is this fraction above the link's recent peak capacity, which
  // fades by kFadeDivisor a tick (to 81 % in a second).
  static constexpr uint64_t kHeadroomDivisor = 8;
  static constexpr uint64_t kFadeDivisor = 20;
  // A paced connection with nothing waiting rises by this fraction a tick
  // (2.4 times in a second): the pace holds nothing back, and the link may
  // have more room than it was last shown to have.
  static constexpr uint64_t kRiseDivisor = 4;
  static constexpr unsigned kQuietTicks = 4;  // a second with room: unpaced

  struct Tick {
    uint64_t capacity;  // bytes a second the link can carry; 0: unknown
    uint32_t queueMs;   // the queue's time
    uint32_t boundMs;   // the latency bound; 0: none (never paced)
    bool dropping;      // frames were dropped since the last tick
    bool waiting;       // bytes wait in our own queue
  };

  // One tick; true when the pace should change to *pace (0: the system's
  // own), which the caller reports with Applied once it is set.
  bool Update(const Tick& tick, uint64_t* pace);
  void Applied(uint64_t pace) { m_nPace = pace; }
  // The pace set now (0: none), and the recent peak of the link's capacity
  // under congestion.
  uint64_t Pace() const { return m_nPace; }
  uint64_t Peak() const { return m_nPeak; }
  void Reset();

 private:
  bool Propose(uint64_t pace, uint64_t* out) const;

  uint64_t m_nPace = 0;
  uint64_t m_nPeak = 0;
  uint64_t m_nProbe = 0;  // the rising figure while nothing waits; 0: none
  unsigned m_nQuiet = 0;
};

#endif  // TVK_RTMP_RTMPLINKPACE_H
