/*
 * Builds the onMetaData body, the audio tag byte and each frame's millisecond delta. The metadata
 * is written with AMF helpers into the caller's zeroed buffer: the @setDataFrame and onMetaData
 * strings, then an object of named properties closed by an empty name and an end marker. The delta
 * functions take the difference of two truncated running totals, so each frame's rounding error is
 * carried into the next.
 */
#include "rtmp/RtmpMedia.h"

#include <cstring>

#include "rtmp/Amf0.h"

namespace {

char* WriteStringProperty(char* p, const char* name, const char* value) {
  p = WriteAmfName(p, name);
  p = WriteByte(p, AMF_STRING);
  return WriteAmfName(p, value);
}

char* WriteNumberProperty(char* p, const char* name, double value) {
  return WriteAmfNumber(WriteAmfName(p, name), value);
}

}  // namespace

unsigned char RtmpAudioTagHeader(int sampleRate, int channels) {
  unsigned char b;
  switch (sampleRate) {
    case 5512:
    case 5513:
      b = 0xA2;
      break;
    case 11025:
      b = 0xA6;
      break;
    case 22050:
      b = 0xAA;
      break;
    // Every other rate, 44100 and 48000 among them, gets this default code.
    default:
      b = 0xAE;
      break;
  }
  return channels == 2 ? static_cast<unsigned char>(b | 0x01) : b;
}

int BuildMetaDataBody(const RtmpConnectParams& params, uint32_t videoFourCc, bool enhanced,
                      char* out) {
  std::memset(out, 0, kRtmpMetaDataSize);
  char* p = WriteByte(out, AMF_STRING);
  p = WriteAmfName(p, "@setDataFrame");
  p = WriteByte(p, AMF_STRING);
  p = WriteAmfName(p, "onMetaData");
  p = WriteByte(p, AMF_OBJECT);
  // The descriptive strings go out only for a named stream.
  if (params.streamName[0] != '\0') {
    p = WriteStringProperty(p, "keywords", "trevolin rtmp live stream");
    p = WriteStringProperty(p, "copyright", "");
    p = WriteStringProperty(p, "author", params.author);
    p = WriteStringProperty(p, "title", params.title);
  }
  if (params.hasVideo) {
    // Whole frames per second in hundredths, as the integer division gives them.
    const int32_t hundredths = params.frameDuration != 0 ? 1000000000 / params.frameDuration : 0;
    p = WriteNumberProperty(p, "videokeyframe_frequency", params.keyFrameInterval);
    if (!enhanced) p = WriteNumberProperty(p, "avclevel", 31);
    p = WriteNumberProperty(p, "width", params.width);
    if (enhanced) {
      p = WriteNumberProperty(p, "videocodecid", static_cast<double>(videoFourCc));
    } else {
      const char text[5] = {static_cast<char>(videoFourCc >> 24), static_cast<char>(videoFourCc >> 16),
                            static_cast<char>(videoFourCc >> 8), static_cast<char>(videoFourCc), 0};
      p = WriteStringProperty(p, "videocodecid", text);
    }
    p = WriteNumberProperty(p, "height", params.height);
    p = WriteNumberProperty(p, "framerate", hundredths / 100.0);
  }
  if (params.hasAudio) {
    p = WriteNumberProperty(p, "audiosamplerate", params.sampleRate);
    p = WriteNumberProperty(p, "audiochannels", params.channels);
    p = WriteStringProperty(p, "audiocodecid", "aac");
    p = WriteAmfBoolean(WriteAmfName(p, "stereo"), params.channels > 1);
  }
  // An empty name followed by the end marker closes the object.
  p = WriteByte(p, 0x00);
  p = WriteByte(p, 0x00);
  p = WriteByte(p, AMF_OBJECT_END);
  return static_cast<int>(p - out);
}

// Example with 333667: frames 1, 2 and 3 get 33, 33 and 34 ms, and the deltas up to frame n always
// add up to d*n/10000.
uint32_t RtmpVideoDelta(int32_t frameDuration, int64_t n) {
  const int64_t d = frameDuration;
  return static_cast<uint32_t>(d * n / 10000 - d * (n - 1) / 10000);
}

// With 1024 samples at 44100 Hz, frames 1 to 5 get 23, 23, 23, 23 and 24 ms.
uint32_t RtmpAudioDelta(int32_t samplesPerFrame, int32_t sampleRate, int64_t m) {
  if (sampleRate == 0) return 0;
  const int64_t s = samplesPerFrame;
  return static_cast<uint32_t>(s * m * 1000 / sampleRate - (m - 1) * s * 1000 / sampleRate);
}
