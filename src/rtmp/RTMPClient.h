// The object behind an RTMP handle: an asynchronous TCP client socket that is
// its own event sink. It shakes hands, runs the publish command sequence
// (answering Adobe authentication), sends metadata, sequence headers and the
// host's frames, raises the host's events and reconnects by itself.
#ifndef TVK_RTMP_RTMPCLIENT_H
#define TVK_RTMP_RTMPCLIENT_H

#include <atomic>
#include <cstdint>
#include <memory>

#include "common/IpAddress.h"
#include "net/AddressResolver.h"
#include "net/AsyncClientSocket.h"
#include "platform/Platform.h"
#include "rtmp/RtmpSession.h"
#include "rtmp/RtmpChunkWriter.h"
#include "rtmp/RtmpConnectParams.h"
#include "rtmp/RtmpCreateFailure.h"
#include "rtmp/RtmpUrl.h"
#include "rtmp/RtmpMediaWriter.h"
#include "rtmp/RtmpFailure.h"
#include "rtmp/RtmpHeldFrames.h"
#include "rtmp/RtmpLinkMonitor.h"
#include "rtmp/RtmpPacket.h"
#include "rtmp/RtmpRefusal.h"
#include "rtmp/RtmpSendTable.h"
#include "rtmp/RtmpConnector.h"
#include "rtmp/RtmpStats.h"
#include "tavik.h"

// What creation takes besides the URL. The classic create is these options
// with only user and password set and the classic URL form.
struct RtmpOpenOptions {
  const char* user = nullptr;  // null: no Adobe authentication
  const char* password = nullptr;
  // The classic form: scheme://dotted-IPv4:port/app/stream, never looked up.
  // Otherwise rtmp:// and rtmps:// with names, IPv6 literals, default ports.
  bool classicUrl = false;
  int certPolicy = TVK_CERT_VERIFY_SYSTEM;  // same values as CTlsTransport::CertPolicy
  const char* caFile = nullptr;
  int reconnectWaitMs = 0;  // > 0 turns auto-reconnect on with this wait
  int maxLatencyMs = 0;     // 0: no bound
  // The whole attempt, from the lookup to "publish start"; 0: the default.
  unsigned connectTimeoutMs = 0;
  bool hostTimestamps = false;    // timestamps from the frame records, not frame counters
  uint32_t maxTimestampJumpMs = 0;  // with hostTimestamps; 0: the clock's default
  int closeLingerMs = kDefaultCloseLingerMs;  // destroy's wait for the queue; 0 or less: none
  uint64_t videoBitsPerSecond = 0;     // ceiling of the recommendation; 0: none made
  uint64_t minVideoBitsPerSecond = 0;  // its floor; 0: a tenth of the ceiling
  unsigned reconnectMaxWaitMs = 0;     // cap of the doubling wait; 0: a fixed wait
  unsigned reconnectMaxAttempts = 0;   // failed attempts in a row before stopping; 0: never
  unsigned reconnectJitterPercent = 0;
  bool bitrateEvents = false;  // the host takes TVK_EVENT_RTMP_BITRATE_CHANGED
  int deadPathTimeoutMs = 0;   // 0: CRtmpLinkWatchdog's default; negative: none
  uint64_t maxQueueBytes = 0;  // 0: kDefaultMaxQueueBytes

  static constexpr uint64_t kDefaultMaxQueueBytes = 64ull << 20;

  static constexpr int kDefaultCloseLingerMs = 300;
};

class CRTMPClient : public CAsyncClientSocket, public CAsyncClientSocket::ICallback {
 public:
  typedef void (*EventCallback)(TVK_EVENT, void*);

  static constexpr int kReceiveBufferSize = 4096;
  // Time limit of one attempt when the host gives none (connectTimeoutMs 0).
  static constexpr unsigned kDefaultConnectTimeoutMs = 10000;

  CRTMPClient();
  ~CRTMPClient() override;

  // Creation from the export's arguments; false, and why in *failure, when
  // the URL or an option is unusable or the connection attempt cannot start
  // (the client is then shut down).
  bool Open(const char* url, const RtmpOpenOptions& options, EventCallback callback,
            void* userData, RtmpCreateFailure* failure = nullptr);
  // Unpublishes, closes, ends the worker and frees the parameters.
  void Shutdown();

  // codec is a TVK_VIDEO_CODEC; the classic call gives H.264. 0 for an
  // unknown codec, or another codec once a video frame has been sent.
  int SetVideoFormat(int codec, int width, int height, int frameDuration, int keyFrameInterval);
  // The classic call: AAC-LC at that rate and channel count.
  int SetAudioFormat(int sampleRate, int channels, int samplesPerFrame);
  // objectType 0 means AAC-LC; config, when given, is the AudioSpecificConfig
  // (rate and channels 0 are then read from it).
  int SetAudioFormatEx(int sampleRate, int channels, int samplesPerFrame, int objectType,
                       const uint8_t* config, size_t configLength);
  void SetAutoReconnect(int value);
  // frameInfo: the host's TVK_FRAME_INFO, read no further than frameInfoLength.
  int WriteData(int isVideo, const unsigned char* data, int length, const unsigned char* frameInfo,
                int frameInfoLength);

  // Latency bound in milliseconds of queued media; 0 (or less): none.
  void SetMaxLatency(int ms);
  // True once nothing handed to the socket waits to be written; false when
  // timeoutMs passed first.
  bool Flush(unsigned timeoutMs);
  // Fills as much of the record as its cbSize covers; 0 when too small.
  int GetStats(TVK_RTMP_STATS* stats);

  RtmpState GetRtmpState() const { return m_session.GetState(); }
  // Why the last attempt or connection failed.
  // Buffers handed to the socket and not yet given back (benchmarks pace on it).
  int GetPendingSendCount() { return m_sendTable.GetInUse(); }

  // CAsyncClientSocket::ICallback, in slot order.
  void OnConnected() override;
  void OnConnectFailed(int error) override;
  void OnSendComplete() override;
  void OnSendFailed(int error) override;
  void OnReceiveComplete() override;
  void OnReceiveFailed(int error) override;
  void OnClosed() override;
  void OnClosedWithError(int error) override;
  void OnDataReceived(const char* data, int length) override;
  void OnDataSent(const char* data, int length) override;
  void OnTimer(int id, int param, int data) override;
  int OnRequest(int code, int param1, int param2) override;
  void OnSendBufferDone(char* buffer, int length) override;
  void OnSendBufferDiscarded(char* buffer, int length) override;

 private:
  // Chunk stream.
  int SendPacket(const RtmpPacket& packet);
  int SendPacketParts(const RtmpPacket& packet, const RtmpBodyPart* parts, int partCount);
  int SendRaw(const char* data, int length);
  char* BuildMessage(const RtmpPacket& packet, const RtmpBodyPart* parts, int partCount,
                     int* pLength);
  void QueueBuffer(char* buffer, int length);
  void FlushOutbox();
  int SendMediaPacket(uint8_t messageType, const RtmpBodyPart* parts, int partCount,
                      uint32_t timestamp, int32_t chunkStreamId, uint8_t headerType,
                      RtmpFrameKind kind = RTMP_KIND_OTHER, uint32_t mediaTime = 0);
  // Statistics of a buffer the socket took, wrote, or never will write.
  struct QueuedTag {
    uint32_t kind;
    uint32_t time;
  };
  static QueuedTag ReadQueuedTag(const char* buffer);
  void CountQueued(const QueuedTag& tag, int length);
  void CountDropped(const char* buffer, int length, bool discarded);
  // A dead path: watched from publish start; ended as a reset ends a
  // connection once the link monitor says so (true then; worker only).
  bool EndIfPathDead(uint64_t nowMs);
  // "NetStream.Publish.Start": the link's watch begins, metadata and
  // sequence headers go out, then what a move to this connection held.
  void StartPublishing();

  // A frame on its way once the publishing state is known, to the media writer.
  int WriteFrame(int isVideo, const unsigned char* data, int length, const TVK_FRAME_INFO& info);
  // Waits until the send table is empty or the deadline passes.
  bool WaitForQueueEmpty(unsigned timeoutMs);

  // The server's reconnect request (Enhanced RTMP): the stream goes on to the
  // next key frame, which begins the move; from there the host's frames are
  // held while the old connection ends cleanly and the new one is made, and
  // are sent on it once it publishes. On the worker unless said otherwise.
  enum SwitchStage : int32_t {
    SWITCH_NONE = 0,
    SWITCH_AT_KEY = 1,  // waiting for the host's next key frame (or the time limit)
    SWITCH_HOLD = 2,        // frames are held from here on; the old connection ends
    SWITCH_CONNECTING = 3,  // the new connection is being made
    SWITCH_REPLAY = 4,      // the new connection publishes; held frames go out first
  };
  void HandleReconnectRequest(const char* tcUrl, int length);
  // The request's tcUrl as the next connection's target; false (the target
  // stays) for a relative reference, another scheme or what cannot be parsed.
  bool TakeReconnectTarget(const char* tcUrl, int length);
  // Host thread: true when the frame was taken by a move (held, or dropped
  // for want of room) rather than written; it may also begin the move.
  bool HoldForSwitch(int isVideo, const unsigned char* data, int length,
                     const TVK_FRAME_INFO& info);
  void BeginSwitch();
  void FinishSwitch();
  void ReplayHeld();
  // Drops what is held when no new connection will come (counted as dropped).
  void AbandonSwitch();
  uint32_t SwitchWaitMs() const;

  // The URL into m_pParams and *info; false and why for one it cannot use.
  bool ParseTarget(const char* url, bool classic, RtmpUrlInfo* info,
                   RtmpCreateFailure* failure);

  // Connection attempts: each (re)connect resolves a host name anew, then
  // tries every address in turn.
  bool BeginAttempt();
  bool ConnectNextAddress();
  void HandleResolved(unsigned lookup);
  void FailAttempt();
  // The attempt's time limit runs out (as a timer) at its deadline; re-armed
  // after every close, which clears the socket's timers.
  void ArmAttemptTimer();
  // Ends the attempt under way, which has failed in its current stage.
  void AbandonAttempt();
  RtmpStage CurrentStage();
  // Records why the attempt or connection failed, naming the address tried
  // (or the host name while it is looked up).
  void NoteFailure(int reason, RtmpStage stage, RtmpFailureKind kind, int systemError,
                   int64_t detail, const char* tlsText = nullptr);

  // Client object.
  void Raise(TVK_EVENT event);
  void RaiseCommandEvent(TVK_EVENT event);  // needs a user value too
  // After a loss: the reconnect wait as a timer (none for a re-authentication).
  void Reconnect();
  // The wait is over (its timer, or the host set the wait): reconnect, or
  // stop when reconnection was switched off meanwhile.
  void EndReconnectWait();
  void ReconnectNow();
  // The connection has ended (the server closed it, or it failed): the event,
  // then a reconnect when one is due.
  void EndConnection(TVK_EVENT event);
  void ResetConnection();
  bool IsPublishingState() const;

  RtmpConnectParams* m_pParams;
  CAddressResolver m_resolver;
  // Attempts, their addresses and limits, and the reconnect waits.
  CRtmpConnector m_connector;
  char m_receiveBuffer[kReceiveBufferSize];
  EventCallback m_pfnCallback;
  void* m_pUserData;
  std::atomic<int32_t> m_nReconnectWait;  // ms; negative: auto-reconnect off

  std::atomic<int32_t> m_nOutChunkSize;
  // The protocol: handshake, commands and replies; fed on the worker (its
  // Unpublish also on the host's thread in Shutdown).
  CRtmpSession m_session;
  // Carries out what the session asks: bytes to the socket, events to the host.
  class SessionSink : public CRtmpSession::ISink {
   public:
    explicit SessionSink(CRTMPClient* pClient) : m_pClient(pClient) {}
    void SendRaw(const char* data, int length) override;
    void SendMessage(const RtmpPacket& packet) override;
    void SetOutChunkSize(int32_t size) override;
    void OnHandshakeDone() override;
    void OnNotRtmp(unsigned char firstByte) override;
    void OnPublishStart() override;
    void OnReconnectRequest(const char* tcUrl, int length) override;
    void OnAcknowledged(uint32_t bytes) override;
    void OnCommandEvent(TVK_EVENT event) override;

   private:
    CRTMPClient* m_pClient;
  };
  SessionSink m_sessionSink;
  CRtmpSendTable m_sendTable;
  // Serialises the media path (frame counters, parameter sets and building a
  // message) between the host's thread and the worker. Taken inside the
  // socket's callback lock on the worker; never held while calling the socket.
  CRITICAL_SECTION m_csSend;


  int m_nCloseLingerMs;     // set at creation
  HANDLE m_hSendDone;       // auto-reset; set whenever the socket hands a buffer back
  // Chunk streams written on since the connection began (reset with it).
  CRtmpChunkStreamHistory m_chunkStreams;

  // Media messages built under m_csSend and handed to the socket, in build
  // order, once the lock is left (see FlushOutbox). Each keeps the number of
  // the connection it was built for: a reconnect in between makes it stale.
  struct OutboxItem {
    char* pBuffer;
    int nLength;
    unsigned nConnection;
  };
  static constexpr int kOutboxSize = 16;
  OutboxItem m_outbox[kOutboxSize];
  int m_nOutbox;

  // Statistics: counted by every part, read by the host's thread.
  CRtmpStats m_stats;
  // Formats, packers, timestamps, headers and the drop decisions; called
  // under m_csSend.
  CRtmpMediaWriter m_media;
  // Hands the writer's messages to the outbox; the state is the session's.
  class MediaSink : public CRtmpMediaWriter::ISink {
   public:
    explicit MediaSink(CRTMPClient* pClient) : m_pClient(pClient) {}
    bool SendMedia(uint8_t messageType, const RtmpBodyPart* parts, int partCount,
                   uint32_t timestamp, int32_t chunkStreamId, uint8_t headerType,
                   RtmpFrameKind kind, uint32_t mediaTime) override;
    RtmpState State() override;
    void SetState(RtmpState state) override;

   private:
    CRTMPClient* m_pClient;
  };
  MediaSink m_mediaSink;
  // The link's figures, pace, advice and watchdog (worker).
  CRtmpLinkMonitor m_link;
  // The system's figures of the current connection, for the link monitor.
  class TcpLink : public IRtmpTcpLink {
   public:
    explicit TcpLink(CRTMPClient* pClient) : m_pClient(pClient) {}
    uint32_t RoundTripUs() override;
    bool UnackedBytes(unsigned* bytes) override;
    bool AckedBytes(uint64_t* bytes) override;
    void LimitUnsent(unsigned bytes) override;
    bool LimitRate(uint64_t bytesPerSecond) override;
    void GiveUpAfter(uint32_t ms) override;

   private:
    CRTMPClient* m_pClient;
  };
  TcpLink m_tcpLink;

  // The server's reconnect request. The stage is set under m_csSend where
  // the host's frames depend on it; m_held is under m_csSend.
  std::atomic<int32_t> m_nSwitch;
  CRtmpHeldFrames m_held;
  bool m_bSwitchDraining;  // worker: the old connection's queue is being written
  bool m_bClassicUrl;      // the target's URL form, kept for a new target
  bool m_bTls;
  CTlsTransport* m_pTls;   // owned by the socket; null without TLS

  class MediaSection;
};

#endif  // TVK_RTMP_RTMPCLIENT_H
