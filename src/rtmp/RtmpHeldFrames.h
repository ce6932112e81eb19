// Frames the host writes while the client moves to another connection at the
// server's request: copied, in writing order, and handed out again once the
// new connection publishes. Bounded in frames and bytes; a video frame that
// does not fit makes every later one wait for a key frame (a frame whose
// reference is missing would decode to garbage), audio is refused only while
// full.
#ifndef TVK_RTMP_RTMPHELDFRAMES_H
#define TVK_RTMP_RTMPHELDFRAMES_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "tavik.h"

class CRtmpHeldFrames {
 public:
  static constexpr size_t kMaxFrames = 2048;
  static constexpr size_t kMaxBytes = 32u << 20;

  struct Frame {
    bool video;
    bool key;  // as the client judged it when it was held
    TVK_FRAME_INFO info;
    std::vector<uint8_t> bytes;
  };
  enum Result { HELD, DROPPED };

  // awaitKey: video is taken only from a key frame on (a switch that did
  // not begin at one).
  void Start(bool awaitKey);
  // Copies the frame; DROPPED when it does not fit, or when it is video
  // waiting for a key frame.
  Result Hold(bool video, bool key, const uint8_t* data, size_t length, const TVK_FRAME_INFO& info);
  // The oldest frame; false when none is left.
  bool Take(Frame* frame);
  // Drops everything left.
  void Clear();
  bool Empty() const { return m_frames.empty(); }
  size_t Bytes() const { return m_bytes; }

 private:
  std::deque<Frame> m_frames;
  size_t m_bytes = 0;
  bool m_bAwaitKey = false;
};

#endif  // TVK_RTMP_RTMPHELDFRAMES_H
