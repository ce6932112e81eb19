/*
 * Wraps a single-track video or audio packer so that its output goes out with the 7-byte OneTrack
 * prefix: codec FourCC and track id in place of the packer's own tag header. For sequence headers,
 * the inner packer writes straight into out with the room cut by the prefix growth, and Reprefix
 * then slides the body forward. For frames, the inner packer fills parts, and part 0 is pointed at
 * the wrapper's m_prefix. Those parts stay valid only until the next PackFrame on the same wrapper
 * rewrites that member.
 */
#include "rtmp/RtmpMultitrack.h"

#include <cstring>

#include "rtmp/RtmpAvcPacker.h"

namespace {

// Most significant byte first, so the FourCC's first character lands in out[0].
void PutFourCc(char* out, uint32_t fourCc) {
  out[0] = static_cast<char>(fourCc >> 24);
  out[1] = static_cast<char>(fourCc >> 16);
  out[2] = static_cast<char>(fourCc >> 8);
  out[3] = static_cast<char>(fourCc);
}

// Replaces the single-track prefix (prefixSize bytes) a packer wrote in front
// of a body of n bytes at out with the track prefix; 0 without room.
size_t Reprefix(char* out, size_t size, size_t n, size_t prefixSize, const char* prefix,
                size_t newPrefixSize) {
  // Fails when the packer wrote less than its own header, or when the grown body cannot fit. For
  // example, an AAC config with n = 4 (2 header bytes and 2 config bytes) becomes 4 - 2 + 7 = 9
  // bytes, so size must be at least 9.
  if (n < prefixSize || n - prefixSize + newPrefixSize > size) return 0;
  // The source and destination overlap because the body moves forward within the same buffer, so
  // memmove is needed.
  std::memmove(out + newPrefixSize, out + prefixSize, n - prefixSize);
  std::memcpy(out, prefix, newPrefixSize);
  return n - prefixSize + newPrefixSize;
}

}  // namespace

size_t PutRtmpVideoTrackPrefix(char* out, bool keyFrame, uint8_t packetType, uint32_t fourCc,
                               uint8_t trackId) {
  // A command frame type in front of Multitrack would read as a video
  // command, so Metadata in a track says key frame here.
  out[0] = static_cast<char>(kRtmpExHeaderBit | (keyFrame || packetType == kRtmpExMetadata
                                                     ? kRtmpExKeyFrame
                                                     : kRtmpExInterFrame) |
                             kRtmpExMultitrack);
  // Multitrack type goes in the top nibble and the packet type in the low nibble. The mask keeps a
  // packet type above 15 from spilling into the multitrack nibble.
  out[1] = static_cast<char>(RTMP_MULTITRACK_ONE_TRACK << 4 | (packetType & 0x0F));
  PutFourCc(out + 2, fourCc);
  out[6] = static_cast<char>(trackId);
  return kRtmpTrackPrefixSize;
}

size_t PutRtmpAudioTrackPrefix(char* out, RtmpAudioPacketType packetType, uint32_t fourCc,
                               uint8_t trackId) {
  out[0] = static_cast<char>(kRtmpAudioExHeader | RTMP_AUDIO_MULTITRACK);
  out[1] = static_cast<char>(RTMP_MULTITRACK_ONE_TRACK << 4 | (packetType & 0x0F));
  PutFourCc(out + 2, fourCc);
  out[6] = static_cast<char>(trackId);
  return kRtmpTrackPrefixSize;
}

// m_prefix starts zeroed and is only filled by PackFrame.
CRtmpVideoTrackPacker::CRtmpVideoTrackPacker(IRtmpVideoPacker* packer, uint8_t trackId)
    : m_packer(packer), m_trackId(trackId), m_prefix() {}

size_t CRtmpVideoTrackPacker::BuildSequenceStart(char* out, size_t size) const {
  // Every packer's sequence header starts with a 5-byte tag header: FLV's
  // for H.264 (key frame, AVC, 0, composition time), the extended one else.
  static_assert(kRtmpAvcFramePrefixSize == kRtmpExHeaderSize, "both tag headers are 5 bytes");
  // The track prefix is 2 bytes longer than the 5-byte header it replaces. With size 100 the
  // packer gets 98, so n is at most 98 and the result is at most 100.
  constexpr size_t kGrowth = kRtmpTrackPrefixSize - kRtmpExHeaderSize;
  // Guards the size - kGrowth subtraction against underflow.
  if (size < kRtmpTrackPrefixSize) return 0;
  const size_t n = m_packer->BuildSequenceHeader(out, size - kGrowth);
  if (n == 0) return 0;
  char prefix[kRtmpTrackPrefixSize];
  PutRtmpVideoTrackPrefix(prefix, true, RTMP_EX_SEQUENCE_START, FourCc(), m_trackId);
  return Reprefix(out, size, n, kRtmpExHeaderSize, prefix, sizeof prefix);
}

size_t CRtmpVideoTrackPacker::BuildSequenceEnd(char* out, size_t size) const {
  if (size < kRtmpTrackPrefixSize) return 0;
  return PutRtmpVideoTrackPrefix(out, true, RTMP_EX_SEQUENCE_END, FourCc(), m_trackId);
}

bool CRtmpVideoTrackPacker::PackFrame(const uint8_t* data, size_t length, bool keyFrame,
                                      int32_t compositionMs, RtmpBodyParts* parts,
                                      RtmpFrameFacts* facts) {
  RtmpFrameFacts found;
  // found can differ from the keyFrame argument, and the prefix uses found.keyFrame.
  if (!m_packer->PackFrame(data, length, keyFrame, compositionMs, parts, &found)) return false;
  const uint32_t fourCc = FourCc();
  // AV1 frames carry no composition time and have no CodedFramesX.
  const bool av1 = fourCc == kRtmpFourCcAv1;
  // H.264 with compositionMs 40 gives CodedFrames and a 10-byte prefix. With 0 it gives
  // CodedFramesX and 7 bytes. AV1 always gives CodedFrames with 7 bytes.
  const bool withComposition = compositionMs != 0 && !av1;
  const uint8_t type = av1 || withComposition ? RTMP_EX_CODED_FRAMES : RTMP_EX_CODED_FRAMES_X;
  size_t n = PutRtmpVideoTrackPrefix(m_prefix, found.keyFrame, type, fourCc, m_trackId);
  if (withComposition) {
    // The low 24 bits of the two's-complement value are kept, so -40 is written as FF FF D8.
    m_prefix[n++] = static_cast<char>((compositionMs >> 16) & 0xFF);  // signed 24 bits
    m_prefix[n++] = static_cast<char>((compositionMs >> 8) & 0xFF);
    m_prefix[n++] = static_cast<char>(compositionMs & 0xFF);
  }
  (*parts)[0] = RtmpBodyPart{m_prefix, n};  // in place of the packer's own tag header
  // facts is written only when packing succeeded.
  if (facts != nullptr) *facts = found;
  return true;
}

// m_nOpusHead of 0 means no OpusHead has been accepted yet, so BuildSequenceStart returns 0 for
// Opus.
CRtmpAudioTrackPacker::CRtmpAudioTrackPacker(CRtmpAacPacker* aac, uint8_t trackId)
    : m_aac(aac), m_trackId(trackId), m_opusHead(), m_nOpusHead(0), m_prefix() {}

CRtmpAudioTrackPacker::CRtmpAudioTrackPacker(uint8_t trackId)
    : CRtmpAudioTrackPacker(nullptr, trackId) {}

bool CRtmpAudioTrackPacker::SetOpusHead(const uint8_t* head, size_t length) {
  // RFC 7845's identification header: magic, version 0.x, channel count,
  // pre-skip, rate, gain, mapping family (with its table when not 0).
  if (m_aac != nullptr || head == nullptr || length < kOpusHeadMinSize ||
      length > kOpusHeadMaxSize || std::memcmp(head, "OpusHead", 8) != 0 || (head[8] & 0xF0) != 0 ||
      head[9] == 0) {
    // Rejected for an AAC track, a wrong magic, a major version other than 0, or zero channels.
    // Any head accepted earlier stays in place.
    return false;
  }
  // With a nonzero mapping family, the channel table needs 21 + channels bytes, so 6 channels need
  // at least 27.
  if (head[18] != 0 && length < 21 + static_cast<size_t>(head[9])) return false;
  std::memcpy(m_opusHead, head, length);
  m_nOpusHead = length;
  return true;
}

size_t CRtmpAudioTrackPacker::BuildSequenceStart(char* out, size_t size) const {
  if (m_aac == nullptr) {
    // A 19-byte head gives a 26-byte body.
    if (m_nOpusHead == 0 || size < kRtmpTrackPrefixSize + m_nOpusHead) return 0;
    PutRtmpAudioTrackPrefix(out, RTMP_AUDIO_SEQUENCE_START, kRtmpFourCcOpus, m_trackId);
    std::memcpy(out + kRtmpTrackPrefixSize, m_opusHead, m_nOpusHead);
    return kRtmpTrackPrefixSize + m_nOpusHead;
  }
  // The AAC packer writes FLV's 2-byte header (tag byte, 0) in front.
  constexpr size_t kGrowth = kRtmpTrackPrefixSize - kRtmpAudioPrefixSize;
  if (size < kRtmpTrackPrefixSize) return 0;
  // The packer writes with its 2-byte header, and the room it gets is cut by 5 so that the 7-byte
  // prefix still fits.
  const size_t n = m_aac->BuildSequenceHeader(0xAF, out, size - kGrowth);
  if (n == 0) return 0;
  char prefix[kRtmpTrackPrefixSize];
  PutRtmpAudioTrackPrefix(prefix, RTMP_AUDIO_SEQUENCE_START, kRtmpFourCcAac, m_trackId);
  return Reprefix(out, size, n, kRtmpAudioPrefixSize, prefix, sizeof prefix);
}

size_t CRtmpAudioTrackPacker::BuildSequenceEnd(char* out, size_t size) const {
  if (size < kRtmpTrackPrefixSize) return 0;
  return PutRtmpAudioTrackPrefix(out, RTMP_AUDIO_SEQUENCE_END, FourCc(), m_trackId);
}

CRtmpAacPacker::PackResult CRtmpAudioTrackPacker::PackFrame(const uint8_t* data, size_t length,
                                                            RtmpBodyParts* parts,
                                                            bool* newConfig) {
  *newConfig = false;
  // Both paths build parts from empty, with the header at index 0.
  parts->clear();
  if (m_aac != nullptr) {
    const CRtmpAacPacker::PackResult result = m_aac->PackFrame(data, length, 0xAF, parts, newConfig);
    // Any result other than PACK_OK is passed on, and parts are left as the AAC packer made them.
    if (result != CRtmpAacPacker::PACK_OK) return result;
  } else {
    if (data == nullptr || length == 0) return CRtmpAacPacker::PACK_NOTHING;
    // This is a placeholder for part 0. The Opus packet itself is pointed at, not copied, so data
    // must stay alive until the message is sent.
    parts->push_back(RtmpBodyPart{nullptr, 0});
    parts->push_back(RtmpBodyPart{reinterpret_cast<const char*>(data), length});
  }
  // Part 0 is replaced the same way in both modes.
  PutRtmpAudioTrackPrefix(m_prefix, RTMP_AUDIO_CODED_FRAMES, FourCc(), m_trackId);
  (*parts)[0] = RtmpBodyPart{m_prefix, sizeof m_prefix};
  return CRtmpAacPacker::PACK_OK;
}
