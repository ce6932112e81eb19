// The bitrate an SRT destination's link carries, from libsrt's own figures,
// for a host whose encoder can follow it. Fed once a second while connected:
// - the usable rate is libsrt's estimate of the link's capacity, less a
//   quarter kept for retransmissions, SRT's headers and bursts of key frames,
//   less the share the last second spent on retransmissions (at most half);
// - while the link is congested (whole frames were dropped, or the send
//   buffer holds more than half the latency budget) the rate the link actually
//   sent caps it, less the same quarter;
// - a lower value is taken at once, a higher one at most 10 % (and at least
//   64 kbit/s) per second, so one noisy estimate does not make the encoder
//   swing.
// The figure is for the whole transport stream: video, audio and TS overhead.
#ifndef TVK_SRT_SRTBITRATEADVISOR_H
#define TVK_SRT_SRTBITRATEADVISOR_H

#include <cstdint>

class CSrtBitrateAdvisor {
 public:
  struct Sample {
    uint64_t bandwidthBitsPerSecond;  // libsrt's capacity estimate; 0: none yet
    uint64_t sendBitsPerSecond;       // what libsrt sent over the second
    uint64_t packetsSent;             // in the second, retransmissions included
    uint64_t packetsRetransmitted;    // in the second
    uint32_t sendBufferMs;
    uint32_t budgetMs;   // the latency budget of the frame gate
    bool framesDropped;  // whole frames dropped in the second
  };

  static constexpr uint64_t kMinStepBitsPerSecond = 64000;

  // Takes one second's figures; returns the recommendation (0: none yet).
  uint64_t Update(const Sample& sample);
  uint64_t Recommended() const { return m_nRecommended; }
  // The connection is gone: the next one starts without a figure.
  void Reset() { m_nRecommended = 0; }

 private:
  uint64_t m_nRecommended = 0;
};

#endif  // TVK_SRT_SRTBITRATEADVISOR_H
