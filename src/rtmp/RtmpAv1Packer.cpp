/*
 * Turns AV1 temporal units into Enhanced RTMP video messages under the AV1 FourCC. The latest
 * sequence header OBU is kept, rewritten with a size field, and feeds the
 * AV1CodecConfigurationRecord of the sequence-header message. PackFrame leaves out temporal
 * delimiters, hands the other OBUs on as pieces pointing into the caller's buffer, and reads the
 * frame headers to decide whether the unit holds a shown key frame. TakeConfiguration can prime
 * the sequence header from a separate buffer before any frame.
 */
#include "rtmp/RtmpAv1Packer.h"

#include <cstring>

#include "rtmp/RtmpHevcPacker.h"

namespace {

// The has-size-field bit of the first OBU header byte.
constexpr uint8_t kObuHasSizeField = 0x02;

}  // namespace

CRtmpAv1Packer::CRtmpAv1Packer()
    : m_sequence(), m_nSequence(0), m_info(), m_prefix(), m_sizedHeader() {}

bool CRtmpAv1Packer::TakeSequenceHeader(const Av1Obu& obu) {
  Av1SequenceInfo info;
  if (!ParseAv1SequenceHeader(obu.payload, obu.payloadSize, &info)) return false;
  // Kept with its size field, as configOBUs wants it.
  uint8_t sized[kMaxSequenceHeaderSize];
  size_t n = obu.headerSize;
  // Leaves room for the LEB128 size field, at most 5 bytes for a 32-bit value; a payload too big
  // for the buffer is not taken.
  if (obu.payloadSize > sizeof sized - n - 5) return false;
  std::memcpy(sized, obu.data, n);
  sized[0] = static_cast<uint8_t>(sized[0] | kObuHasSizeField);
  n += WriteLeb128(static_cast<uint32_t>(obu.payloadSize), sized + n);
  std::memcpy(sized + n, obu.payload, obu.payloadSize);
  n += obu.payloadSize;
  // An identical sequence header returns false, so only a real change makes PackFrame report a new
  // configuration.
  if (n == m_nSequence && std::memcmp(sized, m_sequence, n) == 0) return false;
  std::memcpy(m_sequence, sized, n);
  m_nSequence = n;
  m_info = info;
  return true;
}

bool CRtmpAv1Packer::TakeConfiguration(const uint8_t* data, size_t length) {
  CAv1ObuReader reader(data, length);
  Av1Obu obu;
  // The first sequence header OBU ends the search even when it cannot be parsed; the result then
  // rests on whatever configuration was held before.
  while (reader.Next(&obu) == CAv1ObuReader::OBU_OK) {
    if (obu.type == AV1_OBU_SEQUENCE_HEADER) {
      TakeSequenceHeader(obu);
      break;
    }
  }
  return HasConfiguration();
}

// reduced carries the reduced-still-picture flag across the OBUs of one buffer, so a frame header
// is read with the sequence header before it in that buffer, or else with the stored one.
bool CRtmpAv1Packer::IsShownKeyFrame(const Av1Obu& obu, bool* reduced) {
  // Frame headers are read with the latest sequence header before them.
  Av1SequenceInfo info;
  if (obu.type == AV1_OBU_SEQUENCE_HEADER &&
      ParseAv1SequenceHeader(obu.payload, obu.payloadSize, &info)) {
    *reduced = info.reducedStillPictureHeader;
  }
  return (obu.type == AV1_OBU_FRAME || obu.type == AV1_OBU_FRAME_HEADER) &&
         ReadAv1FrameKind(obu.payload, obu.payloadSize, *reduced) == AV1_FRAME_KEY_SHOWN;
}

// The host's key-frame flag is ignored; only a frame or frame-header OBU that reads as a shown key
// frame counts.
bool CRtmpAv1Packer::IsKeyFrame(const uint8_t* data, size_t length, bool keyFrame) const {
  (void)keyFrame;
  CAv1ObuReader reader(data, length);
  Av1Obu obu;
  bool reduced = m_info.reducedStillPictureHeader;
  while (reader.Next(&obu) == CAv1ObuReader::OBU_OK) {
    if (IsShownKeyFrame(obu, &reduced)) return true;
  }
  return false;
}

size_t CRtmpAv1Packer::BuildSequenceHeader(char* out, size_t size) const {
  // Zero before any sequence header, or when out cannot hold the extended header plus the record.
  if (!HasConfiguration() || size < kRtmpExHeaderSize) return 0;
  const size_t record = BuildAv1CodecConfigurationRecord(
      m_info, m_sequence, m_nSequence, reinterpret_cast<uint8_t*>(out + kRtmpExHeaderSize),
      size - kRtmpExHeaderSize);
  if (record == 0) return 0;
  PutRtmpExHeader(out, true, RTMP_EX_SEQUENCE_START, kRtmpFourCcAv1);
  return kRtmpExHeaderSize + record;
}

bool CRtmpAv1Packer::PackFrame(const uint8_t* data, size_t length, bool keyFrame,
                               int32_t compositionMs, RtmpBodyParts* parts,
                               RtmpFrameFacts* facts) {
  (void)keyFrame;       // the bitstream decides
  (void)compositionMs;  // AV1 frames go out in presentation order: no composition time
  parts->clear();
  // Slot for the extended header, filled after the loop once the key flag is known.
  parts->push_back(RtmpBodyPart{m_prefix, sizeof m_prefix});
  const bool configured = HasConfiguration();
  bool changed = false;
  bool key = false;
  bool reduced = m_info.reducedStillPictureHeader;
  // Neighbouring OBUs that go out as they are make one piece.
  const char* run = nullptr;
  size_t runLength = 0;
  // Pushes the pending run of unchanged OBUs as one piece pointing into the caller's data.
  auto endRun = [&]() {
    if (runLength > 0) parts->push_back(RtmpBodyPart{run, runLength});
    runLength = 0;
  };
  CAv1ObuReader reader(data, length);
  Av1Obu obu;
  CAv1ObuReader::Result result;
  while ((result = reader.Next(&obu)) == CAv1ObuReader::OBU_OK) {
    // Temporal delimiters are left out of the message and split the run around them.
    if (obu.type == AV1_OBU_TEMPORAL_DELIMITER) {
      endRun();
      continue;
    }
    if (obu.type == AV1_OBU_SEQUENCE_HEADER) {
      // TakeSequenceHeader is evaluated before ||, so every sequence header in the unit is taken
      // even after one has already changed.
      changed = TakeSequenceHeader(obu) || changed;
    }
    key = key || IsShownKeyFrame(obu, &reduced);
    if (!obu.hasSizeField) {
      // Only ever the last OBU of the buffer.
      endRun();
      // The rewritten header with the size bit and LEB128 size lives in m_sizedHeader; the payload
      // follows as its own piece.
      std::memcpy(m_sizedHeader, obu.data, obu.headerSize);
      m_sizedHeader[0] = static_cast<char>(m_sizedHeader[0] | kObuHasSizeField);
      const size_t field = WriteLeb128(static_cast<uint32_t>(obu.payloadSize),
                                       reinterpret_cast<uint8_t*>(m_sizedHeader + obu.headerSize));
      parts->push_back(RtmpBodyPart{m_sizedHeader, obu.headerSize + field});
      if (obu.payloadSize > 0) {
        parts->push_back(RtmpBodyPart{reinterpret_cast<const char*>(obu.payload), obu.payloadSize});
      }
      continue;
    }
    if (runLength == 0) run = reinterpret_cast<const char*>(obu.data);
    runLength += obu.totalSize;
  }
  endRun();
  // A reader error, or a unit with nothing but delimiters (only the prefix part left), yields no
  // message.
  if (result == CAv1ObuReader::OBU_ERROR || parts->size() == 1) {
    parts->clear();
    return false;
  }
  PutRtmpExHeader(m_prefix, key, RTMP_EX_CODED_FRAMES, kRtmpFourCcAv1);
  // The configuration counts as changed only when one existed before this frame, so the very first
  // sequence header is not reported as a change.
  if (facts != nullptr) *facts = RtmpFrameFacts{key, configured && changed};
  return true;
}
