// The stream description and frames as RTMP data, video and audio message
// bodies (FLV tag bodies): metadata, the AVC and AAC sequence headers, the tag
// prefixes of frames, and the millisecond deltas. Pure functions.
#ifndef TVK_RTMP_RTMPMEDIA_H
#define TVK_RTMP_RTMPMEDIA_H

#include <cstdint>

#include "rtmp/RtmpConnectParams.h"

constexpr int kRtmpMetaDataSize = 1024;
// Room for the largest AVC sequence header: 16 bytes and both parameter sets.
constexpr int kRtmpAvcHeaderSize = 16 + 2 * kRtmpParameterSetSize;
constexpr int kRtmpAacHeaderSize = 4;
constexpr int kRtmpVideoPrefixSize = 9;  // frame type/codec, packet type, composition time, length
constexpr int kRtmpAudioPrefixSize = 2;  // tag header byte, packet type
constexpr int kAdtsHeaderSize = 7;

// The FLV audio tag header byte: AAC, rate code, 16-bit, stereo bit for exactly 2 channels.
unsigned char RtmpAudioTagHeader(int sampleRate, int channels);

// The @setDataFrame/onMetaData body; returns its length.
int BuildMetaDataBody(const RtmpConnectParams& params, char* out /* kRtmpMetaDataSize */);

// The AVC sequence header; returns its length, or 0 while a parameter set is missing.
int BuildAvcSequenceHeader(const RtmpConnectParams& params, char* out /* kRtmpAvcHeaderSize */);

// The AAC sequence header (tag byte, 0x00, 2-byte AudioSpecificConfig).
void BuildAacSequenceHeader(const RtmpConnectParams& params, char* out /* 4 */);

// Looks for SPS and PPS NAL units in an Annex-B buffer and keeps the first of
// each in params. Returns 1 once both are known.
int FindParameterSets(const unsigned char* data, int length, RtmpConnectParams* pParams);

// The video tag prefix in front of an access unit of `length` bytes.
void BuildVideoPrefix(int keyFrame, int length, char* out /* kRtmpVideoPrefixSize */);

// Bytes of ADTS header in front of the raw AAC (7 or 0), or -1 for a frame
// that looks like ADTS but is too short to hold its header.
int AdtsHeaderLength(const unsigned char* data, int length);

// Millisecond deltas of the n-th video frame and m-th audio frame since the
// counters were reset; both spread the rounding so the sum never drifts.
uint32_t RtmpVideoDelta(int32_t frameDuration, int64_t n);
uint32_t RtmpAudioDelta(int32_t samplesPerFrame, int32_t sampleRate, int64_t m);

#endif  // TVK_RTMP_RTMPMEDIA_H
