// AV1 in Enhanced RTMP video messages (FourCC 'av01'): the
// AV1CodecConfigurationRecord built from the sequence header OBU as
// SequenceStart, and each temporal unit (one per host call, low-overhead OBUs)
// as CodedFrames. As the AV1-in-ISOBMFF rules have it, temporal delimiters
// are left out and every OBU carries its size field: an OBU without one gets
// it, the OBU itself is pointed at, not copied. Key frames are temporal units
// with a shown key frame, whatever the host's flag says; a sequence header
// that changes replaces the configuration and calls for a new SequenceStart.
#ifndef TVK_RTMP_RTMPAV1PACKER_H
#define TVK_RTMP_RTMPAV1PACKER_H

#include <cstddef>
#include <cstdint>

#include "rtmp/RtmpVideoPacker.h"
#include "video/Av1Obu.h"

class CRtmpAv1Packer : public IRtmpVideoPacker {
 public:
  static constexpr size_t kMaxSequenceHeaderSize = 1024;  // the OBU, with its size field

  CRtmpAv1Packer();

  bool TakeConfiguration(const uint8_t* data, size_t length) override;
  bool HasConfiguration() const override { return m_nSequence > 0; }
  size_t BuildSequenceHeader(char* out, size_t size) const override;
  bool PackFrame(const uint8_t* data, size_t length, bool keyFrame, int32_t compositionMs,
                 RtmpBodyParts* parts, RtmpFrameFacts* facts = nullptr) override;
  bool IsKeyFrame(const uint8_t* data, size_t length, bool keyFrame) const override;
  uint32_t FourCc() const override { return kRtmpFourCcAv1; }
  bool IsEnhanced() const override { return true; }

 private:
  // Reads a sequence header OBU; true when it is readable and differs from
  // the one kept, which it then replaces.
  bool TakeSequenceHeader(const Av1Obu& obu);
  // Whether the OBU is a frame (header) of a shown key frame; *reduced
  // follows the sequence headers on the way.
  static bool IsShownKeyFrame(const Av1Obu& obu, bool* reduced);

  uint8_t m_sequence[kMaxSequenceHeaderSize];  // the sequence header OBU, size field included
  size_t m_nSequence;
  Av1SequenceInfo m_info;
  char m_prefix[kRtmpExHeaderSize];
  // Header bytes and size field of an OBU that came without one: the header
  // byte, the extension byte and up to 5 bytes of leb128.
  char m_sizedHeader[2 + 5];
};

#endif  // TVK_RTMP_RTMPAV1PACKER_H
