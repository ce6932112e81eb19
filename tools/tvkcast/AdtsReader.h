// Splits an AAC stream with ADTS headers into frames.
#ifndef TVKCAST_ADTSREADER_H
#define TVKCAST_ADTSREADER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ByteWindow.h"

namespace tvkcast {

struct AdtsHeader {
  int profile = 0;          // audio object type - 1 (1 = AAC LC)
  int sampleRateIndex = 0;  // ISO/IEC 14496-3 sampling_frequency_index
  int sampleRate = 0;       // Hz
  int channels = 0;         // channel_configuration
  int headerLength = 0;     // 7, or 9 with a CRC
  int frameLength = 0;      // header included
  int samples = 0;          // 1024 per raw data block
};

struct AdtsFrame {
  size_t offset;  // first byte of its ADTS header
  size_t length;  // header included
};

struct AdtsStream {
  AdtsHeader format;  // of the first frame; every frame shares it
  std::vector<AdtsFrame> frames;
  size_t droppedTailBytes = 0;  // an incomplete last frame that was left out
};

// Reads one ADTS header at data[0, length). Returns false when it is not one
// (no sync word, layer not 0, reserved sample rate index, impossible length).
bool ParseAdtsHeader(const uint8_t* data, size_t length, AdtsHeader& header);

// Finds the ADTS frames of a stream one at a time through a CByteWindow
// (offsets from the start of the stream), as CAnnexBSplitter does for video.
// A frame cut off at the end of the data is left out and counted in
// DroppedTailBytes; lost sync elsewhere, a change of sample rate or channel
// layout, or an unsupported layout are errors, after which every call gives
// kError.
class CAdtsSplitter {
 public:
  // Reads the first header, whose format every frame must share; false with
  // the reason in error.
  bool Start(CByteWindow& window, std::string& error);
  SplitStep NextUnit(AdtsFrame& frame, std::string& error);

  const AdtsHeader& Format() const { return m_format; }
  size_t DroppedTailBytes() const { return m_droppedTailBytes; }

 private:
  // At least n bytes from m_position in the window, unless the stream ends.
  size_t Available(size_t n);

  CByteWindow* m_window = nullptr;
  AdtsHeader m_format;
  size_t m_position = 0;
  size_t m_frames = 0;
  size_t m_droppedTailBytes = 0;
  std::string m_error;
};

// Frames of a whole stream. A frame cut off at the end of the data is left out
// and counted in droppedTailBytes; lost sync elsewhere, a change of sample rate
// or channel layout, or an unsupported layout are errors.
bool SplitAdtsFrames(const uint8_t* data, size_t length, AdtsStream& stream, std::string& error);

}  // namespace tvkcast

#endif  // TVKCAST_ADTSREADER_H
