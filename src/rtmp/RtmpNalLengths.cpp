#include "rtmp/RtmpNalLengths.h"

#include <cstring>

uint32_t CRtmpNalLengths::BigEndian(uint32_t v) {
  const unsigned char bytes[4] = {static_cast<unsigned char>(v >> 24),
                                  static_cast<unsigned char>(v >> 16),
                                  static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
  uint32_t out;
  std::memcpy(&out, bytes, 4);
  return out;
}

bool CRtmpNalLengths::Interleave(RtmpBodyParts* parts, size_t first) {
  const size_t units = m_lengths.size();
  if (units == 0) {
    parts->resize(first);
    return false;
  }
  // Unit i moves from first + i to first + 2i + 1, its length goes in front;
  // from the back, so no unit is overwritten before it has moved.
  parts->resize(first + 2 * units);
  for (size_t i = units; i-- > 0;) {
    (*parts)[first + 2 * i + 1] = (*parts)[first + i];
    (*parts)[first + 2 * i] = RtmpBodyPart{reinterpret_cast<const char*>(&m_lengths[i]), 4};
  }
  return true;
}
