// Writes codec header fields bit by bit (H.264/HEVC exp-Golomb codes, AV1's
// uvlc), so the tests can build parameter sets and sequence headers with
// exactly the values a case needs.
#ifndef TVK_TESTS_SUPPORT_BITWRITER_H
#define TVK_TESTS_SUPPORT_BITWRITER_H

#include <cstdint>
#include <vector>

namespace tvktest {

class BitWriter {
 public:
  BitWriter& Bits(uint64_t value, int count) {
    for (int i = count - 1; i >= 0; --i) Bit(static_cast<int>((value >> i) & 1));
    return *this;
  }
  BitWriter& Bit(int b) {
    if (used_ == 0) bytes_.push_back(0);
    if (b) bytes_.back() = static_cast<uint8_t>(bytes_.back() | (0x80 >> used_));
    used_ = (used_ + 1) % 8;
    return *this;
  }
  // ue(v)
  BitWriter& Ue(uint32_t v) {
    const uint64_t code = static_cast<uint64_t>(v) + 1;
    int n = 0;
    while ((code >> (n + 1)) != 0) ++n;
    Bits(0, n);
    return Bits(code, n + 1);
  }
  // se(v)
  BitWriter& Se(int32_t v) {
    return Ue(v > 0 ? 2u * static_cast<uint32_t>(v) - 1 : 2u * static_cast<uint32_t>(-v));
  }
  // AV1's uvlc()
  BitWriter& Uvlc(uint32_t v) { return Ue(v); }
  // rbsp_trailing_bits(): a one, then zeros to the byte's end.
  std::vector<uint8_t> Finish() {
    Bit(1);
    while (used_ != 0) Bit(0);
    return bytes_;
  }
  // Up to the last bit written, the last byte padded with zeros.
  std::vector<uint8_t> Bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  int used_ = 0;
};

// An RBSP as a NAL unit payload: an emulation-prevention byte wherever two
// zeros would be followed by a byte of 3 or less.
inline std::vector<uint8_t> WithEmulationPrevention(const std::vector<uint8_t>& rbsp) {
  std::vector<uint8_t> out;
  int zeros = 0;
  for (uint8_t b : rbsp) {
    if (zeros >= 2 && b <= 3) {
      out.push_back(3);
      zeros = 0;
    }
    out.push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
  return out;
}

}  // namespace tvktest

#endif  // TVK_TESTS_SUPPORT_BITWRITER_H
