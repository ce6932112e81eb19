// Message timestamps from the host's own clock: each frame's 90 kHz decoding
// time (DTS) becomes the message timestamp, in milliseconds from the first
// frame of the client (video and audio on that one clock), and its
// presentation time (PTS) the composition time, PTS - DTS in milliseconds.
// Frames whose DTS runs backwards or jumps ahead further than a bound, per
// kind, are refused; nothing is reordered.
#ifndef TVK_RTMP_RTMPHOSTCLOCK_H
#define TVK_RTMP_RTMPHOSTCLOCK_H

#include <cstdint>

class CRtmpHostClock {
 public:
  enum Kind { KIND_VIDEO = 0, KIND_AUDIO = 1 };
  enum Result {
    STAMP_OK,
    STAMP_BEFORE_ORIGIN,  // earlier than the first frame sent: left out, as before the first video frame
    STAMP_BACKWARDS,      // DTS below the previous one of its kind
    STAMP_JUMP,           // DTS ahead of the previous one by more than the bound, or an absurd PTS
  };
  struct Stamp {
    uint32_t timestampMs;   // from the origin
    int32_t compositionMs;  // PTS - DTS, within signed 24 bits
  };

  static constexpr uint32_t kDefaultMaxJumpMs = 10000;

  explicit CRtmpHostClock(uint32_t maxJumpMs = kDefaultMaxJumpMs);

  // 0 restores the default.
  void SetMaxJump(uint32_t maxJumpMs);
  // Stamps one frame; on anything but STAMP_OK nothing changes.
  Result Take(Kind kind, int64_t pts90k, int64_t dts90k, Stamp* stamp);

 private:
  int64_t m_nMaxJump90k;
  bool m_bOrigin;
  int64_t m_nOrigin;  // 90 kHz DTS of the first frame stamped
  bool m_bLast[2];
  int64_t m_nLast[2];
};

#endif  // TVK_RTMP_RTMPHOSTCLOCK_H
