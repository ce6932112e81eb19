// The NAL units of an Annex-B access unit as message-body pieces, each behind
// its 4-byte big-endian length (ISO/IEC 14496-15 sample form): the start codes
// and trailing zeros go, the units themselves are pointed at, not copied.
// Shared by the H.264 and HEVC packers.
#ifndef TVK_RTMP_RTMPNALLENGTHS_H
#define TVK_RTMP_RTMPNALLENGTHS_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "rtmp/RtmpVideoPacker.h"
#include "video/AnnexBScanner.h"

class CRtmpNalLengths {
 public:
  CRtmpNalLengths() { m_lengths.reserve(64); }

  // Appends the units of data to parts, behind what they already hold. Every
  // unit is shown to take(nal, length), which says whether it goes in. False,
  // with parts as they were, when no unit went in.
  template <class Take>
  bool Append(const uint8_t* data, size_t length, RtmpBodyParts* parts, Take&& take) {
    m_lengths.clear();
    const size_t first = parts->size();
    CAnnexBScanner scanner(data, length);
    const uint8_t* nal;
    size_t n;
    // Two passes over the unit list, not the bytes: the lengths are all
    // stored before any part points at them, since the vector may move as it
    // grows.
    while (scanner.Next(&nal, &n)) {
      if (!take(nal, n) || n > 0xFFFFFFFFu) continue;
      m_lengths.push_back(BigEndian(static_cast<uint32_t>(n)));
      parts->push_back(RtmpBodyPart{reinterpret_cast<const char*>(nal), n});
    }
    return Interleave(parts, first);
  }

 private:
  static uint32_t BigEndian(uint32_t v);
  // Puts each unit's length in front of it.
  bool Interleave(RtmpBodyParts* parts, size_t first);

  // Kept between frames so that packing allocates nothing once it has grown.
  std::vector<uint32_t> m_lengths;
};

#endif  // TVK_RTMP_RTMPNALLENGTHS_H
