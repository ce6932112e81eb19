// AAC in RTMP audio messages: the AudioSpecificConfig of the sequence header
// and each frame as raw AAC behind the two-byte tag header. The configuration
// comes from the host's explicit AudioSpecificConfig, else from the first
// ADTS header it sends, else from its rate and channel count as AAC-LC. Every
// later ADTS header must agree with the first one.
#ifndef TVK_RTMP_RTMPAACPACKER_H
#define TVK_RTMP_RTMPAACPACKER_H

#include <cstddef>
#include <cstdint>

#include "rtmp/AacConfig.h"
#include "rtmp/RtmpVideoPacker.h"

constexpr size_t kRtmpAacHeaderMaxSize = 2 + kAacMaxConfigSize;
constexpr int kRtmpAudioPrefixSize = 2;  // tag header byte, packet type

class CRtmpAacPacker {
 public:
  enum PackResult {
    PACK_OK,       // parts hold the message body
    PACK_NOTHING,  // an ADTS header cut short: nothing to send
    PACK_REFUSED,  // an ADTS header that disagrees with the first one, or unreadable
  };

  CRtmpAacPacker();

  // The host's description: object type (0: AAC-LC) with its rate and
  // channel count, or an explicit AudioSpecificConfig (config non-null),
  // which must be readable and of that object type. False leaves the packer
  // as it was.
  bool SetFormat(int objectType, int sampleRate, int channels, const uint8_t* config,
                 size_t configLength);
  // What the configuration says (rate, channel configuration); false before any.
  bool GetFormat(AacFormat* format) const;

  // The sequence-header body (tag byte, 0x00, AudioSpecificConfig); 0 before
  // any format or when it does not fit size bytes.
  size_t BuildSequenceHeader(unsigned char tagByte, char* out, size_t size) const;
  // One frame, ADTS or raw. *newConfig is set when this frame's ADTS header
  // replaced the configuration (a new sequence header must precede it).
  PackResult PackFrame(const uint8_t* data, size_t length, unsigned char tagByte,
                       RtmpBodyParts* parts, bool* newConfig);

 private:
  enum Source { SOURCE_NONE, SOURCE_HOST_FORMAT, SOURCE_ADTS, SOURCE_EXPLICIT };

  Source m_source;
  AacFormat m_format;
  unsigned char m_config[kAacMaxConfigSize];
  size_t m_nConfig;
  bool m_bHaveAdts;
  AacFormat m_firstAdts;  // the reference for every later ADTS header
  char m_prefix[kRtmpAudioPrefixSize];
};

#endif  // TVK_RTMP_RTMPAACPACKER_H
