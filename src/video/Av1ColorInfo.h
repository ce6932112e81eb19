// Colour information in an AV1 stream: the sequence header's color_config
// (bit depth, range, colour description) and the metadata OBUs
// METADATA_TYPE_HDR_CLL and METADATA_TYPE_HDR_MDCV. Pure readers over the
// host's OBUs, bounded by their lengths.
#ifndef TVK_VIDEO_AV1COLORINFO_H
#define TVK_VIDEO_AV1COLORINFO_H

#include <cstddef>
#include <cstdint>

#include "video/VideoColorInfo.h"

// A sequence header OBU's payload: sets the bit depth, range and colour
// description (when color_description_present_flag). False when unreadable.
bool ReadAv1SequenceColor(const uint8_t* payload, size_t length, VideoColorInfo* info);
// A metadata OBU's payload: sets the content light level or the mastering
// display. False for other metadata types or when cut short.
bool ReadAv1MetadataColor(const uint8_t* payload, size_t length, VideoColorInfo* info);
// Every sequence header and metadata OBU of a temporal unit (low-overhead
// OBUs); true when any of them gave something.
bool ReadAv1TemporalUnitColor(const uint8_t* data, size_t length, VideoColorInfo* info);

#endif  // TVK_VIDEO_AV1COLORINFO_H
