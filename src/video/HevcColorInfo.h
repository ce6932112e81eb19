// Colour information in an HEVC stream: the SPS's bit depth and VUI video
// signal type (range, colour description), and the prefix SEI messages
// mastering_display_colour_volume (137) and content_light_level_info (144).
// Pure readers over the host's NAL units, bounded by their lengths.
#ifndef TVK_VIDEO_HEVCCOLORINFO_H
#define TVK_VIDEO_HEVCCOLORINFO_H

#include <cstddef>
#include <cstdint>

#include "video/VideoColorInfo.h"

// An SPS NAL unit (2-byte header included, emulation prevention as in the
// stream): sets bitDepth, and the range and colour description when its VUI
// has them. False when it is not an SPS or is unreadable up to the VUI.
bool ReadHevcSpsColor(const uint8_t* nal, size_t length, VideoColorInfo* info);
// A prefix SEI NAL unit: sets the mastering display and content light level
// of the messages it holds. True when it held either.
bool ReadHevcSeiColor(const uint8_t* nal, size_t length, VideoColorInfo* info);
// Every SPS and prefix SEI of an Annex-B access unit; true when any of them
// gave something.
bool ReadHevcAccessUnitColor(const uint8_t* data, size_t length, VideoColorInfo* info);

#endif  // TVK_VIDEO_HEVCCOLORINFO_H
