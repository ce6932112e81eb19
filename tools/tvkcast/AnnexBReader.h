// Splits an H.264 Annex-B byte stream into access units.
#ifndef TVKCAST_ANNEXBREADER_H
#define TVKCAST_ANNEXBREADER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tvkcast {

struct NalUnit {
  size_t startCode;  // offset of the first byte of its start code
  size_t payload;    // offset of the NAL header byte
  size_t end;        // one past its last byte (trailing zero bytes excluded)
  int type;          // nal_unit_type
};

struct AccessUnit {
  size_t offset;          // first byte of its first start code
  size_t length;          // up to the next access unit, start codes included
  bool keyFrame;          // holds an IDR slice
  bool hasParameterSets;  // holds both an SPS and a PPS
};

struct AnnexBStream {
  std::vector<AccessUnit> units;
  size_t spsOffset = 0;  // first SPS NAL unit (header byte on), if spsLength > 0
  size_t spsLength = 0;
  size_t droppedTailBytes = 0;  // an incomplete last access unit that was left out
  bool hasBSlices = false;      // B-frames: decoding order differs from display order
};

// Finds the NAL units of data[0, length). Returns false when the data does not
// begin with a start code (after optional leading zero bytes).
bool FindNalUnits(const uint8_t* data, size_t length, std::vector<NalUnit>& nals);

// Groups the NAL units into access units: a new one begins at an access unit
// delimiter, SPS, PPS, SEI or types 14-18 after a slice, or at a slice whose
// first_mb_in_slice is 0 after a slice. Returns false with a reason in error
// when the data is not an Annex-B H.264 stream holding at least one slice.
bool SplitAccessUnits(const uint8_t* data, size_t length, AnnexBStream& stream, std::string& error);

}  // namespace tvkcast

#endif  // TVKCAST_ANNEXBREADER_H
