// Bit reader for codec header fields: most significant bit first, with the
// exp-Golomb codes of H.264/H.265 and the uvlc code of AV1. Reading past the
// end never touches memory outside the buffer: it sets the overrun flag and
// yields zero bits, so a caller checks Ok() once after a group of fields.
#ifndef TVK_VIDEO_BITREADER_H
#define TVK_VIDEO_BITREADER_H

#include <cstddef>
#include <cstdint>

class CBitReader {
 public:
  CBitReader(const uint8_t* data, size_t length) : m_data(data), m_length(data ? length : 0) {}

  uint32_t ReadBit();
  uint32_t ReadBits(int count);  // count 0..32
  // ue(v); codes longer than 32 bits are an overrun.
  uint32_t ReadUe();
  int32_t ReadSe();
  // AV1's uvlc(); 32 leading zeros or more give 2^32 - 1.
  uint32_t ReadUvlc();
  void SkipBits(size_t count);

  bool Ok() const { return !m_overrun; }
  size_t BitsLeft() const { return m_overrun ? 0 : m_length * 8 - m_bitPos; }

 private:
  const uint8_t* m_data;
  size_t m_length;
  size_t m_bitPos = 0;
  bool m_overrun = false;
};

// Copies a NAL unit's payload into out without its emulation-prevention bytes
// (the 03 of every 00 00 03), stopping when out is full. Returns the bytes
// written: the RBSP, or as much of its start as fits.
size_t CopyRbsp(const uint8_t* nal, size_t length, uint8_t* out, size_t outSize);

#endif  // TVK_VIDEO_BITREADER_H
