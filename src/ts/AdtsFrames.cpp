#include "ts/AdtsFrames.h"

namespace {

constexpr size_t kHeaderSize = 7;          // 9 with a CRC
constexpr int kSamplingIndices = 13;       // 96,000 Hz to 7,350 Hz

}  // namespace

bool IsWholeAdtsFrames(const uint8_t* data, size_t length) {
  if (data == nullptr || length == 0) return false;
  size_t at = 0;
  while (at < length) {
    const size_t left = length - at;
    if (left < kHeaderSize) return false;
    const uint8_t* h = data + at;
    // 12 bits of sync word, then the MPEG version bit and a layer of 0.
    if (h[0] != 0xFF || (h[1] & 0xF6) != 0xF0) return false;
    if (((h[2] >> 2) & 0x0F) >= kSamplingIndices) return false;
    const size_t header = (h[1] & 0x01) != 0 ? kHeaderSize : kHeaderSize + 2;
    const size_t frame = (static_cast<size_t>(h[3] & 0x03) << 11) |
                         (static_cast<size_t>(h[4]) << 3) | (h[5] >> 5);
    if (frame < header || frame > left) return false;
    at += frame;
  }
  return true;
}
