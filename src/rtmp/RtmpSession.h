// The publisher's side of one RTMP connection, with no I/O: fed the server's
// bytes, it runs the handshake, reassembles the chunk stream, sends the
// publish command sequence, reads the replies (Adobe authentication,
// refusals, the server's reconnect request) and tells its sink what to send
// and what happened. It owns no socket, thread or clock; the random source
// of the handshake and the Adobe client challenge is passed in.
#ifndef TVK_RTMP_RTMPSESSION_H
#define TVK_RTMP_RTMPSESSION_H

#include <atomic>
#include <cstdint>
#include <memory>

#include "rtmp/RtmpChunkReader.h"
#include "rtmp/RtmpConnectParams.h"
#include "rtmp/RtmpPacket.h"
#include "tavik.h"

class CRtmpSession : private CRtmpChunkReader::IMessageSink {
 public:
  // What the session asks of the connection it runs on. Called on the thread
  // that feeds it (Unpublish: on the caller's thread).
  class ISink {
   public:
    // Bytes outside the chunk stream (the handshake's C0, C1 and C2).
    virtual void SendRaw(const char* data, int length) = 0;
    // One whole message; the sink cuts it into chunks of the size last set.
    virtual void SendMessage(const RtmpPacket& packet) = 0;
    // Messages from here on go out in chunks of this size.
    virtual void SetOutChunkSize(int32_t size) = 0;
    // The handshake is done and connect sent: the chunk stream begins.
    virtual void OnHandshakeDone() = 0;
    // The server's first byte is not RTMP's version: no answer can ever
    // complete the handshake (the session is closed).
    virtual void OnNotRtmp(unsigned char firstByte) = 0;
    // "NetStream.Publish.Start": metadata and sequence headers are due; the
    // sink sets the publishing state once they are out.
    virtual void OnPublishStart() = 0;
    // The server asks for a reconnect; tcUrl is null when it names no target.
    virtual void OnReconnectRequest(const char* tcUrl, int length) = 0;
    // The server's acknowledgement: bytes it has received.
    virtual void OnAcknowledged(uint32_t bytes) = 0;
    // An event of the server's commands for the host (authentication,
    // publish denied, key frame request).
    virtual void OnCommandEvent(TVK_EVENT event) = 0;

   protected:
    ~ISink() = default;
  };

  // The random source's values: only the low 8 bits are used per handshake
  // byte, all bits for the client challenge.
  typedef int (*RandomSource)();

  explicit CRtmpSession(RandomSource random);
  ~CRtmpSession();
  CRtmpSession(const CRtmpSession&) = delete;
  CRtmpSession& operator=(const CRtmpSession&) = delete;

  // The record every command takes its names from (owned by the caller,
  // which may clear it to null once nothing feeds the session).
  void SetParams(RtmpConnectParams* params) { m_pParams = params; }
  // Enhanced RTMP codec announced in connect; 0 for H.264. Any thread.
  void SetConnectFourCc(uint32_t fourCc) { m_nConnectFourCc = fourCc; }

  // A new connection: handshake state, chunk reader and transactions anew.
  void Reset();
  // The TCP (and TLS) connection is up: sends C0 and C1.
  void Begin(ISink* sink);
  // The server's bytes, in any pieces.
  void Feed(const char* data, int length, ISink* sink);
  // Ends the publish (FCUnPublish, deleteStream) when one was asked for on
  // this connection; any thread.
  void Unpublish(ISink* sink);

  RtmpState GetState() const { return static_cast<RtmpState>(m_nState.load()); }
  // The media side moves the state on once the stream can carry media, and
  // the connection's owner closes it.
  void SetState(RtmpState state) { m_nState = state; }
  bool IsPublishing() const {
    const int32_t state = m_nState;
    return state == RTMP_STATE_PUBLISH_STARTED || state == RTMP_STATE_PUBLISHING;
  }
  // Publish was asked for and the stream has not ended.
  bool HasPublishRequest() const {
    const int32_t state = m_nState;
    return state >= RTMP_STATE_PUBLISH_SENT && state <= RTMP_STATE_PUBLISHING;
  }
  // The server answered a connect with an Adobe challenge: the next
  // connection carries the response (true once, then cleared).
  bool TakeReauthPending();

 private:
  void HandleMessage(const CRtmpChunkReader::Message& message) override;
  void ReceiveHandshake(const char* data, int length);
  void SendCommand(ISink* sink, const char* body, int length, uint8_t headerType,
                   int32_t chunkStreamId, int32_t messageStreamId);
  void SendConnect();
  void SendStreamNameCommand(ISink* sink, const char* name);
  void SendCreateStream();
  void SendPublish();
  int NextTransaction() { return ++m_nTransactionCounter; }

  void HandleCommand(const char* body, int length);
  void HandleResult(const char* body, int length, int nameEnd);
  void HandleError(const char* body, int length, int nameEnd);
  void HandleOnStatus(const char* body, int length, int nameEnd);
  void ComputeAdobeCredentials(const char* description, int length);

  RandomSource m_random;
  RtmpConnectParams* m_pParams;
  ISink* m_pSink;  // during Begin and Feed only (the worker)
  std::atomic<int32_t> m_nState;  // RtmpState; read by the host's thread without a lock
  std::atomic<uint32_t> m_nConnectFourCc;
  CRtmpChunkReader m_reader;
  std::unique_ptr<char[]> m_handshake;  // S0, S1 and S2 as they arrive
  int32_t m_nHandshakeCount;
  std::atomic<int32_t> m_nTransactionCounter;  // also taken by Unpublish on the host's thread
  int32_t m_nConnectTransaction;
  int32_t m_nCreateStreamTransaction;
  bool m_bReauthPending;
};

#endif  // TVK_RTMP_RTMPSESSION_H
