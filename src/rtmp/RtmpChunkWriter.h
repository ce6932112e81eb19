// Cuts one RTMP message into chunks: the first chunk's header, then a
// continuation header in front of every further outChunkSize body bytes. Pure
// functions over caller buffers; the client queues the result on the socket.
#ifndef TVK_RTMP_RTMPCHUNKWRITER_H
#define TVK_RTMP_RTMPCHUNKWRITER_H

#include <cstddef>
#include <cstdint>

#include "rtmp/RtmpPacket.h"

struct RtmpChunkHeaders {
  char first[kRtmpMaxHeaderSize];
  int nFirstLength;
  char continuation[3];  // format 3: basic header only, never an extended timestamp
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

#endif  // TVK_RTMP_RTMPCHUNKWRITER_H
