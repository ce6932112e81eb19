// AV1 in the low-overhead bitstream format (OBUs that carry their sizes):
// the OBUs of a temporal unit, the fields of the sequence header that describe
// the stream, whether a frame header starts a key frame, and the
// AV1CodecConfigurationRecord of the AV1-in-ISOBMFF rules. Pure readers over
// the host's bytes.
#ifndef TVK_VIDEO_AV1OBU_H
#define TVK_VIDEO_AV1OBU_H

#include <cstddef>
#include <cstdint>

enum Av1ObuType : int {
  AV1_OBU_SEQUENCE_HEADER = 1,
  AV1_OBU_TEMPORAL_DELIMITER = 2,
  AV1_OBU_FRAME_HEADER = 3,
  AV1_OBU_TILE_GROUP = 4,
  AV1_OBU_METADATA = 5,
  AV1_OBU_FRAME = 6,
  AV1_OBU_REDUNDANT_FRAME_HEADER = 7,
  AV1_OBU_TILE_LIST = 8,
  AV1_OBU_PADDING = 15,
};

// One OBU as it lies in a buffer.
struct Av1Obu {
  int type;
  const uint8_t* data;   // the first header byte
  size_t headerSize;     // header byte and extension byte, without the size field
  bool hasSizeField;
  const uint8_t* payload;
  size_t payloadSize;
  size_t totalSize;  // header, size field and payload
};

// Walks the OBUs of a buffer. An OBU without a size field runs to the end of
// the buffer, so it can only be the last one.
class CAv1ObuReader {
 public:
  enum Result { OBU_OK, OBU_END, OBU_ERROR };

  CAv1ObuReader(const uint8_t* data, size_t length)
      : m_data(data), m_length(data != nullptr ? length : 0), m_pos(0) {}

  // OBU_ERROR for a forbidden bit set, a size field that is malformed or
  // runs past the end; the reader then stays at the error.
  Result Next(Av1Obu* obu);
  size_t Position() const { return m_pos; }

 private:
  const uint8_t* m_data;
  size_t m_length;
  size_t m_pos;
};

// AV1's leb128() at data: the value and the bytes it took
// (at most 8); false when cut short or above 2^32 - 1.
bool ReadLeb128(const uint8_t* data, size_t length, uint32_t* value, size_t* size);
// Writes value as leb128 in as few bytes as it needs (at most 5); returns them.
size_t WriteLeb128(uint32_t value, uint8_t* out);

struct Av1SequenceInfo {
  uint8_t profile;
  uint8_t level0;  // seq_level_idx[0]
  uint8_t tier0;   // seq_tier[0]
  uint8_t highBitdepth;
  uint8_t twelveBit;
  uint8_t monochrome;
  uint8_t subsamplingX;
  uint8_t subsamplingY;
  uint8_t chromaSamplePosition;
  bool reducedStillPictureHeader;
  uint32_t maxWidth;  // max_frame_width_minus_1 + 1
  uint32_t maxHeight;
  // The rest of color_config: bits per sample, and the H.273 colour
  // description (2, unspecified, when absent) and range.
  uint8_t bitDepth;
  bool hasColorDescription;
  uint8_t colorPrimaries;
  uint8_t transferCharacteristics;
  uint8_t matrixCoefficients;
  bool fullRange;
};

// Reads a sequence header OBU's payload up to the colour configuration. False
// when it is cut short or breaks AV1's value limits.
bool ParseAv1SequenceHeader(const uint8_t* payload, size_t length, Av1SequenceInfo* info);

enum Av1FrameKind { AV1_FRAME_KEY_SHOWN, AV1_FRAME_OTHER, AV1_FRAME_UNREADABLE };
// What the frame header at the start of a frame or frame header OBU's payload
// begins: a key frame that is shown, or something else (also a frame shown
// again by show_existing_frame).
Av1FrameKind ReadAv1FrameKind(const uint8_t* payload, size_t length, bool reducedStillPictureHeader);

constexpr size_t kAv1ConfigHeaderSize = 4;
// The AV1CodecConfigurationRecord: four bytes from the sequence header's
// fields, then the sequence header OBU itself (with its size field) as
// configOBUs. 0 when it does not fit size bytes.
size_t BuildAv1CodecConfigurationRecord(const Av1SequenceInfo& info, const uint8_t* sequenceObu,
                                        size_t sequenceObuSize, uint8_t* out, size_t size);

#endif  // TVK_VIDEO_AV1OBU_H
