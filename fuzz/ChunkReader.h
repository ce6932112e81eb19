// Hands a byte string to a tvkcast CByteWindow a few bytes per read, so the
// readers' windowed path (reads that cut start codes and headers anywhere)
// can be checked against their whole-buffer path on the same input.
#ifndef TVK_FUZZ_CHUNKREADER_H
#define TVK_FUZZ_CHUNKREADER_H

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "ByteWindow.h"

class ChunkReader : public tvkcast::IByteReader {
 public:
  ChunkReader(const std::vector<uint8_t>& bytes, size_t step) : m_bytes(bytes), m_step(step) {}
  long Read(uint8_t* buffer, size_t size) override {
    const size_t n = std::min({size, m_step, m_bytes.size() - m_at});
    std::copy(m_bytes.begin() + static_cast<long>(m_at),
              m_bytes.begin() + static_cast<long>(m_at + n), buffer);
    m_at += n;
    return static_cast<long>(n);
  }
  bool Rewind() override {
    m_at = 0;
    return true;
  }
  bool CanRewind() const override { return true; }
  std::string Error() const override { return std::string(); }

 private:
  const std::vector<uint8_t>& m_bytes;
  size_t m_step;
  size_t m_at = 0;
};

#endif  // TVK_FUZZ_CHUNKREADER_H
