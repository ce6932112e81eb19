// Splits an AV1 file into temporal units, one per frame the host sends: an
// IVF file (a 32-byte header, then each frame behind a 12-byte header) or a
// low-overhead OBU stream (.obu: every
// temporal unit begins with a temporal delimiter, every OBU has its size).
#ifndef TVKCAST_AV1READER_H
#define TVKCAST_AV1READER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "AnnexBReader.h"
#include "ByteWindow.h"

namespace tvkcast {

class CAv1Splitter {
 public:
  using Step = SplitStep;
  // Larger frames are taken for a broken file rather than read into memory.
  static const size_t kMaxUnitSize = 64u << 20;

  CAv1Splitter() = default;
  CAv1Splitter(const CAv1Splitter&) = delete;
  CAv1Splitter& operator=(const CAv1Splitter&) = delete;

  // Starts on the stream of window, which must outlive the splitter: an IVF
  // header of AV1, or a temporal delimiter first. False with the reason.
  bool Start(CByteWindow& window, std::string& error);
  // The next temporal unit (kUnit; for IVF the frame without its header);
  // kEnd after the last; kError with the reason for bytes that are not AV1
  // OBUs, after which every call gives kError. keyFrame: the unit holds a
  // shown key frame; hasParameterSets: a sequence header.
  Step NextUnit(AccessUnit& unit, std::string& error);

  // The payload of the first sequence header OBU; empty before one is seen.
  const std::vector<uint8_t>& SequenceHeader() const { return m_sequence; }
  // Frames per second from the IVF header's time base; 0 for an OBU stream
  // or a time base that gives no plausible rate.
  double FrameRate() const { return m_frameRate; }
  size_t DroppedTailBytes() const { return m_droppedTailBytes; }

 private:
  // Bytes [.., end) are in the window (reading more, keeping from keepFrom);
  // false when the stream ends first.
  bool Have(size_t end, size_t keepFrom);
  Step Fail(const std::string& reason, std::string& error);
  // One OBU's extent at pos (reading as needed): false at the stream's end,
  // with *broken set when the bytes there are no OBU.
  bool ReadObu(size_t pos, size_t keepFrom, int* type, size_t* end, bool* broken);
  // Key frame and sequence header of a complete unit.
  void Describe(AccessUnit& unit);

  CByteWindow* m_window = nullptr;
  bool m_ivf = false;
  size_t m_pos = 0;  // where the next unit (IVF: its frame header) begins
  size_t m_units = 0;
  bool m_failed = false;
  std::string m_error;
  std::vector<uint8_t> m_sequence;
  bool m_reduced = false;  // reduced_still_picture_header of the latest sequence header
  double m_frameRate = 0;
  size_t m_droppedTailBytes = 0;
};

}  // namespace tvkcast

#endif  // TVKCAST_AV1READER_H
