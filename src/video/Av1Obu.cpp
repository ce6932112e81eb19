/*
 * Parses the low-overhead AV1 bitstream: leb128 sizes, OBU headers and the sequence header's
 * fields, and writes the AV1CodecConfigurationRecord. CAv1ObuReader slices a buffer into OBUs; a
 * sequence header payload goes through ParseAv1SequenceHeader, whose Av1SequenceInfo then feeds
 * BuildAv1CodecConfigurationRecord, and ReadAv1FrameKind needs its reducedStillPictureHeader flag.
 * The bit-level parsing rests on CBitReader, so a header cut short shows up as one overrun checked
 * at the end.
 */
#include "video/Av1Obu.h"

#include <cstring>

#include "video/BitReader.h"

bool ReadLeb128(const uint8_t* data, size_t length, uint32_t* value, size_t* size) {
  uint64_t v = 0;
  // Seven value bits per byte, lowest group first; a set top bit means another byte follows. Bytes
  // 80 01 give 0 + (1 << 7) = 128 in two bytes.
  for (size_t i = 0; i < 8; ++i) {
    if (i >= length) return false;
    v |= static_cast<uint64_t>(data[i] & 0x7F) << (7 * i);
    if ((data[i] & 0x80) == 0) {
      // Eight bytes can carry 56 bits, so the sum is kept in 64 bits and rejected only here when
      // it passes 32.
      if (v > 0xFFFFFFFFull) return false;
      *value = static_cast<uint32_t>(v);
      *size = i + 1;
      return true;
    }
  }
  return false;
}

size_t WriteLeb128(uint32_t value, uint8_t* out) {
  size_t n = 0;
  // The do-while writes one byte even for 0. 300 gives 0xAC (low seven bits 0x2C plus the
  // continuation bit), then 0x02: two bytes.
  do {
    uint8_t b = static_cast<uint8_t>(value & 0x7F);
    value >>= 7;
    if (value != 0) b |= 0x80;
    out[n++] = b;
  } while (value != 0);
  return n;
}

CAv1ObuReader::Result CAv1ObuReader::Next(Av1Obu* obu) {
  if (m_pos >= m_length) return OBU_END;
  const uint8_t* p = m_data + m_pos;
  const size_t left = m_length - m_pos;
  const uint8_t header = p[0];
  // An error returns without moving m_pos, so every later call meets the same byte and fails
  // again.
  if ((header & 0x80) != 0) return OBU_ERROR;  // forbidden bit
  const bool extension = (header & 0x04) != 0;
  // From the top, the header byte holds the forbidden bit, four type bits, the extension flag and
  // the has-size flag: 0x0A is type 1 with a size field and no extension.
  const size_t headerSize = extension ? 2 : 1;
  if (left < headerSize) return OBU_ERROR;
  Av1Obu o;
  o.type = (header >> 3) & 0x0F;
  o.data = p;
  o.headerSize = headerSize;
  o.hasSizeField = (header & 0x02) != 0;
  if (o.hasSizeField) {
    uint32_t payloadSize;
    size_t fieldSize;
    if (!ReadLeb128(p + headerSize, left - headerSize, &payloadSize, &fieldSize) ||
        payloadSize > left - headerSize - fieldSize) {
      return OBU_ERROR;
    }
    o.payload = p + headerSize + fieldSize;
    o.payloadSize = payloadSize;
    o.totalSize = headerSize + fieldSize + payloadSize;
  } else {
    o.payload = p + headerSize;
    o.payloadSize = left - headerSize;
    o.totalSize = left;
  }
  m_pos += o.totalSize;
  *obu = o;
  return OBU_OK;
}

bool ParseAv1SequenceHeader(const uint8_t* payload, size_t length, Av1SequenceInfo* info) {
  CBitReader r(payload, length);
  Av1SequenceInfo s;
  // Zeroing first leaves every field a path does not read at 0, such as tier0 under a reduced
  // still picture header or twelveBit outside profile 2.
  std::memset(&s, 0, sizeof s);
  s.profile = static_cast<uint8_t>(r.ReadBits(3));
  if (s.profile > 2) return false;
  r.SkipBits(1);  // still_picture
  s.reducedStillPictureHeader = r.ReadBit() != 0;
  if (s.reducedStillPictureHeader) {
    s.level0 = static_cast<uint8_t>(r.ReadBits(5));
  } else {
    bool decoderModelInfo = false;
    uint32_t bufferDelayLength = 0;
    if (r.ReadBit() != 0) {  // timing_info_present_flag
      r.SkipBits(64);        // num_units_in_display_tick, time_scale
      if (r.ReadBit() != 0) r.ReadUvlc();  // equal_picture_interval: num_ticks_per_picture_minus_1
      decoderModelInfo = r.ReadBit() != 0;
      if (decoderModelInfo) {
        // The delay width in bits, used for the two delay fields skipped per operating point
        // below.
        bufferDelayLength = r.ReadBits(5) + 1;
        r.SkipBits(32 + 5 + 5);  // num_units_in_decoding_tick, two length fields
      }
    }
    const bool initialDisplayDelay = r.ReadBit() != 0;
    const uint32_t operatingPoints = r.ReadBits(5) + 1;
    // r.Ok() ends the loop once the header is cut short; the final check still rejects it.
    for (uint32_t i = 0; i < operatingPoints && r.Ok(); ++i) {
      r.SkipBits(12);  // operating_point_idc
      const uint8_t level = static_cast<uint8_t>(r.ReadBits(5));
      // seq_tier is coded only for levels above 7; lower levels keep tier 0.
      const uint8_t tier = level > 7 ? static_cast<uint8_t>(r.ReadBit()) : 0;
      if (i == 0) {
        s.level0 = level;
        s.tier0 = tier;
      }
      if (decoderModelInfo && r.ReadBit() != 0) {
        r.SkipBits(2 * static_cast<size_t>(bufferDelayLength) + 1);  // delays, low_delay_mode_flag
      }
      if (initialDisplayDelay && r.ReadBit() != 0) r.SkipBits(4);
    }
  }
  const int widthBits = static_cast<int>(r.ReadBits(4)) + 1;
  const int heightBits = static_cast<int>(r.ReadBits(4)) + 1;
  s.maxWidth = r.ReadBits(widthBits) + 1;
  s.maxHeight = r.ReadBits(heightBits) + 1;
  if (!s.reducedStillPictureHeader && r.ReadBit() != 0) r.SkipBits(4 + 3);  // frame ids
  r.SkipBits(3);  // use_128x128_superblock, enable_filter_intra, enable_intra_edge_filter
  if (!s.reducedStillPictureHeader) {
    r.SkipBits(4);  // interintra, masked, warped motion, dual filter
    const bool orderHint = r.ReadBit() != 0;
    if (orderHint) r.SkipBits(2);  // jnt_comp, ref_frame_mvs
    uint32_t forceScreenContentTools = 2;
    // forceScreenContentTools stays 2 when seq_choose_screen_content_tools is 1, else it is the
    // next bit; seq_force_integer_mv is skipped only when seq_choose_integer_mv reads 0.
    if (r.ReadBit() == 0) forceScreenContentTools = r.ReadBit();  // seq_choose_screen_content_tools
    if (forceScreenContentTools > 0 && r.ReadBit() == 0) r.SkipBits(1);  // seq_choose_integer_mv
    if (orderHint) r.SkipBits(3);  // order_hint_bits_minus_1
  }
  r.SkipBits(3);  // superres, cdef, restoration
  // color_config()
  s.highBitdepth = static_cast<uint8_t>(r.ReadBit());
  // Profile 2 with high_bitdepth and twelve_bit gives 12; high_bitdepth alone gives 10, neither
  // gives 8.
  int bitDepth = s.highBitdepth ? 10 : 8;
  if (s.profile == 2 && s.highBitdepth) {
    s.twelveBit = static_cast<uint8_t>(r.ReadBit());
    bitDepth = s.twelveBit ? 12 : 10;
  }
  // Profile 1 has no mono_chrome bit and reads as colour.
  s.monochrome = s.profile == 1 ? 0 : static_cast<uint8_t>(r.ReadBit());
  uint32_t primaries = 2, transfer = 2, matrix = 2;  // unspecified
  s.bitDepth = static_cast<uint8_t>(bitDepth);
  if (r.ReadBit() != 0) {
    s.hasColorDescription = true;
    primaries = r.ReadBits(8);
    transfer = r.ReadBits(8);
    matrix = r.ReadBits(8);
  }
  s.colorPrimaries = static_cast<uint8_t>(primaries);
  s.transferCharacteristics = static_cast<uint8_t>(transfer);
  s.matrixCoefficients = static_cast<uint8_t>(matrix);
  if (s.monochrome) {
    s.subsamplingX = s.subsamplingY = 1;
    // color_range follows; a header cut short before it still reads as before.
    if (r.BitsLeft() > 0) s.fullRange = r.ReadBit() != 0;
  } else if (primaries == 1 && transfer == 13 && matrix == 0) {  // sRGB: 4:4:4
    // Primaries 1, transfer 13 and matrix 0 code no color_range bit: full range, no subsampling.
    s.subsamplingX = s.subsamplingY = 0;
    s.fullRange = true;
  } else {
    s.fullRange = r.ReadBit() != 0;  // color_range
    if (s.profile == 0) {
      s.subsamplingX = s.subsamplingY = 1;
    } else if (s.profile == 1) {
      s.subsamplingX = s.subsamplingY = 0;
    } else if (bitDepth == 12) {
      s.subsamplingX = static_cast<uint8_t>(r.ReadBit());
      s.subsamplingY = s.subsamplingX ? static_cast<uint8_t>(r.ReadBit()) : 0;
    } else {
      s.subsamplingX = 1;
      s.subsamplingY = 0;
    }
    if (s.subsamplingX && s.subsamplingY) {
      s.chromaSamplePosition = static_cast<uint8_t>(r.ReadBits(2));
    }
  }
  // This one check covers every read above; on failure *info is left untouched.
  if (!r.Ok()) return false;
  *info = s;
  return true;
}

Av1FrameKind ReadAv1FrameKind(const uint8_t* payload, size_t length,
                              bool reducedStillPictureHeader) {
  // A reduced still picture header codes no such frame header bits; its frame counts as a shown
  // key frame.
  if (reducedStillPictureHeader) return AV1_FRAME_KEY_SHOWN;
  CBitReader r(payload, length);
  const bool showExisting = r.ReadBit() != 0;
  const uint32_t frameType = r.ReadBits(2);
  const bool showFrame = r.ReadBit() != 0;
  if (!r.Ok()) return AV1_FRAME_UNREADABLE;
  // frame_type 0 is a key frame; with show_existing_frame set the result is OTHER whatever the
  // next bits hold.
  return !showExisting && frameType == 0 && showFrame ? AV1_FRAME_KEY_SHOWN : AV1_FRAME_OTHER;
}

size_t BuildAv1CodecConfigurationRecord(const Av1SequenceInfo& info, const uint8_t* sequenceObu,
                                        size_t sequenceObuSize, uint8_t* out, size_t size) {
  const size_t total = kAv1ConfigHeaderSize + sequenceObuSize;
  // Nothing is written unless the four header bytes and the OBU all fit.
  if (out == nullptr || size < total || (sequenceObu == nullptr && sequenceObuSize > 0)) return 0;
  out[0] = 0x81;  // marker, version 1
  // Profile in the top three bits, level in the low five: profile 0, level 8 gives 0x08.
  out[1] = static_cast<uint8_t>((info.profile << 5) | (info.level0 & 0x1F));
  out[2] = static_cast<uint8_t>((info.tier0 << 7) | (info.highBitdepth << 6) |
                                (info.twelveBit << 5) | (info.monochrome << 4) |
                                (info.subsamplingX << 3) | (info.subsamplingY << 2) |
                                (info.chromaSamplePosition & 0x03));
  out[3] = 0x00;  // no initial_presentation_delay
  if (sequenceObuSize > 0) std::memcpy(out + kAv1ConfigHeaderSize, sequenceObu, sequenceObuSize);
  return total;
}
