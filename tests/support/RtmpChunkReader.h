// Server side of the RTMP chunk stream, written for the tests independently of
// the library: reassembles a client's chunks into messages (all basic header
// forms, extended timestamps, the client's Set Chunk Size) and cuts messages
// into chunks for the replies.
#ifndef TVK_TESTS_SUPPORT_RTMPCHUNKREADER_H
#define TVK_TESTS_SUPPORT_RTMPCHUNKREADER_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "support/RtmpAmf.h"

namespace tvktest {

enum RtmpMessageType : uint8_t {
  kRtmpSetChunkSize = 1,
  kRtmpAbort = 2,
  kRtmpAck = 3,
  kRtmpUserControl = 4,
  kRtmpWindowAckSize = 5,
  kRtmpSetPeerBandwidth = 6,
  kRtmpAudio = 8,
  kRtmpVideo = 9,
  kRtmpData = 18,
  kRtmpCommand = 20,
};

struct RtmpMessage {
  uint32_t csid = 0;            // chunk stream id
  int format = 0;               // header format of the message's first chunk
  uint8_t type = 0;             // message type id
  uint32_t streamId = 0;        // message stream id
  uint32_t timestampField = 0;  // timestamp or delta as written in the first chunk
  uint32_t timestamp = 0;       // absolute: deltas summed per chunk stream
  int chunks = 0;               // chunks the message arrived in
  uint64_t arrivedMs = 0;       // when its last byte was read (scripted server)
  Bytes body;

  // The body decoded as AMF0 values (commands and data messages); stops at the
  // first malformed value.
  std::vector<AmfValue> Values() const;
  // The first value when it is a string (the command name), else "".
  std::string Name() const;
  bool IsCommand(const std::string& name) const { return type == kRtmpCommand && Name() == name; }
  // A command's transaction number (second value), or -1.
  double Transaction() const;
};

class RtmpChunkReader {
 public:
  // Consumes bytes and appends every completed message to *out. Returns false
  // once the stream is malformed (then it stays failed and consumes nothing more).
  bool Feed(const uint8_t* data, size_t length, std::vector<RtmpMessage>* out);

  bool Failed() const { return failed_; }
  uint32_t ChunkSize() const { return chunkSize_; }
  uint64_t CompleteChunks() const { return completeChunks_; }
  // Bytes of a chunk whose header or body has not fully arrived.
  size_t PendingBytes() const { return pending_.size() - offset_; }

 private:
  struct Stream {
    bool known = false;
    bool inMessage = false;
    uint32_t timestamp = 0;  // absolute timestamp of the last message
    uint32_t delta = 0;      // last timestamp field, reused by format 3 messages
    uint32_t length = 0;
    uint8_t type = 0;
    uint32_t streamId = 0;
    bool extended = false;  // the last full header had an extended timestamp
    RtmpMessage message;    // the message being assembled
  };

  // One chunk from pending_ at offset_: 1 when consumed, 0 when incomplete, -1 malformed.
  int ParseChunk(std::vector<RtmpMessage>* out);

  std::map<uint32_t, Stream> streams_;
  Bytes pending_;
  size_t offset_ = 0;
  uint32_t chunkSize_ = 128;
  uint64_t completeChunks_ = 0;
  bool failed_ = false;
};

// A message as chunks: format 0 first, format 3 continuations, any chunk stream
// id (one-, two- or three-byte basic header), extended timestamp when needed.
Bytes EncodeRtmpMessage(uint32_t csid, uint8_t type, uint32_t streamId, uint32_t timestamp,
                        const Bytes& body, uint32_t chunkSize);

}  // namespace tvktest

#endif  // TVK_TESTS_SUPPORT_RTMPCHUNKREADER_H
