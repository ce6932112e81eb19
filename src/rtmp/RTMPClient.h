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
#include "rtmp/RtmpDropPolicy.h"
#include "rtmp/RtmpAacPacker.h"
#include "rtmp/RtmpFailure.h"
#include "rtmp/RtmpHeldFrames.h"
#include "rtmp/RtmpHostClock.h"
#include "rtmp/RtmpLinkPace.h"
#include "rtmp/RtmpLinkWatchdog.h"
#include "rtmp/RtmpPacket.h"
#include "rtmp/RtmpRefusal.h"
#include "rtmp/RtmpSendTable.h"
#include "rtmp/RtmpConnector.h"
#include "rtmp/RtmpBitrateAdvisor.h"
#include "rtmp/RtmpStats.h"
#include "rtmp/RtmpVideoPacker.h"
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
  void SampleRoundTrip(bool force);
  // What the server has not acknowledged, into the queue's figures (worker only).
  void SampleUnacked(uint64_t nowMs);
  // Every 250 ms while publishing: the unacknowledged bytes; every second also the
  // kernel's limit and the bitrate recommendation (and its event).
  void LinkTick();
  // With a latency bound: paces a congested connection near what the link
  // delivers, and lets it go once the queue has room again (worker only).
  void PaceLink(uint64_t nowMs, uint64_t capacity);
  // A dead path: watched from publish start; ended as a reset ends a
  // connection once the watchdog says so (true then; worker only).
  void WatchPath();
  bool EndIfPathDead(uint64_t nowMs);
  // The frame of bytes would take the queue past its bound.
  bool OverQueueBytes(int bytes) { return m_stats.QueueBytes() + bytes > m_nMaxQueueBytes; }
  // "NetStream.Publish.Start": the link's watch begins, metadata and
  // sequence headers go out, then what a move to this connection held.
  void StartPublishing();

  // Metadata and media.
  void SendMetaData();
  int SendAVCSequenceHeader();
  int SendAACSequenceHeader();
  // Each returns 0 for a frame refused (RefuseFrame); every frame taken (1)
  // counts as accepted, and as dropped when it is left out.
  int WriteVideo(const unsigned char* data, int length, const TVK_FRAME_INFO& info);
  int WriteAudio(const unsigned char* data, int length, const TVK_FRAME_INFO& info);
  int ParseParameterSets(const unsigned char* data, int length);
  // 1 sent, 0 dropped, -1 nothing in it to send.
  int SendVideoFrame(const unsigned char* data, int length, int keyFrame, uint32_t time,
                     int32_t compositionMs);
  int SendAudioFrame(const RtmpBodyParts& parts, uint32_t time);
  // 0 for a frame that cannot be sent: counted, and logged the first time.
  int RefuseFrame(RtmpRefusal reason);
  // 1 for a frame taken and left out before the stream can carry it.
  int TakeAndDrop(RtmpFrameKind kind);
  // A frame on its way once the publishing state is known: WriteVideo or WriteAudio.
  int WriteFrame(int isVideo, const unsigned char* data, int length, const TVK_FRAME_INFO& info);
  // The message time of a frame from the host's clock; false (and counted)
  // for a refused frame, *skip for one before the clock's origin.
  bool StampFrame(CRtmpHostClock::Kind kind, const TVK_FRAME_INFO& info,
                  CRtmpHostClock::Stamp* stamp, bool* skip);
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


  int64_t m_nVideoFrames;
  int64_t m_nAudioFrames;
  // The codecs' packers and the body pieces of the message being built; all
  // under m_csSend.
  std::unique_ptr<IRtmpVideoPacker> m_pVideoPacker;
  CRtmpAacPacker m_audioPacker;
  RtmpBodyParts m_parts;
  bool m_bHostTimestampsOption;  // set at creation
  // Timestamps from the frame records: the option, or a codec that always
  // takes them (HEVC, AV1).
  std::atomic<bool> m_bHostTimestamps;
  int m_nVideoCodec;          // a TVK_VIDEO_CODEC; under m_csSend
  bool m_bVideoSent;          // a video frame has gone out: the codec stays; under m_csSend
  CRtmpHostClock m_hostClock;  // under m_csSend
  int m_nCloseLingerMs;     // set at creation
  HANDLE m_hSendDone;       // auto-reset; set whenever the socket hands a buffer back
  bool m_bAacHeaderSent;  // on this connection; under m_csSend
  bool m_bAvcHeaderSent;  // on this connection; under m_csSend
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

  // Congestion: statistics, the drop decisions (under m_csSend) and the
  // media clocks that tag each queued frame with its time.
  CRtmpStats m_stats;
  CRtmpRefusalLog m_refusals;
  CRtmpDropPolicy m_dropPolicy;
  std::atomic<bool> m_bVideoLost;  // a queued video frame never reached the socket
  std::atomic<uint32_t> m_nMaxLatencyMs;
  std::atomic<uint32_t> m_nRttUs;   // sampled on the worker
  uint64_t m_nRttSampledMs;         // worker only
  uint64_t m_nUnackedSampledMs;      // worker only
  unsigned m_nUnsentLimit;          // worker: the kernel's unsent limit on this connection
  unsigned m_nLinkTicks;            // worker: ticks of this connection
  uint64_t m_nDroppedAtTick;        // worker: frames dropped by the last advisor run
  uint64_t m_nDroppedAtPace;        // worker: frames dropped by the last pacing check
  CRtmpLinkPace m_pace;             // worker: the connection's pace under the bound
  bool m_bYoungLink;                // worker: publishing, the link's rate not known yet
  CRtmpBitrateAdvisor m_advisor;    // worker
  std::atomic<uint64_t> m_nRecommended;
  uint64_t m_nAnnounced;            // worker: the figure last raised as an event
  bool m_bBitrateEvents;            // set at creation
  uint32_t m_nDeadPathTimeoutMs;    // set at creation; 0: not watched
  uint64_t m_nMaxQueueBytes;        // set at creation
  CRtmpLinkWatchdog m_watchdog;     // worker
  uint32_t m_nVideoClock;  // under m_csSend; media time of the newest frame
  uint32_t m_nAudioClock;
  // Absolute time of the last message on the video and audio chunk streams of
  // this connection: each message's header carries the delta from it, so the
  // time of frames left out goes to the next one sent.
  uint32_t m_nVideoSentTime;
  uint32_t m_nAudioSentTime;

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
