// Splits an H.264 or HEVC Annex-B byte stream into access units.
#ifndef TVKCAST_ANNEXBREADER_H
#define TVKCAST_ANNEXBREADER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ByteWindow.h"

namespace tvkcast {

struct NalUnit {
  size_t startCode;  // offset of the first byte of its start code
  size_t payload;    // offset of the NAL header byte
  size_t end;        // one past its last byte (trailing zero bytes excluded)
  int type;          // nal_unit_type (of H.264 or HEVC, as the splitter reads)
};

struct AccessUnit {
  size_t offset;          // first byte of its first start code
  size_t length;          // up to the next access unit, start codes included
  bool keyFrame;          // holds an IDR slice (HEVC: an IRAP picture; AV1: a shown key frame)
  bool hasParameterSets;  // holds both an SPS and a PPS (HEVC: and a VPS; AV1: a sequence header)
};

struct AnnexBStream {
  std::vector<AccessUnit> units;
  size_t spsOffset = 0;  // first SPS NAL unit (header byte on), if spsLength > 0
  size_t spsLength = 0;
  size_t droppedTailBytes = 0;  // an incomplete last access unit that was left out
  bool hasBSlices = false;      // B-frames: decoding order differs from display order
};

// Finds the access units of an Annex-B stream one at a time, so that a sender
// can find each just before sending it, while its bytes are still in the
// cache when they are copied: the file is read from memory once instead of
// twice. It reads through a CByteWindow, asking it for more where a NAL unit
// runs past what is in memory; offsets are from the start of the stream.
// Grouping: a new access unit begins at an access unit delimiter, SPS, PPS,
// SEI or types 14-18 after a slice, or at a slice whose first_mb_in_slice is
// 0 after a slice. For HEVC (SetHevc): at a VPS, SPS, PPS, delimiter, prefix
// SEI or types 41-44 and 48-55 after a slice, or at a slice with
// first_slice_segment_in_pic_flag after a slice. Every read stays inside the
// window.
class CAnnexBSplitter {
 public:
  using Step = SplitStep;

  CAnnexBSplitter() = default;
  CAnnexBSplitter(const CAnnexBSplitter&) = delete;
  CAnnexBSplitter& operator=(const CAnnexBSplitter&) = delete;

  // Reads HEVC instead of H.264 from the next Start on.
  void SetHevc(bool hevc) { m_hevc = hevc; }

  // Starts on data[0, length), which must stay valid while the splitter is
  // used. False when the data does not begin with a start code (after
  // optional leading zero bytes).
  bool Start(const uint8_t* data, size_t length);
  // Starts on the stream of window, which must outlive the splitter; false
  // with the reason in error as above (or the read error).
  bool Start(CByteWindow& window, std::string& error);

  // The next NAL unit; false after the last one.
  bool NextNal(NalUnit& nal);

  // The next access unit (kUnit); kEnd after the last one; kError with a
  // reason in error when the data is not H.264 (a NAL unit type H.264 does not
  // use, or no picture at all), after which every call gives kError. A unit's
  // bytes stay in the window until released (CByteWindow::Release).
  Step NextUnit(AccessUnit& unit, std::string& error);

  // What the units found so far showed.
  size_t SpsOffset() const { return m_spsOffset; }
  size_t SpsLength() const { return m_sps.size(); }
  // The first SPS, header byte (HEVC: both header bytes) on.
  const std::vector<uint8_t>& Sps() const { return m_sps; }
  bool HasBSlices() const { return m_hasBSlices; }
  size_t DroppedTailBytes() const { return m_droppedTailBytes; }

 private:
  void Reset();
  bool Begin();
  bool HasParameterSets() const;
  size_t NextStartCode(size_t from);
  size_t NeededFrom() const;

  bool m_hevc = false;
  CByteWindow m_memory;  // the window of Start(data, length)
  CByteWindow* m_window = nullptr;
  size_t m_code = 0;          // the start code NextNal looks at next
  size_t m_codeBegin = 0;     // where the next NAL unit's start code region begins
  bool m_hasPending = false;  // a NAL unit read ahead that opens the next unit
  NalUnit m_pending{};
  bool m_inUnit = false;
  bool m_sawSlice = false;
  bool m_hasVps = false;
  bool m_hasSps = false;
  bool m_hasPps = false;
  AccessUnit m_unit{};
  size_t m_unitsFound = 0;
  bool m_failed = false;
  std::string m_error;
  size_t m_spsOffset = 0;
  std::vector<uint8_t> m_sps;
  bool m_hasBSlices = false;
  size_t m_droppedTailBytes = 0;
};

// Finds the NAL units of data[0, length). Returns false when the data does not
// begin with a start code (after optional leading zero bytes).
bool FindNalUnits(const uint8_t* data, size_t length, std::vector<NalUnit>& nals);

// Every access unit of the data at once (CAnnexBSplitter to the end). Returns
// false with a reason in error when the data is not an Annex-B H.264 stream
// holding at least one slice.
bool SplitAccessUnits(const uint8_t* data, size_t length, AnnexBStream& stream, std::string& error);

}  // namespace tvkcast

#endif  // TVKCAST_ANNEXBREADER_H
