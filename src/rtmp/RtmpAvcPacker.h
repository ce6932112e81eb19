// H.264 in RTMP video messages as FLV and ISO/IEC 14496-15 have it: the
// AVCDecoderConfigurationRecord as the sequence header, and every access unit
// as its NAL units, each behind a 4-byte big-endian length with its start code
// removed. The conversion happens in the copy into the chunks: the packer only
// finds the units and hands out their pieces.
#ifndef TVK_RTMP_RTMPAVCPACKER_H
#define TVK_RTMP_RTMPAVCPACKER_H

#include <cstddef>
#include <cstdint>

#include "rtmp/RtmpNalLengths.h"
#include "rtmp/RtmpVideoPacker.h"

constexpr int kRtmpParameterSetSize = 1024;  // largest SPS or PPS kept, header byte included
// Room for the largest AVC sequence header: 16 bytes and both parameter sets.
constexpr int kRtmpAvcHeaderSize = 16 + 2 * kRtmpParameterSetSize;
static_assert(kRtmpAvcHeaderSize <= kRtmpVideoSequenceHeaderMaxSize, "AVC header room");
constexpr int kRtmpAvcFramePrefixSize = 5;  // frame type/codec, packet type, composition time

enum AvcNalType : uint8_t { AVC_NAL_IDR = 5, AVC_NAL_SPS = 7, AVC_NAL_PPS = 8, AVC_NAL_AUD = 9 };

class CRtmpAvcPacker : public IRtmpVideoPacker {
 public:
  CRtmpAvcPacker();

  bool TakeConfiguration(const uint8_t* data, size_t length) override;
  bool HasConfiguration() const override { return m_nSps > 0 && m_nPps > 0; }
  size_t BuildSequenceHeader(char* out, size_t size) const override;
  // The host's key-frame flag decides, and the first parameter sets stay.
  bool PackFrame(const uint8_t* data, size_t length, bool keyFrame, int32_t compositionMs,
                 RtmpBodyParts* parts, RtmpFrameFacts* facts = nullptr) override;
  bool IsKeyFrame(const uint8_t*, size_t, bool keyFrame) const override { return keyFrame; }
  uint32_t FourCc() const override { return kRtmpFourCcAvc; }
  bool IsEnhanced() const override { return false; }

 private:
  unsigned char m_sps[kRtmpParameterSetSize];  // NAL header byte included
  size_t m_nSps;
  unsigned char m_pps[kRtmpParameterSetSize];
  size_t m_nPps;
  char m_prefix[kRtmpAvcFramePrefixSize];
  CRtmpNalLengths m_units;
};

#endif  // TVK_RTMP_RTMPAVCPACKER_H
