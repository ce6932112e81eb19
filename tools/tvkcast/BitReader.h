// Bit reader for H.264 header fields (big-endian bit order, exp-Golomb codes).
#ifndef TVKCAST_BITREADER_H
#define TVKCAST_BITREADER_H

#include <cstddef>
#include <cstdint>

namespace tvkcast {

// Reads from an RBSP (emulation prevention bytes already removed). Reading past
// the end never touches memory outside the buffer: it sets the overrun flag and
// yields zero bits, so a caller checks Ok() once after a group of fields.
class CBitReader {
 public:
  CBitReader(const uint8_t* data, size_t length) : m_data(data), m_length(length) {}

  uint32_t ReadBit();
  uint32_t ReadBits(int count);  // count 0..32
  // ue(v); codes longer than 32 bits are treated as an overrun.
  uint32_t ReadUe();
  // se(v)
  int32_t ReadSe();
  void SkipBits(size_t count);

  bool Ok() const { return !m_overrun; }
  size_t BitsLeft() const { return m_overrun ? 0 : m_length * 8 - m_bitPos; }

 private:
  const uint8_t* m_data;
  size_t m_length;
  size_t m_bitPos = 0;
  bool m_overrun = false;
};

}  // namespace tvkcast

#endif  // TVKCAST_BITREADER_H
