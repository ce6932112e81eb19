// The receiving side of the chunk stream: cuts the server's bytes into chunks
// and reassembles one message at a time. Pure state machine over the bytes it
// is given; it never touches a socket and never allocates after construction.
#ifndef TVK_RTMP_RTMPCHUNKREADER_H
#define TVK_RTMP_RTMPCHUNKREADER_H

#include <cstdint>

#include "rtmp/RtmpPacket.h"

class CRtmpChunkReader {
 public:
  // One assembled message, its header already read. Valid during the call only.
  struct Message {
    int nChunkStreamId;
    int nMessageType;     // -1 when never announced on this chunk stream
    uint32_t nTimestamp;  // ms, deltas summed
    uint32_t nMessageStreamId;
    const char* pBody;
    int nLength;
    int nHeaderSize;  // bytes of its first chunk's header
  };

  class IMessageSink {
   public:
    virtual void HandleMessage(const Message& message) = 0;

   protected:
    ~IMessageSink() = default;
  };

  // Largest message body kept; larger ones are walked and skipped whole.
  static constexpr int kBufferSize = 262144;
  // Chunk streams whose last header is remembered; servers use a handful. A
  // new id beyond this takes the place of the one unused the longest.
  static constexpr int kMaxChunkStreams = 64;
  static constexpr int32_t kMaxChunkSize = 0x7FFFFFFF;

  CRtmpChunkReader();
  ~CRtmpChunkReader();
  CRtmpChunkReader(const CRtmpChunkReader&) = delete;
  CRtmpChunkReader& operator=(const CRtmpChunkReader&) = delete;

  // Back to the state of a fresh connection (chunk size 128, empty table).
  void Reset();

  void ReceiveChunks(const char* data, int length, IMessageSink* pSink);

  int32_t GetInChunkSize() const { return m_nInChunkSize; }
  // Takes sizes from 1 to 0x7FFFFFFF; others are ignored. Returns whether taken.
  bool SetInChunkSize(int32_t size);

 private:
  // The last header seen on one chunk stream, and its message in progress.
  struct StreamEntry {
    int32_t nChunkStreamId;  // -1: free
    int32_t nType;
    uint32_t nLength;
    uint32_t nTimestamp;
    uint32_t nDelta;
    uint32_t nMessageStreamId;
    bool bExtended;       // its last format 0-2 header had an extended timestamp
    uint32_t nRemaining;  // body bytes of its current message still to come
    int nHeaderSize;      // bytes of the header that began its current message
    uint32_t nLastUse;
  };

  int HeaderNeed() const;
  int FindStream(int32_t csid) const;  // index, or -1
  StreamEntry* TakeStream(int32_t csid);
  void StartChunk();
  void TakeBody(const char* data, uint32_t n, IMessageSink* pSink);

  int32_t m_nInChunkSize;
  StreamEntry m_streams[kMaxChunkStreams];
  uint32_t m_nUseClock;
  char m_header[kRtmpMaxHeaderSize];  // the chunk header being read
  int m_nHeaderHave;                  // bytes of it so far
  StreamEntry* m_pCurrent;            // the stream whose chunk body is being read
  uint32_t m_nChunkRemaining;         // body bytes of the current chunk still to come
  StreamEntry* m_pOwner;              // the stream whose message m_pMessageBuffer holds
  char* m_pMessageBuffer;
  int m_nMessageLength;
};

#endif  // TVK_RTMP_RTMPCHUNKREADER_H
