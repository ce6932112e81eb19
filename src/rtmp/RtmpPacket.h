// One RTMP message to send, and the protocol numbers the publisher uses.
#ifndef TVK_RTMP_RTMPPACKET_H
#define TVK_RTMP_RTMPPACKET_H

#include <cstdint>

enum RtmpMessageType : uint8_t {
  RTMP_MSG_SET_CHUNK_SIZE = 1,
  RTMP_MSG_ACKNOWLEDGEMENT = 3,  // from the server: bytes it has received
  RTMP_MSG_AUDIO = 8,
  RTMP_MSG_VIDEO = 9,
  RTMP_MSG_DATA = 18,
  RTMP_MSG_COMMAND = 20,
};

enum RtmpChunkStream : int32_t {
  RTMP_CSID_CONTROL = 2,  // protocol control (Set Chunk Size)
  RTMP_CSID_COMMAND = 3,  // connect, stream commands
  RTMP_CSID_VIDEO = 4,    // publish, metadata, video
  RTMP_CSID_AUDIO = 5,
};

// The message stream every publish and media message is sent on, whatever
// stream id createStream returned.
constexpr int32_t kRtmpMediaStreamId = 1;

constexpr int kRtmpDefaultChunkSize = 128;
constexpr int kRtmpOutChunkSize = 16384;
// Largest first-chunk header: 3-byte basic header, 11-byte message header and
// a 4-byte extended timestamp.
constexpr int kRtmpMaxHeaderSize = 18;

struct RtmpPacket {
  uint8_t headerType;   // chunk message header format of the first chunk, 0..3
  uint8_t messageType;  // RtmpMessageType
  int32_t chunkStreamId;
  uint32_t timestamp;       // ms; absolute for format 0, a delta for formats 1 and 2
  int32_t messageStreamId;  // written by format 0 only
  uint32_t bodySize;
  char* body;
};

#endif  // TVK_RTMP_RTMPPACKET_H
