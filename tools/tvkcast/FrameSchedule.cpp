/*
 * Merges video and audio frames into one order by 90 kHz presentation time. Next compares the time
 * of the next video frame with that of the next audio frame and advances the earlier one, video
 * first on a tie. When looping, it starts a new pass with both indices reset and every time offset
 * by the pass length.
 */
#include "FrameSchedule.h"

#include <cmath>

namespace tvkcast {

// An fps of zero or less becomes 30, and audio is dropped unless both sample values are positive.
// A loop needs video frames, and an unknown count gives an endless pass until SetVideoFrames.
CFrameSchedule::CFrameSchedule(size_t videoFrames, double fps, size_t audioFrames,
                               int samplesPerFrame, int sampleRate, bool loop)
    : m_videoFrames(videoFrames),
      m_fps(fps > 0 ? fps : 30.0),
      m_audioFrames((samplesPerFrame > 0 && sampleRate > 0) ? audioFrames : 0),
      m_samplesPerFrame(samplesPerFrame),
      m_sampleRate(sampleRate),
      m_loop(loop && videoFrames > 0),
      m_passLength(videoFrames == kUnknownCount ? INT64_MAX : VideoTime(videoFrames)) {}

void CFrameSchedule::SetVideoFrames(size_t videoFrames) {
  m_videoFrames = videoFrames;
  m_loop = m_loop && videoFrames > 0;
  m_passLength = VideoTime(videoFrames);
}

void CFrameSchedule::SetAudioFrames(size_t audioFrames) {
  if (m_samplesPerFrame > 0 && m_sampleRate > 0) m_audioFrames = audioFrames;
}

int64_t CFrameSchedule::VideoTime(size_t index) const {
  // At 30 fps, index 3 gives 9000; rounding keeps the times of rates like 29.97 from drifting.
  return std::llround(static_cast<double>(index) * 90000.0 / m_fps);
}

int64_t CFrameSchedule::AudioTime(size_t index) const {
  // At 1024 samples and 48000 Hz, index 1 gives 1920. Integer division truncates toward zero.
  return static_cast<int64_t>(index) * m_samplesPerFrame * 90000 / m_sampleRate;
}

// In a loop only the audio that fits in one pass of the video is played.
bool CFrameSchedule::AudioAvailable() const {
  if (m_audioIndex >= m_audioFrames) return false;
  // When looping, an audio frame that starts at or after the pass length is skipped.
  return !m_loop || AudioTime(m_audioIndex) < m_passLength;
}

bool CFrameSchedule::Next(ScheduledFrame& frame) {
  bool videoLeft = m_videoIndex < m_videoFrames;
  bool audioLeft = AudioAvailable();
  if (!videoLeft && !audioLeft) {
    if (!m_loop) return false;
    ++m_pass;
    m_videoIndex = 0;
    m_audioIndex = 0;
    videoLeft = true;  // a loop needs video frames
    audioLeft = AudioAvailable();
  }
  // With 10 frames at 25 fps the pass length is 36000, so the third pass (pass 2) starts at 72000.
  // Times therefore keep rising across passes.
  const int64_t passStart = static_cast<int64_t>(m_pass) * m_passLength;
  const int64_t videoTime = passStart + VideoTime(m_videoIndex);
  const int64_t audioTime = audioLeft ? passStart + AudioTime(m_audioIndex) : 0;
  if (videoLeft && (!audioLeft || videoTime <= audioTime)) {
    frame = ScheduledFrame{true, m_videoIndex++, videoTime, m_pass};
  } else {
    frame = ScheduledFrame{false, m_audioIndex++, audioTime, m_pass};
  }
  return true;
}

}  // namespace tvkcast
