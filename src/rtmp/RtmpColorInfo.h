// The colorInfo metadata of Enhanced RTMP: a video message of packet type
// Metadata whose body is the AMF0 string "colorInfo" and an object with
// colorConfig {bitDepth, colorPrimaries, transferCharacteristics,
// matrixCoefficients}, hdrCll {maxFall, maxCLL} and hdrMdcv {redX ...
// whitePointY, maxLuminance, minLuminance}, each present only when known.
// It goes out in front of the frames it describes.
#ifndef TVK_RTMP_RTMPCOLORINFO_H
#define TVK_RTMP_RTMPCOLORINFO_H

#include <cstddef>
#include <cstdint>

#include "video/VideoColorInfo.h"

// Room for the largest body: every property present, with a track prefix.
constexpr size_t kRtmpColorInfoMaxSize = 640;

// The message body for the codec's FourCC; trackId -1 for a single-track
// stream's video, else the track's id (a OneTrack multitrack message).
// Returns its size; 0 when it does not fit size bytes or trackId is out of range.
size_t BuildRtmpColorInfoBody(const VideoColorInfo& info, uint32_t fourCc, int trackId, char* out,
                              size_t size);

#endif  // TVK_RTMP_RTMPCOLORINFO_H
