// When each packet may leave so a frame goes out at the target rate rather
// than as one burst: a leaky bucket with a small allowance that goes at once.
// The clock is passed in; nothing here waits.
#ifndef TVK_WEBRTC_RTPPACER_H
#define TVK_WEBRTC_RTPPACER_H

#include <cstddef>
#include <cstdint>

class CRtpPacer {
 public:
  // bitsPerSecond > 0; burstBytes may leave back to back after a quiet spell.
  CRtpPacer(uint64_t bitsPerSecond, size_t burstBytes);

  // A new rate for the packets scheduled from now on.
  void SetRate(uint64_t bitsPerSecond);

  // The time (same clock as nowUs) a packet of bytes handed over at nowUs may
  // be sent, behind every packet scheduled before it.
  int64_t Schedule(size_t bytes, int64_t nowUs);

  // Schedules a frame's packets in order: due[i] for sizes[i].
  void ScheduleFrame(const size_t* sizes, size_t count, int64_t nowUs, int64_t* due);

 private:
  uint64_t m_bitsPerSecond;
  size_t m_burstBytes;
  int64_t m_nextFreeNs = INT64_MIN / 2;  // when the link is next idle, in nanoseconds
};

#endif  // TVK_WEBRTC_RTPPACER_H
