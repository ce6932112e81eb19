// The video bitrate an RTMP connection carries, for a host whose encoder can
// follow it. TCP gives no capacity estimate, so the rule reads the queue: fed
// once a second while publishing,
// - congested (frames were dropped in the second, or the queue, kernel bytes
//   included, holds more than half the reference) it aims at three quarters
//   of what the connection actually carried, less the audio: the quarter left
//   over drains the queue within a few seconds, and the rate the link carried
//   under congestion is its capacity (higher as well as lower than before:
//   a link that keeps dropping frames still shows what it carries);
// - with room (the queue below a quarter of the reference) it aims at the
//   host's configured bitrate;
// - in between it holds, so that the figure does not sway with every frame;
// - the reference is the latency bound, or 1,000 ms without one (a queue of
//   half a second is already felt by viewers);
// - a lower aim is taken at once, a higher one in steps (TvkStepBitrate) so
//   that it probes up slowly; the result stays between the host's floor and
//   its configured bitrate.
#ifndef TVK_RTMP_RTMPBITRATEADVISOR_H
#define TVK_RTMP_RTMPBITRATEADVISOR_H

#include <cstdint>

class CRtmpBitrateAdvisor {
 public:
  static constexpr uint32_t kDefaultReferenceMs = 1000;

  struct Sample {
    uint64_t sendBitsPerSecond;   // written over the last second, everything
    uint64_t audioBitsPerSecond;  // the audio part of it
    uint32_t queueMs;             // media time queued, kernel bytes included
    uint32_t boundMs;             // the latency bound; 0: none
    bool framesDropped;           // frames dropped in the second
  };

  // ceiling: the encoder's configured bitrate (0: no recommendation);
  // floor: 0 for a tenth of the ceiling.
  void Configure(uint64_t ceiling, uint64_t floor);
  // One second's figures; returns the recommendation.
  uint64_t Update(const Sample& sample);
  uint64_t Recommended() const { return m_nRecommended; }

 private:
  uint64_t m_nCeiling = 0;
  uint64_t m_nFloor = 0;
  uint64_t m_nRecommended = 0;
};

#endif  // TVK_RTMP_RTMPBITRATEADVISOR_H
