// Cuts one RTMP message into chunks: the first chunk's header, then a
// continuation header in front of every further outChunkSize body bytes. Pure
// functions over caller buffers; the client queues the result on the socket.
// Beside them, the record of the chunk streams a connection has used, which
// decides when a message needs a full header.
#ifndef TVK_RTMP_RTMPCHUNKWRITER_H
#define TVK_RTMP_RTMPCHUNKWRITER_H

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "rtmp/RtmpPacket.h"

struct RtmpChunkHeaders {
  char first[kRtmpMaxHeaderSize];
  int nFirstLength;
  char continuation[7];  // format 3: basic header, and the extended timestamp when the first has one
  int nContinuationLength;
};

// A message body given as consecutive pieces (a tag prefix and the host's
// frame, say), so that the body is copied exactly once, into the chunks.
struct RtmpBodyPart {
  const char* pData;
  size_t nLength;
};

// Fills the headers for the packet's chunk stream, header type, timestamp and
// body size. Returns 0 (and fills nothing) when headerType is above 3.
int BuildRtmpChunkHeaders(const RtmpPacket& packet, RtmpChunkHeaders* pHeaders);

// Number of chunks of a body: at least 1 (an empty body goes out as its header alone).
size_t RtmpChunkCount(size_t bodySize, int chunkSize);

// Bytes on the wire for the whole message.
size_t RtmpChunkedSize(const RtmpChunkHeaders& headers, size_t bodySize, int chunkSize);

// Writes every chunk of the body (the parts in order) to out, which holds
// RtmpChunkedSize bytes. Returns the count written.
size_t WriteRtmpChunks(char* out, const RtmpChunkHeaders& headers, int chunkSize,
                       const RtmpBodyPart* parts, int partCount);

// The chunk streams that have carried a message since the connection began.
// A receiver can only fill in the fields a type 1, 2 or 3 header leaves out
// from an earlier message on the same chunk stream, so the first message on
// each must go out with a full type 0 header, whatever its sender chose.
// Safe to use from the worker and the host's thread at once.
class CRtmpChunkStreamHistory {
 public:
  // The largest id the three-byte basic header can carry.
  static constexpr int32_t kMaxChunkStreamId = 65599;

  CRtmpChunkStreamHistory() { Reset(); }
  CRtmpChunkStreamHistory(const CRtmpChunkStreamHistory&) = delete;
  CRtmpChunkStreamHistory& operator=(const CRtmpChunkStreamHistory&) = delete;

  // A new connection: no chunk stream has been used yet.
  void Reset();
  // The packet as it must be written now: type 0 when no message has gone out
  // on its chunk stream yet. The timestamp stays as it is: a delta after the
  // timestamp-0 sequence headers that normally come first is the same value
  // as an absolute time.
  RtmpPacket Prepare(const RtmpPacket& packet) const;
  // Records that a message was written on the chunk stream (call it only for
  // messages actually handed on, so a dropped first message leaves the next
  // one type 0). Ids outside 0..kMaxChunkStreamId are not tracked.
  void MarkUsed(int32_t chunkStreamId);
  bool IsUsed(int32_t chunkStreamId) const;

 private:
  static constexpr int kWords = (kMaxChunkStreamId + 1 + 31) / 32;
  std::atomic<uint32_t> m_used[kWords];
};

#endif  // TVK_RTMP_RTMPCHUNKWRITER_H
