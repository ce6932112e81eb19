// HEVC in Enhanced RTMP video messages (FourCC 'hvc1'): the
// HEVCDecoderConfigurationRecord from the stream's VPS, SPS and PPS as
// SequenceStart, every access unit as its NAL units behind 4-byte lengths as
// CodedFrames (with a composition time) or CodedFramesX (composition time 0).
// Key frames are the access units that hold an IRAP picture, whatever the
// host's flag says; parameter sets that change in the stream replace the
// configuration and call for a new SequenceStart.
#ifndef TVK_RTMP_RTMPHEVCPACKER_H
#define TVK_RTMP_RTMPHEVCPACKER_H

#include <cstddef>
#include <cstdint>

#include "rtmp/RtmpNalLengths.h"
#include "rtmp/RtmpVideoPacker.h"
#include "video/HevcParameterSets.h"

class CRtmpHevcPacker : public IRtmpVideoPacker {
 public:
  static constexpr size_t kMaxFramePrefixSize = kRtmpExHeaderSize + 3;  // and the composition time

  CRtmpHevcPacker() : m_prefix() {}

  bool TakeConfiguration(const uint8_t* data, size_t length) override;
  bool HasConfiguration() const override { return m_sets.IsComplete(); }
  size_t BuildSequenceHeader(char* out, size_t size) const override;
  bool PackFrame(const uint8_t* data, size_t length, bool keyFrame, int32_t compositionMs,
                 RtmpBodyParts* parts, RtmpFrameFacts* facts = nullptr) override;
  bool IsKeyFrame(const uint8_t* data, size_t length, bool keyFrame) const override;
  uint32_t FourCc() const override { return kRtmpFourCcHevc; }
  bool IsEnhanced() const override { return true; }

 private:
  CHevcParameterSets m_sets;
  char m_prefix[kMaxFramePrefixSize];
  CRtmpNalLengths m_units;
};

// The extended tag header of a frame or sequence start: the first byte and
// the FourCC, written to out (kRtmpExHeaderSize bytes).
void PutRtmpExHeader(char* out, bool keyFrame, RtmpExPacketType type, uint32_t fourCc);

#endif  // TVK_RTMP_RTMPHEVCPACKER_H
