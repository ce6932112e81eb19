// What the client needs from a video codec to put it into RTMP video
// messages: the decoder configuration taken from the host's frames, the
// sequence header built from it, and each frame as the pieces of one message
// body. One implementation per codec (H.264 in FLV's own tag header; HEVC and
// AV1 in Enhanced RTMP's), so the client holds no codec branches.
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

// A codec's four-character code as Enhanced RTMP writes it: big-endian ASCII.
constexpr uint32_t RtmpFourCc(char a, char b, char c, char d) {
  return static_cast<uint32_t>(static_cast<uint8_t>(a)) << 24 |
         static_cast<uint32_t>(static_cast<uint8_t>(b)) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(c)) << 8 | static_cast<uint8_t>(d);
}
constexpr uint32_t kRtmpFourCcAvc = RtmpFourCc('a', 'v', 'c', '1');
constexpr uint32_t kRtmpFourCcHevc = RtmpFourCc('h', 'v', 'c', '1');
constexpr uint32_t kRtmpFourCcAv1 = RtmpFourCc('a', 'v', '0', '1');

// Enhanced RTMP's extended video tag header: the first byte has the
// IsExHeader bit, the frame type and the packet type, the FourCC follows.
constexpr uint8_t kRtmpExHeaderBit = 0x80;
constexpr uint8_t kRtmpExKeyFrame = 0x10;    // frame type 1, in bits 6-4
constexpr uint8_t kRtmpExInterFrame = 0x20;  // frame type 2
enum RtmpExPacketType : uint8_t {
  RTMP_EX_SEQUENCE_START = 0,
  RTMP_EX_CODED_FRAMES = 1,   // with a composition time
  RTMP_EX_SEQUENCE_END = 2,
  RTMP_EX_CODED_FRAMES_X = 3,  // composition time 0, not written
};
constexpr size_t kRtmpExHeaderSize = 5;  // the byte and the FourCC

// What packing found out about a frame besides its pieces.
struct RtmpFrameFacts {
  // What the message says: the host's flag, or the bitstream's where the
  // codec reads it (HEVC IRAP pictures, AV1 key frames that are shown).
  bool keyFrame = false;
  // The frame carries a decoder configuration unlike the one in use, which it
  // has replaced: a new sequence header must go out in front of it.
  bool newConfiguration = false;
};

class IRtmpVideoPacker {
 public:
  virtual ~IRtmpVideoPacker() = default;

  // Looks for the decoder configuration (parameter sets) in a frame as the
  // host hands it over. True once known.
  virtual bool TakeConfiguration(const uint8_t* data, size_t length) = 0;
  virtual bool HasConfiguration() const = 0;
  // The sequence-header message body; 0 while the configuration is unknown
  // or when it does not fit size bytes.
  virtual size_t BuildSequenceHeader(char* out, size_t size) const = 0;
  // The body of one frame's message: tag header, composition time (ms,
  // presentation minus decoding time) and the payload. False when the frame
  // holds nothing to send. facts, when given, receives what the frame is.
  virtual bool PackFrame(const uint8_t* data, size_t length, bool keyFrame, int32_t compositionMs,
                         RtmpBodyParts* parts, RtmpFrameFacts* facts = nullptr) = 0;
  // Whether a frame would go out as a key frame, without packing it (and
  // without taking anything from it).
  virtual bool IsKeyFrame(const uint8_t* data, size_t length, bool keyFrame) const = 0;
  // The codec's FourCC; Enhanced RTMP codecs are named by it in the connect
  // command and the metadata, H.264 by FLV's own means.
  virtual uint32_t FourCc() const = 0;
  virtual bool IsEnhanced() const = 0;
};

#endif  // TVK_RTMP_RTMPVIDEOPACKER_H
