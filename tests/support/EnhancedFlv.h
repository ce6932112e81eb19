// A small reader of Enhanced RTMP video in FLV recordings, for the peer tests:
// Debian's FFmpeg 5.1 and GStreamer 1.22 cannot read Enhanced FLV, so the
// video tags ('hvc1', 'av01') are turned back into the elementary streams they
// can read (HEVC Annex-B, AV1 low-overhead OBUs), with each frame's times and
// key flag as the tags had them. Plus the two codec facts the tests compare
// with: which HEVC access units hold an IRAP picture, which AV1 temporal
// units a shown key frame.
#ifndef TVK_TESTS_SUPPORT_ENHANCEDFLV_H
#define TVK_TESTS_SUPPORT_ENHANCEDFLV_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "support/RtmpTestMedia.h"

namespace tvktest {

struct ExVideoFrame {
  uint32_t dts = 0;  // the tag's timestamp, ms
  int32_t cto = 0;   // composition time, ms (0 for CodedFramesX and AV1)
  bool key = false;  // the tag's frame type
  Bytes data;        // HEVC: length-prefixed NAL units; AV1: OBUs
};

struct ExVideoTrack {
  uint32_t fourCc = 0;
  Bytes config;  // the last SequenceStart's record
  int sequenceStarts = 0;
  int sequenceEnds = 0;
  std::vector<ExVideoFrame> frames;
  std::vector<Bytes> metadata;  // Metadata packets' AMF bodies, in order
  std::string error;  // empty when every video tag was read
};

// Reads the video tags of a recording's tags; legacy (non-extended) video
// tags, multitrack tags and other tag types are skipped.
ExVideoTrack ReadEnhancedFlvVideo(const std::vector<FlvTag>& tags);

struct ExAudioFrame {
  uint32_t dts = 0;  // the tag's timestamp, ms
  Bytes data;        // raw AAC, or an Opus packet
};

struct ExAudioTrack {
  uint32_t fourCc = 0;
  Bytes config;  // the last SequenceStart's AudioSpecificConfig or OpusHead
  int sequenceStarts = 0;
  int sequenceEnds = 0;
  std::vector<ExAudioFrame> frames;
};

// Every track of a recording by kind and track id: single-track tags (legacy
// H.264 and AAC, extended video) are track 0, multitrack tags (all three
// multitrack types) go to the ids they carry.
struct ExTracks {
  std::map<int, ExVideoTrack> video;
  std::map<int, ExAudioTrack> audio;
  std::string error;  // empty when every tag was read
};
ExTracks ReadEnhancedFlvTracks(const std::vector<FlvTag>& tags);

// H.264 and HEVC: the record's parameter sets, then every frame's NAL units, each
// behind a 4-byte start code. AV1: a temporal delimiter in front of every
// frame, the record's sequence header OBU in front of the first. Empty when
// the record cannot be read.
Bytes ElementaryStream(const ExVideoTrack& track);

// AAC: each frame behind the ADTS header its AudioSpecificConfig gives.
// Empty when the configuration cannot be read.
Bytes AdtsStream(const ExAudioTrack& track);

bool HevcAccessUnitHasIrap(const uint8_t* annexB, size_t length);
bool Av1TemporalUnitHasShownKeyFrame(const uint8_t* obus, size_t length);

}  // namespace tvktest

#endif  // TVK_TESTS_SUPPORT_ENHANCEDFLV_H
