// Picture size and profile from an H.264 sequence parameter set.
#ifndef TVKCAST_SPSPARSER_H
#define TVKCAST_SPSPARSER_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tvkcast {

struct SpsInfo {
  int profileIdc = 0;
  int levelIdc = 0;
  int width = 0;   // luma samples after cropping
  int height = 0;  // luma samples after cropping, whole frame
  bool frameMbsOnly = true;
  double frameRate = 0;  // from the VUI timing information; 0 when absent
};

// Removes emulation prevention bytes (00 00 03 -> 00 00).
std::vector<uint8_t> NalToRbsp(const uint8_t* nal, size_t length);

// nal: one NAL unit of type 7 starting with its header byte, without start code.
// Returns false for anything that is not a complete, plausible SPS.
bool ParseSps(const uint8_t* nal, size_t length, SpsInfo& info);

}  // namespace tvkcast

#endif  // TVKCAST_SPSPARSER_H
