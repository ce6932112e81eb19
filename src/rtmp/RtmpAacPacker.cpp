/*
 * Keeps the AAC configuration that the sequence header carries and packs each frame behind the
 * two-byte tag header. SetFormat records the host's description unless an ADTS stream has already
 * set it. PackFrame strips ADTS headers, adopts the first one as the configuration when nothing
 * explicit was given, and refuses any later one that disagrees. BuildSequenceHeader emits
 * whichever configuration is current.
 */
#include "rtmp/RtmpAacPacker.h"

#include <cstring>

namespace {

// Compares only object type, frequency index and channel configuration, so other ADTS fields may
// vary between frames without counting as a new stream.
bool SameStream(const AacFormat& a, const AacFormat& b) {
  return a.objectType == b.objectType && a.frequencyIndex == b.frequencyIndex &&
         a.channelConfig == b.channelConfig;
}

}  // namespace

CRtmpAacPacker::CRtmpAacPacker()
    : m_source(SOURCE_NONE),
      m_format(),
      m_config(),
      m_nConfig(0),
      m_bHaveAdts(false),
      m_firstAdts(),
      m_prefix() {}

bool CRtmpAacPacker::SetFormat(int objectType, int sampleRate, int channels,
                               const uint8_t* config, size_t configLength) {
  // Zero stands for AAC-LC, so an explicit config given with object type 0 must also be LC to pass
  // the check below.
  if (objectType == 0) objectType = kAacObjectLc;
  AacFormat format;
  unsigned char bytes[kAacMaxConfigSize];
  size_t n;
  if (config != nullptr) {
    // The explicit config is checked and copied into a local buffer first, so a failure leaves
    // m_config, m_format and m_source untouched.
    if (configLength == 0 || configLength > sizeof bytes ||
        !ParseAudioSpecificConfig(config, configLength, &format) ||
        format.objectType != objectType) {
      return false;
    }
    std::memcpy(bytes, config, configLength);
    n = configLength;
  } else {
    if (!AacFormatOf(objectType, sampleRate, channels, &format)) return false;
    n = BuildAudioSpecificConfig(format, bytes);
    if (n == 0) return false;
  }
  // The first ADTS header outranks a description by rate and channels: it is
  // what the decoder will actually be given.
  if (config == nullptr && m_source == SOURCE_ADTS) return true;
  m_source = config != nullptr ? SOURCE_EXPLICIT : SOURCE_HOST_FORMAT;
  m_format = format;
  std::memcpy(m_config, bytes, n);
  m_nConfig = n;
  return true;
}

bool CRtmpAacPacker::GetFormat(AacFormat* format) const {
  if (m_source == SOURCE_NONE) return false;
  *format = m_format;
  return true;
}

size_t CRtmpAacPacker::BuildSequenceHeader(unsigned char tagByte, char* out, size_t size) const {
  // Nothing is written when out is too small; a 2-byte config, for example, needs size of at least
  // 4.
  if (m_source == SOURCE_NONE || size < 2 + m_nConfig) return 0;
  out[0] = static_cast<char>(tagByte);
  out[1] = 0x00;  // AAC sequence header
  std::memcpy(out + 2, m_config, m_nConfig);
  return 2 + m_nConfig;
}

CRtmpAacPacker::PackResult CRtmpAacPacker::PackFrame(const uint8_t* data, size_t length,
                                                     unsigned char tagByte, RtmpBodyParts* parts,
                                                     bool* newConfig) {
  *newConfig = false;
  parts->clear();
  size_t skip = 0;
  // Data without the ADTS pattern goes out unchanged, with skip left at 0.
  if (LooksLikeAdts(data, length)) {
    if (length < kAdtsMinHeaderSize) return PACK_NOTHING;
    AdtsHeader adts;
    if (!ParseAdtsHeader(data, length, &adts)) return PACK_REFUSED;
    // Only the first ADTS header can change the configuration, and *newConfig is raised only when
    // it differs from what was set before, so the caller sends a fresh sequence header just then.
    if (!m_bHaveAdts) {
      m_bHaveAdts = true;
      m_firstAdts = adts.format;
      if (m_source != SOURCE_EXPLICIT && !SameStream(m_format, adts.format)) {
        unsigned char bytes[kAacMaxConfigSize];
        const size_t n = BuildAudioSpecificConfig(adts.format, bytes);
        if (n == 0) return PACK_REFUSED;
        m_format = adts.format;
        std::memcpy(m_config, bytes, n);
        m_nConfig = n;
        *newConfig = true;
      }
      // Even when the formats matched, the source becomes ADTS, so a later SetFormat by rate and
      // channels is ignored.
      if (m_source != SOURCE_EXPLICIT) m_source = SOURCE_ADTS;
    } else if (!SameStream(m_firstAdts, adts.format)) {
      return PACK_REFUSED;
    }
    skip = adts.headerLength;
  }
  // m_prefix is shared by every packed frame, so the parts stay valid only until the next
  // PackFrame call.
  m_prefix[0] = static_cast<char>(tagByte);
  m_prefix[1] = 0x01;  // raw AAC
  parts->push_back(RtmpBodyPart{m_prefix, sizeof m_prefix});
  parts->push_back(RtmpBodyPart{reinterpret_cast<const char*>(data + skip), length - skip});
  return PACK_OK;
}
