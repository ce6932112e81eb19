// Media for feeding the publisher in tests: a minimal Annex-B access-unit
// splitter and ADTS frame splitter for generated files, synthetic frames for the
// in-process tests (no encoder there), and an FLV tag reader for recordings.
#ifndef TVK_TESTS_SUPPORT_RTMPTESTMEDIA_H
#define TVK_TESTS_SUPPORT_RTMPTESTMEDIA_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "support/RtmpAmf.h"

namespace tvktest {

struct MediaUnit {
  size_t offset = 0;  // into the buffer that was split
  size_t length = 0;
  bool key = false;  // access unit holds an IDR slice
};

// Access units of an H.264 byte stream, each with its start codes. A unit
// begins at an access unit delimiter, SPS, PPS or SEI that follows a slice, or at
// a slice whose first_mb_in_slice is 0 when the unit already holds a slice.
std::vector<MediaUnit> SplitAnnexB(const uint8_t* data, size_t length);

// An access unit as FLV carries it: each NAL unit behind a 4-byte big-endian
// length, start codes and trailing zero bytes gone, delimiters (type 9)
// left out.
Bytes LengthPrefixedNals(const Bytes& annexB);
// The NAL unit types of a length-prefixed access unit, in order; empty when
// the lengths do not add up to the buffer.
std::vector<int> LengthPrefixedNalTypes(const uint8_t* data, size_t length);

// ADTS frames (header included); stops at the first byte that is not a sync word
// or at a frame that runs past the end.
std::vector<MediaUnit> SplitAdts(const uint8_t* data, size_t length);

// The parameter sets inside the synthetic key frame (NAL header byte included).
Bytes SyntheticSps();
Bytes SyntheticPps();
// SPS, PPS and an IDR slice with 4-byte start codes; the slice carries index.
Bytes SyntheticKeyFrame(int index, size_t sliceBytes = 64);
// One non-IDR slice with a 4-byte start code.
Bytes SyntheticDeltaFrame(int index, size_t sliceBytes = 32);
// An ADTS frame (AAC-LC) with payload bytes that carry index.
Bytes SyntheticAdtsFrame(int index, size_t payloadBytes = 100, int sampleRateIndex = 3,
                         int channels = 2);

struct FlvTag {
  uint8_t type = 0;  // 8 audio, 9 video, 18 script data
  uint32_t timestamp = 0;
  Bytes data;
};

// Tags of an FLV file; false when the header is wrong or a tag is cut short (the
// tags before it stay in *tags).
bool ReadFlvTags(const uint8_t* data, size_t length, std::vector<FlvTag>* tags);

}  // namespace tvktest

#endif  // TVK_TESTS_SUPPORT_RTMPTESTMEDIA_H
