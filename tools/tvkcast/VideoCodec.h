// The video codecs tvkcast reads, named on the command line (--codec) or
// found from a file's first bytes.
#ifndef TVKCAST_VIDEOCODEC_H
#define TVKCAST_VIDEOCODEC_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace tvkcast {

// The values of TVK_VIDEO_CODEC, and kAuto: from the file.
enum class VideoCodec { kH264 = 0, kHevc = 1, kAv1 = 2, kAuto = -1 };

// "H.264", "HEVC", "AV1".
const char* CodecName(VideoCodec codec);
// "h264", "hevc", "av1" (and "h265", "avc"); false for anything else.
bool ParseCodecName(const std::string& text, VideoCodec& codec);

// What the first bytes of a file are: an IVF file or a low-overhead OBU
// stream (a temporal delimiter first) is AV1; an Annex-B stream whose first
// NAL units include an HEVC VPS, SPS or access unit delimiter (two-byte
// headers 40 01, 42 01, 46 01) is HEVC; anything else is read as H.264,
// whose reader says what is wrong with it.
VideoCodec DetectVideoCodec(const uint8_t* data, size_t length);

}  // namespace tvkcast

#endif  // TVKCAST_VIDEOCODEC_H
