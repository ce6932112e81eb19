// Whether an H.264 access unit in Annex-B form is a key frame, for hosts that
// leave TVK_FRAME_INFO::keyFrame at 0 (the transport stream never needed it
// before srt:// destinations, which start a connection at a key frame).
#ifndef TVK_TS_H264KEYFRAME_H
#define TVK_TS_H264KEYFRAME_H

#include <cstddef>

// True when the first slice of the access unit (the first NAL unit of type 1
// to 5) is an IDR slice (type 5). Reads only up to that slice: parameter
// sets and SEI in front of it are the whole cost.
bool H264StartsWithIdrSlice(const unsigned char* data, size_t length);

#endif  // TVK_TS_H264KEYFRAME_H
