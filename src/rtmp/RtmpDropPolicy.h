// Which video frames a congested connection sends. A P-frame whose reference
// was lost decodes to garbage until the next key frame, so once a video frame
// is lost every later one waits for that key frame; audio never waits. With a
// latency bound, frames beyond it are dropped: non-key frames first (and with
// them the rest of their group of pictures), then whole groups from their key
// frame on while the queue stays above the bound. A queue over its memory
// bound drops the same way.
#ifndef TVK_RTMP_RTMPDROPPOLICY_H
#define TVK_RTMP_RTMPDROPPOLICY_H

#include <cstdint>

class CRtmpDropPolicy {
 public:
  enum Reason {
    SEND = 0,
    DROP_AWAITING_KEY = 1,  // an earlier video frame was lost
    DROP_LATENCY = 2,       // the queue holds more media than the bound
    DROP_MEMORY = 3,        // the queue's bytes would pass their bound
  };

  // Decides for one video frame, given the media time already queued and the
  // bound (0: none), and whether the frame would take the queue past its
  // bytes. A drop makes every later non-key frame wait.
  Reason DecideVideo(bool keyFrame, uint32_t queueMs, uint32_t maxLatencyMs,
                     bool overMemory = false);
  // A video frame decided SEND could not be queued after all (table full, the
  // connection gone): what follows must wait for a key frame.
  void VideoLost() { m_bAwaitingKey = true; }
  bool IsAwaitingKey() const { return m_bAwaitingKey; }

 private:
  bool m_bAwaitingKey = false;
};

#endif  // TVK_RTMP_RTMPDROPPOLICY_H
