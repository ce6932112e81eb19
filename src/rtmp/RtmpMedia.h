// The stream description and frames as RTMP data, video and audio message
// bodies (FLV tag bodies): metadata, the AVC and AAC sequence headers, the tag
// The metadata, the audio tag byte and the millisecond deltas of frame
// counters. Pure functions; the codecs' own bodies are built by their packers.
#ifndef TVK_RTMP_RTMPMEDIA_H
#define TVK_RTMP_RTMPMEDIA_H

#include <cstdint>

#include "rtmp/RtmpConnectParams.h"

constexpr int kRtmpMetaDataSize = 1024;

// The FLV audio tag header byte: AAC, rate code, 16-bit, stereo bit for exactly 2 channels.
unsigned char RtmpAudioTagHeader(int sampleRate, int channels);

// The @setDataFrame/onMetaData body; returns its length. "videocodecid" is
// the FourCC as text ("avc1") for FLV's own codecs, and for Enhanced RTMP
// codecs its value as a number ('hvc1' is 0x68766331), which also leaves out
// the H.264-only "avclevel".
int BuildMetaDataBody(const RtmpConnectParams& params, uint32_t videoFourCc, bool enhanced,
                      char* out /* kRtmpMetaDataSize */);

// Millisecond deltas of the n-th video frame and m-th audio frame since the
// counters were reset; both spread the rounding so the sum never drifts.
uint32_t RtmpVideoDelta(int32_t frameDuration, int64_t n);
uint32_t RtmpAudioDelta(int32_t samplesPerFrame, int32_t sampleRate, int64_t m);

#endif  // TVK_RTMP_RTMPMEDIA_H
