// Builders of the byte streams the tvkcast readers take apart: H.264 header
// fields bit by bit, Annex-B streams and ADTS frames.
#ifndef TVK_TESTS_TOOLS_STREAMBUILDER_H
#define TVK_TESTS_TOOLS_STREAMBUILDER_H

#include <cstdint>
#include <vector>

#include "support/BitWriter.h"

namespace tvktest {

// Inserts emulation prevention bytes, as an encoder does.
inline std::vector<uint8_t> RbspToNal(uint8_t header, const std::vector<uint8_t>& rbsp) {
  std::vector<uint8_t> nal{header};
  const std::vector<uint8_t> payload = WithEmulationPrevention(rbsp);
  nal.insert(nal.end(), payload.begin(), payload.end());
  return nal;
}

struct SpsFields {
  int profileIdc = 66;
  int levelIdc = 31;
  int chromaFormatIdc = 1;  // only written for the high profiles
  bool scalingMatrix = false;
  int pocType = 0;
  int widthMbs = 80;
  int heightMapUnits = 45;
  bool frameMbsOnly = true;
  bool cropping = false;
  int cropLeft = 0, cropRight = 0, cropTop = 0, cropBottom = 0;
  bool vui = false;  // with aspect ratio, signal type and timing information
  uint32_t unitsInTick = 0;
  uint32_t timeScale = 0;
};

inline std::vector<uint8_t> BuildSps(const SpsFields& f) {
  BitWriter w;
  w.Bits(static_cast<uint32_t>(f.profileIdc), 8);
  w.Bits(0, 8);
  w.Bits(static_cast<uint32_t>(f.levelIdc), 8);
  w.Ue(0);  // seq_parameter_set_id
  if (f.profileIdc == 100 || f.profileIdc == 110 || f.profileIdc == 122 || f.profileIdc == 244) {
    w.Ue(static_cast<uint32_t>(f.chromaFormatIdc));
    if (f.chromaFormatIdc == 3) w.Bit(0);
    w.Ue(0);
    w.Ue(0);
    w.Bit(0);
    w.Bit(f.scalingMatrix ? 1 : 0);
    if (f.scalingMatrix) {
      const int lists = f.chromaFormatIdc == 3 ? 12 : 8;
      for (int i = 0; i < lists; ++i) {
        w.Bit(1);  // list present: deltas walk the scale through some values, then end
        const int size = i < 6 ? 16 : 64;
        for (int j = 0; j < size; ++j) w.Se(j == size - 1 ? -17 : 1);
      }
    }
  }
  w.Ue(0);  // log2_max_frame_num_minus4
  w.Ue(static_cast<uint32_t>(f.pocType));
  if (f.pocType == 0) {
    w.Ue(2);
  } else if (f.pocType == 1) {
    w.Bit(0);
    w.Se(-2);
    w.Se(3);
    w.Ue(2);
    w.Se(5);
    w.Se(-5);
  }
  w.Ue(4);  // max_num_ref_frames
  w.Bit(0);
  w.Ue(static_cast<uint32_t>(f.widthMbs - 1));
  w.Ue(static_cast<uint32_t>(f.heightMapUnits - 1));
  w.Bit(f.frameMbsOnly ? 1 : 0);
  if (!f.frameMbsOnly) w.Bit(0);
  w.Bit(1);
  w.Bit(f.cropping ? 1 : 0);
  if (f.cropping) {
    w.Ue(static_cast<uint32_t>(f.cropLeft));
    w.Ue(static_cast<uint32_t>(f.cropRight));
    w.Ue(static_cast<uint32_t>(f.cropTop));
    w.Ue(static_cast<uint32_t>(f.cropBottom));
  }
  w.Bit(f.vui ? 1 : 0);  // vui_parameters_present_flag
  if (f.vui) {
    w.Bit(1);
    w.Bits(255, 8);  // extended SAR
    w.Bits(4, 16);
    w.Bits(3, 16);
    w.Bit(0);  // overscan
    w.Bit(1);  // video signal type with colour description
    w.Bits(5, 3);
    w.Bit(0);
    w.Bit(1);
    w.Bits(0x010101, 24);
    w.Bit(1);  // chroma location
    w.Ue(1);
    w.Ue(2);
    w.Bit(f.timeScale != 0 ? 1 : 0);
    if (f.timeScale != 0) {
      w.Bits(f.unitsInTick, 32);
      w.Bits(f.timeScale, 32);
      w.Bit(1);
    }
    w.Bits(0, 5);  // no HRD, no pic_struct, no restrictions
  }
  return RbspToNal(0x67, w.Finish());
}

// A slice NAL unit: header byte, first_mb_in_slice, then filler.
inline std::vector<uint8_t> Slice(int type, uint32_t firstMb, size_t fill = 20) {
  BitWriter w;
  w.Ue(firstMb);
  w.Ue(type == 5 ? 7 : 5);  // slice_type
  std::vector<uint8_t> nal{static_cast<uint8_t>(type == 5 ? 0x65 : 0x41)};
  for (uint8_t byte : w.Finish()) nal.push_back(byte);
  for (size_t i = 0; i < fill; ++i) nal.push_back(static_cast<uint8_t>(0x80 | i));
  return nal;
}

// Appends a NAL unit behind a 3- or 4-byte start code.
inline void AppendNal(std::vector<uint8_t>& stream, const std::vector<uint8_t>& nal,
                      int startCodeLength = 4) {
  for (int i = 0; i < startCodeLength - 1; ++i) stream.push_back(0);
  stream.push_back(1);
  stream.insert(stream.end(), nal.begin(), nal.end());
}

struct AdtsFields {
  int profile = 1;          // AAC LC
  int sampleRateIndex = 3;  // 48000
  int channels = 2;
  bool crc = false;
  int rawBlocks = 1;
  size_t payload = 100;
};

inline std::vector<uint8_t> BuildAdtsFrame(const AdtsFields& f) {
  const size_t header = f.crc ? 9 : 7;
  const size_t length = header + f.payload;
  std::vector<uint8_t> frame(length, 0x5A);
  frame[0] = 0xFF;
  frame[1] = static_cast<uint8_t>(0xF0 | (f.crc ? 0 : 1));
  frame[2] = static_cast<uint8_t>((f.profile << 6) | (f.sampleRateIndex << 2) | (f.channels >> 2));
  frame[3] = static_cast<uint8_t>(((f.channels & 3) << 6) | ((length >> 11) & 3));
  frame[4] = static_cast<uint8_t>((length >> 3) & 0xFF);
  frame[5] = static_cast<uint8_t>(((length & 7) << 5) | 0x1F);
  frame[6] = static_cast<uint8_t>(0xFC | (f.rawBlocks - 1));
  return frame;
}

}  // namespace tvktest

#endif  // TVK_TESTS_TOOLS_STREAMBUILDER_H
