// Small pieces of real encoder output for the unit tests: the parameter sets
// libx265 wrote for a 320x240 Main-profile clip (level 2) and the temporal
// delimiter and sequence header SVT-AV1 wrote for a 320x240 4:2:0 8-bit one,
// with a few hand-made slices and OBUs around them.
#ifndef TVK_TESTS_SUPPORT_VIDEOSAMPLES_H
#define TVK_TESTS_SUPPORT_VIDEOSAMPLES_H

#include <cstdint>
#include <string>
#include <vector>

namespace tvktest {
namespace samples {

using Bytes = std::vector<uint8_t>;

inline Bytes FromHex(const char* hex) {
  Bytes out;
  for (const char* p = hex; p[0] != '\0' && p[1] != '\0'; p += 2) {
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(p, 2), nullptr, 16)));
  }
  return out;
}

inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline const Bytes kStartCode = {0, 0, 0, 1};

inline Bytes HevcVps() { return FromHex("40010c01ffff01600000030090000003000003003c959409"); }
inline Bytes HevcSps() {
  return FromHex(
      "42010101600000030090000003000003003ca00a080f16595952930bc05a020000030002000003003210");
}
inline Bytes HevcPps() { return FromHex("4401c073c189"); }
inline Bytes HevcAud() { return {0x46, 0x01, 0x50}; }
// Slices: an IDR (type 20), a CRA (21), a trailing picture (1), a RASL (8).
inline Bytes HevcIdrSlice() { return {0x28, 0x01, 0xAC, 0x74, 0x40, 0xBA}; }
inline Bytes HevcCraSlice() { return {0x2A, 0x01, 0xAF, 0x11}; }
inline Bytes HevcTrailSlice() { return {0x02, 0x01, 0xD0, 0x21, 0x49}; }
inline Bytes HevcRaslSlice() { return {0x10, 0x01, 0xE0, 0x24}; }

// An access unit in Annex-B form: each unit behind a 4-byte start code.
inline Bytes AnnexB(std::initializer_list<Bytes> units) {
  Bytes out;
  for (const Bytes& u : units) {
    out.insert(out.end(), kStartCode.begin(), kStartCode.end());
    out.insert(out.end(), u.begin(), u.end());
  }
  return out;
}

inline Bytes Av1TemporalDelimiter() { return {0x12, 0x00}; }
inline Bytes Av1SequenceHeader() {
  return {0x0A, 0x0B, 0x00, 0x00, 0x00, 0x04, 0x3C, 0xFF, 0xBC, 0xFB, 0xF9, 0x00, 0x40};
}
// Frame OBUs (type 6, with size fields) whose uncompressed header begins with
// a shown key frame, a shown inter frame, and a hidden key frame.
inline Bytes Av1KeyFrame() { return {0x32, 0x04, 0x10, 0x11, 0x22, 0x33}; }
inline Bytes Av1InterFrame() { return {0x32, 0x03, 0x30, 0x44, 0x55}; }
inline Bytes Av1HiddenKeyFrame() { return {0x32, 0x02, 0x00, 0x66}; }

}  // namespace samples
}  // namespace tvktest

#endif  // TVK_TESTS_SUPPORT_VIDEOSAMPLES_H
