#include "AdtsReader.h"

namespace tvkcast {

namespace {

const int kSampleRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                              22050, 16000, 12000, 11025, 8000,  7350};
const size_t kFixedHeaderLength = 7;

}  // namespace

bool ParseAdtsHeader(const uint8_t* data, size_t length, AdtsHeader& header) {
  if (data == nullptr || length < kFixedHeaderLength) return false;
  // syncword 0xFFF, then ID (either MPEG version) and layer, which must be 00
  if (data[0] != 0xFF || (data[1] & 0xF6) != 0xF0) return false;
  const bool protectionAbsent = (data[1] & 0x01) != 0;
  header.profile = data[2] >> 6;
  header.sampleRateIndex = (data[2] >> 2) & 0x0F;
  if (header.sampleRateIndex >= 13) return false;
  header.sampleRate = kSampleRates[header.sampleRateIndex];
  header.channels = ((data[2] & 0x01) << 2) | (data[3] >> 6);
  header.headerLength = protectionAbsent ? 7 : 9;
  header.frameLength = ((data[3] & 0x03) << 11) | (data[4] << 3) | (data[5] >> 5);
  header.samples = 1024 * ((data[6] & 0x03) + 1);
  return header.frameLength > header.headerLength;
}

bool SplitAdtsFrames(const uint8_t* data, size_t length, AdtsStream& stream, std::string& error) {
  stream = AdtsStream();
  size_t pos = 0;
  while (pos < length) {
    AdtsHeader header;
    const size_t left = length - pos;
    if (!ParseAdtsHeader(data + pos, left, header)) {
      // A header cut off by the end of the data ends the stream quietly.
      const bool cutHeader = left < kFixedHeaderLength && !stream.frames.empty() &&
                             data[pos] == 0xFF && (left < 2 || (data[pos + 1] & 0xF6) == 0xF0);
      if (cutHeader) {
        stream.droppedTailBytes = left;
        break;
      }
      error = stream.frames.empty()
                  ? "does not begin with an ADTS header (AAC with ADTS framing expected)"
                  : "lost ADTS sync at byte " + std::to_string(pos);
      return false;
    }
    if (stream.frames.empty()) {
      if (header.channels == 0 || header.channels > 7) {
        error = "uses ADTS channel configuration " + std::to_string(header.channels) +
                ", which is not supported (1 to 7 expected)";
        return false;
      }
      stream.format = header;
    } else if (header.sampleRateIndex != stream.format.sampleRateIndex ||
               header.channels != stream.format.channels ||
               header.samples != stream.format.samples) {
      error = "changes its sample rate, channels or frame size at byte " + std::to_string(pos);
      return false;
    }
    if (static_cast<size_t>(header.frameLength) > left) {
      stream.droppedTailBytes = left;
      break;
    }
    stream.frames.push_back({pos, static_cast<size_t>(header.frameLength)});
    pos += static_cast<size_t>(header.frameLength);
  }
  if (stream.frames.empty()) {
    error = length == 0 ? "is empty" : "holds no complete ADTS frame";
    return false;
  }
  return true;
}

}  // namespace tvkcast
