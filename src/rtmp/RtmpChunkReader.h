// The receiving side of the chunk stream: cuts the server's bytes into chunks
// and reassembles one message at a time. Pure state machine over the bytes it
// is given; it never touches a socket and never allocates after construction.
#ifndef TVK_RTMP_RTMPCHUNKREADER_H
#define TVK_RTMP_RTMPCHUNKREADER_H

#include <cstdint>

class CRtmpChunkReader {
 public:
  // Receives every complete message: its first chunk's header followed by the
  // whole body. The pointer is valid during the call only.
  class IMessageSink {
   public:
    virtual void HandleMessage(const char* message, int size) = 0;

   protected:
    ~IMessageSink() = default;
  };

  // Where the body of an assembled message starts, and what it is.
  struct MessageInfo {
    int nFormat;
    int nChunkStreamId;
    int nMessageType;  // -1 when never announced on this chunk stream
    uint32_t nMessageLength;
    int nBodyOffset;
  };

  static constexpr int kBufferSize = 262144;
  static constexpr int kMaxChunkStreamId = 16;
  static constexpr int kTableSize = 32;

  CRtmpChunkReader();
  ~CRtmpChunkReader();
  CRtmpChunkReader(const CRtmpChunkReader&) = delete;
  CRtmpChunkReader& operator=(const CRtmpChunkReader&) = delete;

  // Back to the state of a fresh connection (chunk size 128, empty table).
  void Reset();

  void ReceiveChunks(const char* data, int length, IMessageSink* pSink);

  // Reads the header of an assembled message. Returns false when the message
  // is empty or its chunk stream id is not accepted.
  bool DescribeMessage(const char* message, int size, MessageInfo* pInfo);

  int GetInChunkSize() const { return m_nInChunkSize; }
  // Takes sizes from 1 to 65,534; others are ignored. Returns whether taken.
  bool SetInChunkSize(int32_t size);

 private:
  struct StreamEntry {
    int32_t nLastType;
    uint32_t nLastLength;
  };

  void BeginMessage(const char* header, int headerSize, uint32_t length);
  void AppendBody(const char* data, int n);
  void FinishMessage(IMessageSink* pSink);
  void DropAll();

  int m_nInChunkSize;
  StreamEntry m_chunkStreamTable[kTableSize];
  int32_t m_nMessageRemaining;  // body bytes of the message under assembly still to come
  int32_t m_nChunkRemaining;    // bytes of the current chunk still to come
  bool m_bSkipping;             // the message does not fit m_pMessageBuffer: count, do not keep
  char* m_pHeaderStash;
  int m_nStashLength;
  char* m_pJoinBuffer;
  char* m_pMessageBuffer;
  int m_nMessageLength;
};

#endif  // TVK_RTMP_RTMPCHUNKREADER_H
