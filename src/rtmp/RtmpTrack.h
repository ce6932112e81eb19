// A track the publisher sends: its kind, its Enhanced RTMP track id and its
// codec's FourCC. Track 0 of each kind is the one the classic write calls
// fill; other ids are the extra renditions of a multitrack stream.
#ifndef TVK_RTMP_RTMPTRACK_H
#define TVK_RTMP_RTMPTRACK_H

#include <cstdint>

enum RtmpTrackKind : uint8_t { RTMP_TRACK_VIDEO = 0, RTMP_TRACK_AUDIO = 1 };

struct RtmpTrackCodec {
  RtmpTrackKind kind;
  uint8_t trackId;
  uint32_t fourCc;  // 'avc1', 'hvc1', 'av01', 'mp4a', 'Opus'
};

#endif  // TVK_RTMP_RTMPTRACK_H
