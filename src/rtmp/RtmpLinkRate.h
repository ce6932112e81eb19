// What a link can carry, from a count of the bytes it carried (the system's
// count of acknowledged bytes) sampled by the link timer. What a link
// delivered is not what it can carry: while the sender has little to give
// (video dropped, only audio left) the count shows the audio's rate, and a
// frame judged by that rate would never be sent again. So a sample counts
// down only when bytes were waiting behind the link at both of its ends (it
// was the link, not the sender, that set the pace); a sample taken while the
// sender had nothing waiting may only raise the figure. The busy spans are
// kept however far apart they came. No clock of its own:
// every sample carries its time.
#ifndef TVK_RTMP_RTMPLINKRATE_H
#define TVK_RTMP_RTMPLINKRATE_H

#include <cstdint>

class CRtmpLinkRate {
 public:
  // Five samples at the link timer's 250 ms span a second; a rate needs at
  // least half of one.
  static constexpr unsigned kSamples = 5;
  static constexpr uint64_t kMinSpanMs = 500;
  // The capacity is what the last this many spans with bytes waiting at
  // both ends carried (two seconds of a busy link).
  static constexpr unsigned kBusySpans = 8;

  // The count at nowMs (never smaller than an earlier one on the same
  // connection), and whether bytes were waiting to enter the link then.
  void Sample(uint64_t nowMs, uint64_t bytes, bool waiting);
  void Reset();

  // A rate has been measured over a whole span (0 is then a stalled link).
  bool Known() const { return m_bKnown; }
  // Bytes a second the link can carry by what it has shown lately; 0 while
  // unknown or stalled.
  uint64_t Capacity() const { return m_nCapacity; }
  // The best capacity this connection has shown.
  uint64_t Best() const { return m_nBest; }
  // Bytes a second carried over the last second, whatever the sender gave.
  uint64_t Delivered() const { return m_nDelivered; }
  // The oldest sample held (before a rate is known: the first one); false
  // when there is none.
  bool Oldest(uint64_t* ms, uint64_t* bytes) const;

 private:
  struct Point {
    uint64_t ms;
    uint64_t bytes;
    bool waiting;
  };
  const Point& At(unsigned age) const;  // 0: the newest

  Point m_points[kSamples] = {};
  unsigned m_nNext = 0;  // the slot of the next sample
  unsigned m_nHeld = 0;
  Point m_busy[kBusySpans] = {};  // each span's length (ms) and bytes carried
  unsigned m_nBusyNext = 0;
  unsigned m_nBusyHeld = 0;
  bool m_bKnown = false;
  uint64_t m_nCapacity = 0;
  uint64_t m_nBest = 0;
  uint64_t m_nDelivered = 0;
};

#endif  // TVK_RTMP_RTMPLINKRATE_H
