/*
 * Packs HEVC for Enhanced RTMP: PutRtmpExHeader writes the flag byte (header bit, frame type,
 * packet type) and the FourCC most significant byte first; TakeConfiguration feeds the host's
 * Annex B parameter sets into m_sets, which BuildSequenceHeader turns into a decoder configuration
 * record behind that header. PackFrame splits each access unit into body parts led by m_prefix,
 * judging key frames from NAL types rather than the host's flag.
 */
#include "rtmp/RtmpHevcPacker.h"

#include "video/AnnexBScanner.h"

void PutRtmpExHeader(char* out, bool keyFrame, RtmpExPacketType type, uint32_t fourCc) {
  out[0] = static_cast<char>(kRtmpExHeaderBit | (keyFrame ? kRtmpExKeyFrame : kRtmpExInterFrame) |
                             type);
  out[1] = static_cast<char>(fourCc >> 24);
  out[2] = static_cast<char>(fourCc >> 16);
  out[3] = static_cast<char>(fourCc >> 8);
  out[4] = static_cast<char>(fourCc);
}

bool CRtmpHevcPacker::TakeConfiguration(const uint8_t* data, size_t length) {
  CAnnexBScanner scanner(data, length);
  const uint8_t* nal;
  size_t n;
  m_sets.BeginAccessUnit();
  while (scanner.Next(&nal, &n)) m_sets.Add(nal, n);
  m_sets.EndAccessUnit();
  return m_sets.IsComplete();
}

bool CRtmpHevcPacker::IsKeyFrame(const uint8_t* data, size_t length, bool keyFrame) const {
  (void)keyFrame;
  CAnnexBScanner scanner(data, length);
  const uint8_t* nal;
  size_t n;
  while (scanner.Next(&nal, &n)) {
    if (HevcIsIrap(HevcNalTypeOf(nal[0]))) return true;
  }
  return false;
}

size_t CRtmpHevcPacker::BuildSequenceHeader(char* out, size_t size) const {
  if (size < kRtmpExHeaderSize) return 0;
  const size_t record = m_sets.BuildDecoderConfigurationRecord(
      reinterpret_cast<uint8_t*>(out + kRtmpExHeaderSize), size - kRtmpExHeaderSize);
  if (record == 0) return 0;
  PutRtmpExHeader(out, true, RTMP_EX_SEQUENCE_START, kRtmpFourCcHevc);
  return kRtmpExHeaderSize + record;
}

bool CRtmpHevcPacker::PackFrame(const uint8_t* data, size_t length, bool keyFrame,
                                int32_t compositionMs, RtmpBodyParts* parts,
                                RtmpFrameFacts* facts) {
  (void)keyFrame;  // the bitstream decides
  parts->clear();
  // The prefix goes first, but its frame type depends on the units scanned below, so its length is
  // set only after the scan.
  parts->push_back(RtmpBodyPart{m_prefix, 0});  // filled in once the units are known
  const bool configured = m_sets.IsComplete();
  bool irap = false;
  m_sets.BeginAccessUnit();
  const bool any = m_units.Append(data, length, parts, [&](const uint8_t* nal, size_t n) {
    const int type = HevcNalTypeOf(nal[0]);
    irap = irap || HevcIsIrap(type);
    m_sets.Add(nal, n);
    // Every unit still updates the parameter sets, even when it is left out.
    return type != HEVC_NAL_AUD;  // the message itself delimits the access unit
  });
  const bool changed = m_sets.EndAccessUnit();
  // The sets were updated even so.
  if (!any) {
    parts->clear();
    return false;
  }
  // A composition of 0 chooses CodedFramesX, which has no composition bytes.
  const bool withComposition = compositionMs != 0;
  PutRtmpExHeader(m_prefix, irap, withComposition ? RTMP_EX_CODED_FRAMES : RTMP_EX_CODED_FRAMES_X,
                  kRtmpFourCcHevc);
  size_t prefix = kRtmpExHeaderSize;
  if (withComposition) {
    // Example: -2 gives FF FF FE, the low 24 bits in two's complement.
    m_prefix[prefix++] = static_cast<char>((compositionMs >> 16) & 0xFF);  // signed 24 bits
    m_prefix[prefix++] = static_cast<char>((compositionMs >> 8) & 0xFF);
    m_prefix[prefix++] = static_cast<char>(compositionMs & 0xFF);
  }
  (*parts)[0].nLength = prefix;
  // The second fact holds only when a complete configuration existed before this unit and the unit
  // changed it to another complete one.
  if (facts != nullptr) *facts = RtmpFrameFacts{irap, configured && changed && m_sets.IsComplete()};
  return true;
}
