// What the client needs from a video codec to put it into RTMP video
// messages: the decoder configuration taken from the host's frames, the
// sequence header built from it, and each frame as the pieces of one message
// body. One implementation per codec (H.264 today; HEVC and AV1 in Enhanced
// RTMP tag headers fit the same shape), so the client holds no codec branches.
#ifndef TVK_RTMP_RTMPVIDEOPACKER_H
#define TVK_RTMP_RTMPVIDEOPACKER_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "rtmp/RtmpChunkWriter.h"

// The pieces of one message body, in order. They point into the host's frame
// and into the packer's own small buffers, valid until the packer's next call;
// the chunk writer copies them once, into the chunks.
using RtmpBodyParts = std::vector<RtmpBodyPart>;

// Room the client gives a sequence header.
constexpr size_t kRtmpVideoSequenceHeaderMaxSize = 4096;

class IRtmpVideoPacker {
 public:
  virtual ~IRtmpVideoPacker() = default;

  // Looks for the decoder configuration (parameter sets) in a frame as the
  // host hands it over; the first complete one is kept. True once known.
  virtual bool TakeConfiguration(const uint8_t* data, size_t length) = 0;
  virtual bool HasConfiguration() const = 0;
  // The sequence-header message body; 0 while the configuration is unknown
  // or when it does not fit size bytes.
  virtual size_t BuildSequenceHeader(char* out, size_t size) const = 0;
  // The body of one frame's message: tag header, composition time (ms,
  // presentation minus decoding time) and the payload. False when the frame
  // holds nothing to send.
  virtual bool PackFrame(const uint8_t* data, size_t length, bool keyFrame,
                         int32_t compositionMs, RtmpBodyParts* parts) = 0;
  // The codec's name in the metadata's "videocodecid".
  virtual const char* MetaDataCodecId() const = 0;
};

#endif  // TVK_RTMP_RTMPVIDEOPACKER_H
