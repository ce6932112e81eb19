/*
 * CBitReader's field readers all build on ReadBit, the only reader that indexes the buffer and
 * sets the overrun flag; CopyRbsp unescapes NAL payloads before they are read.
 */
#include "video/BitReader.h"

uint32_t CBitReader::ReadBit() {
  if (m_overrun || m_bitPos >= m_length * 8) {
    m_overrun = true;
    return 0;
  }
  const uint32_t bit = (m_data[m_bitPos >> 3] >> (7 - (m_bitPos & 7))) & 1u;
  ++m_bitPos;
  return bit;
}

uint32_t CBitReader::ReadBits(int count) {
  uint32_t value = 0;
  for (int i = 0; i < count; ++i) value = (value << 1) | ReadBit();
  return value;
}

uint32_t CBitReader::ReadUe() {
  int leadingZeros = 0;
  while (ReadBit() == 0) {
    // Stopping on overrun keeps an all-zero buffer from looping; over 31 zeros keeps the shift
    // below 32 bits.
    if (m_overrun || ++leadingZeros > 31) {
      m_overrun = true;
      return 0;
    }
  }
  if (leadingZeros == 0) return 0;
  // 00111: two zeros, then 11, gives (4 - 1) + 3 = 6.
  return ((1u << leadingZeros) - 1u) + ReadBits(leadingZeros);
}

int32_t CBitReader::ReadSe() {
  const uint32_t code = ReadUe();
  // 1 -> 1, 2 -> -1, 3 -> 2, ...
  const int64_t magnitude = (static_cast<int64_t>(code) + 1) / 2;
  return static_cast<int32_t>((code & 1u) ? magnitude : -magnitude);
}

uint32_t CBitReader::ReadUvlc() {
  int leadingZeros = 0;
  while (ReadBit() == 0) {
    if (m_overrun) return 0;
    ++leadingZeros;
  }
  if (leadingZeros >= 32) return 0xFFFFFFFFu;
  return ReadBits(leadingZeros) + ((1u << leadingZeros) - 1u);
}

void CBitReader::SkipBits(size_t count) {
  if (m_overrun || count > m_length * 8 - m_bitPos) {
    m_overrun = true;
    return;
  }
  m_bitPos += count;
}

size_t CopyRbsp(const uint8_t* nal, size_t length, uint8_t* out, size_t outSize) {
  size_t n = 0;
  int zeros = 0;
  for (size_t i = 0; i < length && n < outSize; ++i) {
    const uint8_t b = nal[i];
    // After two zeros a 03 is dropped and the count restarts: 00 00 03 00 00 03 yields four zeros.
    if (zeros >= 2 && b == 0x03) {
      zeros = 0;
      continue;
    }
    zeros = b == 0 ? zeros + 1 : 0;
    out[n++] = b;
  }
  return n;
}
