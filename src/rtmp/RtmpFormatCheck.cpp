/*
 * Checks the values of the video and audio format calls against the header's ranges, one value at
 * a time in a fixed order, and returns the text of the first value that fails, or null when all
 * pass.
 */
#include "rtmp/RtmpFormatCheck.h"

namespace {

bool Within(int value, int low, int high) {
  return value >= low && value <= high;
}

}  // namespace

const char* CheckRtmpVideoFormat(int width, int height, int frameDuration, int keyFrameInterval) {
  if (!Within(frameDuration, kRtmpMinFrameDuration, kRtmpMaxFrameDuration)) {
    return "frameDuration is in 100 ns units, 41666 (240 fps) to 100000000 (10 s): "
           "333333 for 30 fps";
  }
  // A side of 0 passes.
  if (!Within(width, 0, kRtmpMaxPictureSide) || !Within(height, 0, kRtmpMaxPictureSide)) {
    return "width and height must be 0-65535";
  }
  if (keyFrameInterval < 0) return "keyFrameInterval must be 0 or more";
  return nullptr;
}

const char* CheckRtmpAudioFormat(int sampleRate, int channels, int samplesPerFrame,
                                 bool withConfig) {
  // With configuration bytes a rate of 0 passes, left for them to supply; without them 0 fails the
  // 1000 Hz floor.
  if (!(withConfig && sampleRate == 0) &&
      !Within(sampleRate, kRtmpMinSampleRate, kRtmpMaxSampleRate)) {
    return "sampleRate must be 1000-192000 Hz";
  }
  if (!(withConfig && channels == 0) && !Within(channels, 1, kRtmpMaxChannels)) {
    return "channels must be 1-8";
  }
  if (!Within(samplesPerFrame, kRtmpMinSamplesPerFrame, kRtmpMaxSamplesPerFrame)) {
    return "samplesPerFrame must be 120-4096 (1024 for AAC-LC)";
  }
  return nullptr;
}
