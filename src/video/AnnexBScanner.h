// Walks the NAL units of an H.264 or H.265 access unit in Annex-B byte-stream
// form: each unit behind a 3- or 4-byte start code, returned without its start
// code and without the zero bytes that may trail it (trailing_zero_8bits, the
// leading zero of the next 4-byte start code). Emulation-prevention bytes are
// part of the unit and stay untouched. A pure reader over the host's bytes.
#ifndef TVK_VIDEO_ANNEXBSCANNER_H
#define TVK_VIDEO_ANNEXBSCANNER_H

#include <cstddef>
#include <cstdint>

class CAnnexBScanner {
 public:
  CAnnexBScanner(const uint8_t* data, size_t length);

  // The next non-empty NAL unit; false when there is none left. Bytes before
  // the first start code belong to no unit and are skipped.
  bool Next(const uint8_t** nal, size_t* length);

  static constexpr size_t kNone = ~static_cast<size_t>(0);

  // Offset of the first byte behind the first 00 00 01 that starts at or
  // after from, or kNone when there is none.
  static size_t FindStartCodeEnd(const uint8_t* data, size_t length, size_t from);
  // True when the bytes begin with a start code: two or more zero bytes and
  // a one. Length-prefixed units (four bytes of length) mostly do not; a
  // unit of 256-511 bytes behind its length cannot be told apart.
  static bool BeginsWithStartCode(const uint8_t* data, size_t length);
  // True when the bytes begin with a start code and hold a unit, as Next
  // would find: reads only the zeros and start codes in front of it.
  static bool BeginsWithUnit(const uint8_t* data, size_t length);

 private:
  const uint8_t* m_data;
  size_t m_length;
  size_t m_next;  // first byte of the next unit (behind its start code), or kNone
};

#endif  // TVK_VIDEO_ANNEXBSCANNER_H
