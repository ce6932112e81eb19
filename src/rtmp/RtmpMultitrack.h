// Enhanced RTMP multitrack messages, one track per message (OneTrack): a
// video or audio message whose header names the codec's FourCC and a track
// id, so one connection carries several renditions. Track 0 of a
// single-track stream keeps the plain messages of the existing packers;
// these wrappers serve every other track, and every track once the stream is
// multitrack. The codec work stays in the single-track packers: a wrapper
// only replaces their tag header with the multitrack one.
#ifndef TVK_RTMP_RTMPMULTITRACK_H
#define TVK_RTMP_RTMPMULTITRACK_H

#include <cstddef>
#include <cstdint>

#include "rtmp/RtmpAacPacker.h"
#include "rtmp/RtmpVideoPacker.h"

constexpr uint32_t kRtmpFourCcAac = RtmpFourCc('m', 'p', '4', 'a');
constexpr uint32_t kRtmpFourCcOpus = RtmpFourCc('O', 'p', 'u', 's');

// Video packet types beside RtmpExPacketType's four.
constexpr uint8_t kRtmpExMetadata = 4;
constexpr uint8_t kRtmpExMultitrack = 6;
// Frame type 5 ("command"), which readers ignore on a Metadata packet.
constexpr uint8_t kRtmpExCommandFrame = 0x50;

// Enhanced audio: sound format 9 in the top nibble, the packet type below.
constexpr uint8_t kRtmpAudioExHeader = 0x90;
enum RtmpAudioPacketType : uint8_t {
  RTMP_AUDIO_SEQUENCE_START = 0,
  RTMP_AUDIO_CODED_FRAMES = 1,
  RTMP_AUDIO_SEQUENCE_END = 2,
  RTMP_AUDIO_MULTITRACK = 5,
};

// AvMultitrackType, in the top nibble of the byte behind the first.
enum RtmpMultitrackType : uint8_t {
  RTMP_MULTITRACK_ONE_TRACK = 0,
  RTMP_MULTITRACK_MANY_TRACKS = 1,
  RTMP_MULTITRACK_MANY_TRACKS_MANY_CODECS = 2,
};

// First byte, multitrack and packet type byte, FourCC, track id.
constexpr size_t kRtmpTrackPrefixSize = 7;
constexpr size_t kRtmpTrackPrefixMaxSize = kRtmpTrackPrefixSize + 3;  // and a composition time

// The prefix of a OneTrack video message; returns its size
// (kRtmpTrackPrefixSize). keyFrame is ignored for Metadata.
size_t PutRtmpVideoTrackPrefix(char* out, bool keyFrame, uint8_t packetType, uint32_t fourCc,
                               uint8_t trackId);
// The prefix of a OneTrack audio message; returns kRtmpTrackPrefixSize.
size_t PutRtmpAudioTrackPrefix(char* out, RtmpAudioPacketType packetType, uint32_t fourCc,
                               uint8_t trackId);

// One video track over a codec's single-track packer (caller-owned, used by
// this wrapper only). H.264 goes out as 'avc1' here, since a track id needs
// the extended header.
class CRtmpVideoTrackPacker {
 public:
  CRtmpVideoTrackPacker(IRtmpVideoPacker* packer, uint8_t trackId);

  uint8_t TrackId() const { return m_trackId; }
  uint32_t FourCc() const { return m_packer->FourCc(); }
  // The SequenceStart body: the packer's decoder configuration record behind
  // the track prefix; 0 before the configuration is known or without room.
  size_t BuildSequenceStart(char* out, size_t size) const;
  // The SequenceEnd body (kRtmpTrackPrefixSize bytes); 0 without room.
  size_t BuildSequenceEnd(char* out, size_t size) const;
  // As IRtmpVideoPacker::PackFrame. H.264 and HEVC carry the composition
  // time when it is not 0 (CodedFrames) and leave it out otherwise
  // (CodedFramesX); AV1 never has one.
  bool PackFrame(const uint8_t* data, size_t length, bool keyFrame, int32_t compositionMs,
                 RtmpBodyParts* parts, RtmpFrameFacts* facts = nullptr);

 private:
  IRtmpVideoPacker* m_packer;
  uint8_t m_trackId;
  char m_prefix[kRtmpTrackPrefixMaxSize];
};

// One audio track: AAC ('mp4a') through the AAC packer (caller-owned), or
// Opus ('Opus') with the identification header the host gives and each
// packet as it is.
class CRtmpAudioTrackPacker {
 public:
  static constexpr size_t kOpusHeadMinSize = 19;
  static constexpr size_t kOpusHeadMaxSize = 21 + 255;  // with a channel mapping table

  CRtmpAudioTrackPacker(CRtmpAacPacker* aac, uint8_t trackId);  // AAC
  explicit CRtmpAudioTrackPacker(uint8_t trackId);              // Opus

  uint8_t TrackId() const { return m_trackId; }
  uint32_t FourCc() const { return m_aac != nullptr ? kRtmpFourCcAac : kRtmpFourCcOpus; }
  // Opus: the "OpusHead" packet; false (nothing kept) when it is not one.
  bool SetOpusHead(const uint8_t* head, size_t length);
  // SequenceStart: the AudioSpecificConfig or the OpusHead behind the prefix;
  // 0 before it is known or without room.
  size_t BuildSequenceStart(char* out, size_t size) const;
  size_t BuildSequenceEnd(char* out, size_t size) const;
  // AAC as CRtmpAacPacker::PackFrame (ADTS headers taken off); Opus packets
  // as they are (PACK_NOTHING for an empty one).
  CRtmpAacPacker::PackResult PackFrame(const uint8_t* data, size_t length, RtmpBodyParts* parts,
                                       bool* newConfig);

 private:
  CRtmpAacPacker* m_aac;
  uint8_t m_trackId;
  uint8_t m_opusHead[kOpusHeadMaxSize];
  size_t m_nOpusHead;
  char m_prefix[kRtmpTrackPrefixSize];
};

#endif  // TVK_RTMP_RTMPMULTITRACK_H
