// A byte source for the readers' tests: hands out a byte string a few bytes
// per read, and fails at a given point when asked to.
#ifndef TVK_TESTS_SUPPORT_CHUNKREADER_H
#define TVK_TESTS_SUPPORT_CHUNKREADER_H

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "ByteWindow.h"

namespace tvktest {

// Hands out a byte string at most `step` bytes per read, failing once `failAt`
// bytes have gone out when asked to.
class ChunkReader : public tvkcast::IByteReader {
 public:
  ChunkReader(const std::vector<uint8_t>& bytes, size_t step, size_t failAt = SIZE_MAX)
      : m_bytes(bytes), m_step(step), m_failAt(failAt) {}
  long Read(uint8_t* buffer, size_t size) override {
    if (m_at >= m_failAt) return -1;
    const size_t n = std::min({size, m_step, m_bytes.size() - m_at, m_failAt - m_at});
    std::copy(m_bytes.begin() + m_at, m_bytes.begin() + m_at + n, buffer);
    m_at += n;
    return static_cast<long>(n);
  }
  bool Rewind() override {
    m_at = 0;
    return true;
  }
  bool CanRewind() const override { return true; }
  std::string Error() const override { return "cannot read 'chunks': broken"; }

 private:
  const std::vector<uint8_t>& m_bytes;
  size_t m_step;
  size_t m_failAt;
  size_t m_at = 0;
};

}  // namespace tvktest

#endif  // TVK_TESTS_SUPPORT_CHUNKREADER_H
