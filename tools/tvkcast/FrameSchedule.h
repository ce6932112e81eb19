// The order and times in which the video and audio frames of the inputs go out.
#ifndef TVKCAST_FRAMESCHEDULE_H
#define TVKCAST_FRAMESCHEDULE_H

#include <cstddef>
#include <cstdint>

namespace tvkcast {

struct ScheduledFrame {
  bool video = false;
  size_t index = 0;     // frame of its input file
  int64_t time90k = 0;  // presentation time since the start, 90 kHz units
  uint64_t pass = 0;    // how many times the inputs were restarted before it
};

// Merges the video frames (fps) and the audio frames (samplesPerFrame at
// sampleRate) by time, video first on a tie. With loop the inputs restart after
// the last video frame, audio cut to the length of the video, without end.
class CFrameSchedule {
 public:
  // videoFrames and audioFrames may be kUnknownCount while the inputs are
  // still being split: the caller then tells the count (SetVideoFrames,
  // SetAudioFrames) as soon as it knows that no frame NextVideoIndex() or
  // NextAudioIndex() exists, before the next call of Next.
  static const size_t kUnknownCount = static_cast<size_t>(-1);

  CFrameSchedule(size_t videoFrames, double fps, size_t audioFrames, int samplesPerFrame,
                 int sampleRate, bool loop);

  // The next frame, or false when every frame has been handed out.
  bool Next(ScheduledFrame& frame);

  // The video frame (of its file) that the schedule hands out next.
  size_t NextVideoIndex() const { return m_videoIndex; }
  void SetVideoFrames(size_t videoFrames);
  // The audio frame (of its file) that the schedule hands out next.
  size_t NextAudioIndex() const { return m_audioIndex; }
  void SetAudioFrames(size_t audioFrames);

  int64_t PassLength90k() const { return m_passLength; }

 private:
  int64_t VideoTime(size_t index) const;
  int64_t AudioTime(size_t index) const;
  bool AudioAvailable() const;

  size_t m_videoFrames;
  double m_fps;
  size_t m_audioFrames;
  int m_samplesPerFrame;
  int m_sampleRate;
  bool m_loop;
  int64_t m_passLength;
  uint64_t m_pass = 0;
  size_t m_videoIndex = 0;
  size_t m_audioIndex = 0;
};

}  // namespace tvkcast

#endif  // TVKCAST_FRAMESCHEDULE_H
