#include "rtmp/RTMPClient.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>

#include "common/DebugText.h"
#include "common/FrameRecord.h"
#include "common/TavikAutoLock.h"
#include "rtmp/RtmpCommands.h"
#include "platform/Clock.h"
#include "platform/TcpInfo.h"
#include "rtmp/RtmpTarget.h"
#include "rtmp/RtmpUrl.h"

namespace {

constexpr uint32_t kMaxBodySize = 0xFFFFFF;  // the header's 24-bit length field
static_assert(static_cast<int>(TVK_CERT_VERIFY_SYSTEM) == CTlsTransport::kVerifySystem &&
                  static_cast<int>(TVK_CERT_VERIFY_CA_FILE) == CTlsTransport::kVerifyCaFile &&
                  static_cast<int>(TVK_CERT_NO_VERIFY) == CTlsTransport::kNoVerify,
              "certificate policies");
// Request posted to the worker when a host name lookup has finished.
constexpr int kRequestResolved = 0x7201;
// Timer that limits one address's share of an attempt (TCP and TLS
// handshake) while more addresses wait their turn; its parameter is the
// socket's connection number.
constexpr int kConnectTimerId = 0x7202;
// Timer that limits the whole attempt, from the lookup to "publish start";
// its parameter is the attempt's number.
constexpr int kAttemptTimerId = 0x7203;
// Timer that fails an attempt whose lookup could not start; its parameter is
// the attempt's number.
constexpr int kLookupRefusedTimerId = 0x7204;
// Request posted by the host's thread when its key frame begins a move to
// another connection; timer of the move's steps (parameter: the step).
constexpr int kRequestSwitch = 0x7205;
constexpr int kSwitchTimerId = 0x7206;
constexpr int kSwitchStepForce = 1;  // no key frame came in time: move anyway
constexpr int kSwitchStepGo = 2;     // the old connection's queue is written, or its time is up
// How long the old connection may take to write what it has queued.
constexpr unsigned kSwitchDrainMs = 1000;
// Timer of a reconnect wait (parameter: the attempt before it), and the
// request the host's thread posts when it sets the wait.
constexpr int kReconnectTimerId = 0x7209;
constexpr int kRequestWakeUp = 0x720A;

uint64_t ClockMs() { return TvkMonotonicMicroseconds() / 1000; }
// The statistics' clock, which the media writer's queue times must share.
uint64_t TickMs() { return GetTickCount64(); }

// Timer of the link's figures while publishing; its parameter is the
// socket's connection number. Until the link's rate is known, its counts
// are also read by the young link's timer.
constexpr int kLinkTimerId = 0x7207;
constexpr int kYoungLinkTimerId = 0x7208;

}  // namespace

// Holds m_csSend over building media messages; leaving it hands what was built
// to the socket, outside the lock (the worker calls in here holding the
// socket's locks, and the socket's Send takes them).
class CRTMPClient::MediaSection {
 public:
  explicit MediaSection(CRTMPClient* pClient) : m_pClient(pClient) {
    EnterCriticalSection(&pClient->m_csSend);
  }
  ~MediaSection() {
    LeaveCriticalSection(&m_pClient->m_csSend);
    m_pClient->FlushOutbox();
  }
  MediaSection(const MediaSection&) = delete;
  MediaSection& operator=(const MediaSection&) = delete;

 private:
  CRTMPClient* m_pClient;
};

CRTMPClient::CRTMPClient()
    : m_pParams(nullptr),
      m_connector(ClockMs, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this) >> 4)),
      m_pfnCallback(nullptr),
      m_pUserData(nullptr),
      m_nReconnectWait(-1),
      m_nOutChunkSize(kRtmpDefaultChunkSize),
      m_session(TvkRand),
      m_sessionSink(this),
      m_nCloseLingerMs(RtmpOpenOptions::kDefaultCloseLingerMs),
      m_hSendDone(CreateEvent(nullptr, FALSE, FALSE, nullptr)),
      m_nOutbox(0),
      m_media(&m_stats, TickMs),
      m_mediaSink(this),
      m_link(&m_stats),
      m_tcpLink(this),
      m_nSwitch(SWITCH_NONE),
      m_bSwitchDraining(false),
      m_bClassicUrl(false),
      m_bTls(false),
      m_pTls(nullptr) {
  std::memset(m_receiveBuffer, 0, sizeof m_receiveBuffer);
  InitializeCriticalSection(&m_csSend);
}

CRTMPClient::~CRTMPClient() {
  // The base destructor closes and stops again; by then this part is gone, so
  // the worker must be ended and the callback unhooked here.
  Stop();
  SetCallback(nullptr);
  for (int i = 0; i < m_nOutbox; ++i) m_sendTable.Release(m_outbox[i].pBuffer);
  DeleteCriticalSection(&m_csSend);
  if (m_hSendDone != nullptr) CloseHandle(m_hSendDone);
  delete m_pParams;
}

// ---------------------------------------------------------------------------
// Creation, shutdown and configuration

bool CRTMPClient::Open(const char* url, const RtmpOpenOptions& options, EventCallback callback,
                       void* userData, RtmpCreateFailure* failure) {
  RtmpCreateFailure unread;
  if (failure == nullptr) failure = &unread;
  m_pParams = new (std::nothrow) RtmpConnectParams();
  bool ok = m_pParams != nullptr && m_hSendDone != nullptr;
  if (!ok) failure->Set(TVK_RTMP_CREATE_SYSTEM, "out of memory or events");
  m_session.SetParams(m_pParams);
  RtmpUrlInfo urlInfo{false, RTMP_HOST_IPV4};
  if (ok) {
    RtmpConnectParams& p = *m_pParams;
    std::memset(&p, 0, sizeof p);
    CopyRtmpText(p.title, "Title");
    CopyRtmpText(p.author, "Author");
    p.streamId = 1;
    ok = ParseTarget(url, options.classicUrl, &urlInfo, failure);
    // Texts longer than their 259-character fields are refused, not cut.
    if (ok && options.user != nullptr) {
      ok = CopyRtmpText(p.user, options.user) && CopyRtmpText(p.authMod, "adobe");
      if (!ok) failure->Set(TVK_RTMP_CREATE_OPTION, "user: longer than 259 characters");
    }
    if (ok && options.password != nullptr) {
      ok = CopyRtmpText(p.password, options.password);
      if (!ok) failure->Set(TVK_RTMP_CREATE_OPTION, "password: longer than 259 characters");
    }
  }
  if (ok && urlInfo.tls) {
    // Trust anchors are loaded once; an unreadable CA file or a system
    // without roots fails creation.
    CTlsTransport* tls = new (std::nothrow) CTlsTransport();
    ok = tls != nullptr &&
         tls->Configure(static_cast<CTlsTransport::CertPolicy>(options.certPolicy),
                        options.caFile, m_pParams->host);
    if (ok) {
      SetTlsTransport(tls);
      m_pTls = tls;
    } else if (!CTlsTransport::IsAvailable()) {
      failure->Set(TVK_RTMP_CREATE_NO_TLS,
                   "rtmps:// needs TLS, which this build of the library lacks");
    } else if (tls != nullptr) {
      const CTlsTransport::Failure why = tls->GetFailure();
      if (options.certPolicy == TVK_CERT_VERIFY_CA_FILE) {
        failure->Set(TVK_RTMP_CREATE_TLS_SETUP, "caFile %s: %s",
                     options.caFile != nullptr ? options.caFile : "(none)", why.text);
      } else {
        failure->Set(TVK_RTMP_CREATE_TLS_SETUP, "%s", why.text);
      }
      failure->systemError = why.libraryError;
    }
    if (!ok) delete tls;
  }
  if (ok) {
    RtmpTarget target;
    ok = FindRtmpTarget(*m_pParams, options.classicUrl, urlInfo.hostKind, &target);
    m_connector.SetTarget(target.byName, target.addresses);
    if (!ok) {
      failure->Set(TVK_RTMP_CREATE_URL, "host %s: %s", m_pParams->host,
                   options.classicUrl ? "the classic create takes a dotted IPv4 address "
                                        "(TVK_CreateRTMPClientEx looks names up)"
                                      : "not an address the system can use");
    }
  }
  if (ok) {
    m_pfnCallback = callback;
    m_pUserData = userData;
    if (options.maxLatencyMs > 0) SetMaxLatency(options.maxLatencyMs);
    if (options.reconnectWaitMs > 0) m_nReconnectWait = options.reconnectWaitMs;
    m_bClassicUrl = options.classicUrl;
    m_bTls = urlInfo.tls;
    m_media.Configure(m_pParams, options.hostTimestamps, options.maxTimestampJumpMs,
                      options.maxQueueBytes != 0 ? options.maxQueueBytes
                                                 : RtmpOpenOptions::kDefaultMaxQueueBytes);
    m_nCloseLingerMs = options.closeLingerMs;
    m_link.Configure(options.videoBitsPerSecond, options.minVideoBitsPerSecond,
                     options.bitrateEvents, options.deadPathTimeoutMs);
    ReconnectPolicy policy;
    policy.maxWaitMs = options.reconnectMaxWaitMs;
    policy.maxAttempts = options.reconnectMaxAttempts;
    policy.jitterPercent = options.reconnectJitterPercent;
    m_connector.Configure(
        options.connectTimeoutMs != 0 ? options.connectTimeoutMs : kDefaultConnectTimeoutMs,
        policy);
    ok = Start() == 1;
    if (!ok) failure->Set(TVK_RTMP_CREATE_SYSTEM, "the worker thread could not start");
  }
  if (ok) {
    SetCallback(this);
    ok = BeginAttempt();
    if (!ok) failure->Set(TVK_RTMP_CREATE_SYSTEM, "the first connection attempt could not start");
  }
  if (!ok) Shutdown();
  return ok;
}

bool CRTMPClient::ParseTarget(const char* url, bool classic, RtmpUrlInfo* info,
                              RtmpCreateFailure* failure) {
  RtmpUrlFault fault{TVK_RTMP_CREATE_URL, "no URL"};
  if (url != nullptr && !CopyRtmpText(m_pParams->url, url)) {
    fault.text = "the URL is longer than 259 characters";
  } else if (url != nullptr && (classic ? ParseRtmpUrl(url, m_pParams, &fault)
                                        : ParseRtmpUrlEx(url, m_pParams, info, &fault))) {
    return true;
  }
  failure->Set(fault.reason, "%s", fault.text);
  return false;
}

void CRTMPClient::Shutdown() {
  m_nReconnectWait = -1;
  m_connector.SetActive(false);
  // A reconnect wait is a timer, which the close below clears.
  // A lookup still running is left to finish on its own thread.
  m_resolver.Close();
  // Queued only while connected: the socket refuses them otherwise.
  if (m_pParams != nullptr && m_session.HasPublishRequest()) m_session.Unpublish(&m_sessionSink);
  // A clean stop: what is queued (the two commands above among it) gets a
  // bounded time to be written before the close would discard it.
  if (m_nCloseLingerMs > 0 && GetState() == STATE_CONNECTED) {
    WaitForQueueEmpty(static_cast<unsigned>(m_nCloseLingerMs));
  }
  Close();
  Stop();
  m_session.SetParams(nullptr);
  delete m_pParams;
  m_pParams = nullptr;
}

int CRTMPClient::SetVideoFormat(int codec, int width, int height, int frameDuration,
                               int keyFrameInterval) {
  if (m_pParams == nullptr) return 0;
  CTavikAutoLock lock(&m_csSend);
  uint32_t fourCc = 0;
  if (!m_media.SetVideoFormat(codec, width, height, frameDuration, keyFrameInterval, &fourCc)) {
    return 0;
  }
  m_session.SetConnectFourCc(fourCc);
  return 1;
}

int CRTMPClient::SetAudioFormat(int sampleRate, int channels, int samplesPerFrame) {
  return SetAudioFormatEx(sampleRate, channels, samplesPerFrame, kAacObjectLc, nullptr, 0);
}

int CRTMPClient::SetAudioFormatEx(int sampleRate, int channels, int samplesPerFrame,
                                  int objectType, const uint8_t* config, size_t configLength) {
  if (m_pParams == nullptr) return 0;
  CTavikAutoLock lock(&m_csSend);
  return m_media.SetAudioFormat(sampleRate, channels, samplesPerFrame, objectType, config,
                                configLength)
             ? 1
             : 0;
}

void CRTMPClient::SetAutoReconnect(int value) {
  m_nReconnectWait = value;
  // Ends the reconnect wait under way, or else the next one at once.
  m_connector.Wake();
  PostRequest(kRequestWakeUp, 0, 0, nullptr, nullptr);
}

void CRTMPClient::SetMaxLatency(int ms) { m_media.SetMaxLatency(ms > 0 ? static_cast<uint32_t>(ms) : 0); }

bool CRTMPClient::Flush(unsigned timeoutMs) {
  return WaitForQueueEmpty(timeoutMs);
}

bool CRTMPClient::WaitForQueueEmpty(unsigned timeoutMs) {
  // Every buffer handed back by the socket (written, or discarded by a close)
  // sets the event; a host writing from another thread meanwhile may keep the
  // queue from ever emptying, so the deadline decides then.
  const uint64_t deadline = GetTickCount64() + timeoutMs;
  for (;;) {
    if (m_sendTable.GetInUse() == 0) return true;
    const uint64_t now = GetTickCount64();
    if (now >= deadline) return false;
    // Bounded slices: with two waiters, one may take the other's signal.
    const uint64_t left = deadline - now;
    WaitForSingleObject(m_hSendDone, static_cast<DWORD>(left < 20 ? left : 20));
  }
}

int CRTMPClient::GetStats(TVK_RTMP_STATS* out) {
  if (out == nullptr || out->cbSize < offsetof(TVK_RTMP_STATS, state) + sizeof out->state) {
    return 0;
  }
  TVK_RTMP_STATS s;
  std::memset(&s, 0, sizeof s);
  m_stats.Fill(&s, GetTickCount64());
  s.recommendedVideoBitsPerSecond = m_link.RecommendedBitsPerSecond();
  s.reconnectAttempts = m_connector.Reconnects();
  if (m_connector.IsStopped()) {
    s.state = TVK_RTMP_STATE_STOPPED;
  } else if (m_connector.IsWaiting()) {
    s.state = TVK_RTMP_STATE_WAITING;
  } else if (IsPublishingState()) {
    s.state = TVK_RTMP_STATE_PUBLISHING;
  } else if (m_connector.IsActive()) {
    s.state = TVK_RTMP_STATE_CONNECTING;
  } else {
    s.state = TVK_RTMP_STATE_IDLE;
  }
  s.rttUs =
      s.state == TVK_RTMP_STATE_IDLE || s.state == TVK_RTMP_STATE_WAITING ? 0 : m_link.RoundTripUs();
  // A host built against a shorter record gets its part of it.
  const size_t n = out->cbSize < sizeof s ? out->cbSize : sizeof s;
  s.cbSize = out->cbSize;
  std::memcpy(out, &s, n);
  return 1;
}

bool CRTMPClient::IsPublishingState() const { return m_session.IsPublishing(); }

int CRTMPClient::WriteData(int isVideo, const unsigned char* data, int length,
                           const unsigned char* frameInfo, int frameInfoLength) {
  if (m_pParams == nullptr) return 0;
  // While the client moves to another connection at the server's request,
  // frames are taken (held) even though nothing is publishing.
  if (!IsPublishingState() && m_nSwitch < SWITCH_HOLD) return 0;
  // The record is read no further than its length. With the frame counters
  // only a video frame's key-frame flag is needed (a classic host may pass no
  // record for audio); with the host's timestamps the record up to dts, which
  // every frame must then have. A record too short for that is refused.
  const bool hostTimestamps = m_media.UsesHostTimestamps();
  const size_t need = hostTimestamps ? kFrameRecordDts : isVideo ? kFrameRecordKeyFrame : 0;
  TVK_FRAME_INFO info;
  if ((hostTimestamps && frameInfo == nullptr) ||
      !ReadFrameRecord(frameInfo, frameInfoLength, need, &info)) {
    return m_media.Refuse(RTMP_REFUSE_RECORD);
  }
  if (m_nSwitch != SWITCH_NONE && HoldForSwitch(isVideo, data, length, info)) return 1;
  if (!IsPublishingState()) return 0;
  return WriteFrame(isVideo, data, length, info);
}

int CRTMPClient::WriteFrame(int isVideo, const unsigned char* data, int length,
                            const TVK_FRAME_INFO& info) {
  MediaSection section(this);
  return isVideo ? m_media.WriteVideo(data, length, info, &m_mediaSink)
                 : m_media.WriteAudio(data, length, info, &m_mediaSink);
}

// ---------------------------------------------------------------------------
// Chunk stream: sending

char* CRTMPClient::BuildMessage(const RtmpPacket& packet, const RtmpBodyPart* parts, int partCount,
                                int* pLength) {
  RtmpChunkHeaders headers;
  // The first message on a chunk stream of this connection gets a full header.
  const RtmpPacket prepared = m_chunkStreams.Prepare(packet);
  if (prepared.bodySize > kMaxBodySize || !BuildRtmpChunkHeaders(prepared, &headers)) {
    return nullptr;
  }
  const int chunkSize = m_nOutChunkSize;
  const size_t total = RtmpChunkedSize(headers, prepared.bodySize, chunkSize);
  // All chunks of the message in one buffer: either the whole message is
  // queued or none of it.
  char* buffer = m_sendTable.Claim(total);
  if (buffer == nullptr) return nullptr;
  *pLength = static_cast<int>(WriteRtmpChunks(buffer, headers, chunkSize, parts, partCount));
  m_chunkStreams.MarkUsed(prepared.chunkStreamId);
  return buffer;
}

void CRTMPClient::QueueBuffer(char* buffer, int length) {
  const QueuedTag tag = ReadQueuedTag(buffer);
  // A buffer the socket refuses (not connected) is never handed back by it.
  if (Send(buffer, length) != 0) {
    m_sendTable.Release(buffer);
  } else {
    CountQueued(tag, length);
  }
}

CRTMPClient::QueuedTag CRTMPClient::ReadQueuedTag(const char* buffer) {
  // Read before the socket takes the buffer: from then on the worker may
  // write it, hand it back, and reuse or free its block.
  QueuedTag tag;
  CRtmpSendTable::GetTag(buffer, &tag.kind, &tag.time);
  return tag;
}

void CRTMPClient::CountQueued(const QueuedTag& tag, int length) {
  m_stats.Queued(static_cast<RtmpFrameKind>(tag.kind), length, tag.time);
}

void CRTMPClient::CountDropped(const char* buffer, int length, bool discarded) {
  uint32_t kind, time;
  CRtmpSendTable::GetTag(buffer, &kind, &time);
  if (discarded) {
    m_stats.Discarded(static_cast<RtmpFrameKind>(kind), length);
  } else if (kind != RTMP_KIND_OTHER) {
    m_stats.FrameDropped(static_cast<RtmpFrameKind>(kind));
  }
  // The next video frame written decides what follows the lost one.
  if (kind == RTMP_KIND_KEY || kind == RTMP_KIND_VIDEO) m_media.VideoLost();
}

uint32_t CRTMPClient::TcpLink::RoundTripUs() { return TvkTcpRoundTripUs(m_pClient->GetSocket()); }

bool CRTMPClient::TcpLink::UnackedBytes(unsigned* bytes) {
  return TvkTcpUnackedBytes(m_pClient->GetSocket(), bytes);
}

bool CRTMPClient::TcpLink::AckedBytes(uint64_t* bytes) {
  return TvkTcpAckedBytes(m_pClient->GetSocket(), bytes);
}

void CRTMPClient::TcpLink::LimitUnsent(unsigned bytes) {
  TvkTcpLimitUnsent(m_pClient->GetSocket(), bytes);
}

bool CRTMPClient::TcpLink::LimitRate(uint64_t bytesPerSecond) {
  return TvkTcpLimitRate(m_pClient->GetSocket(), bytesPerSecond);
}

void CRTMPClient::TcpLink::GiveUpAfter(uint32_t ms) {
  TvkTcpGiveUpAfter(m_pClient->GetSocket(), ms);
}

bool CRTMPClient::EndIfPathDead(uint64_t nowMs) {
  if (!m_link.PathDead(&m_tcpLink, nowMs)) return false;
  const CRtmpLinkWatchdog& watchdog = m_link.Watchdog();
  TvkDebugPrintf("rtmp: nothing acknowledged for %u ms with %llu bytes waiting: dead path\n",
                 watchdog.TimeoutMs(), static_cast<unsigned long long>(watchdog.WaitingBytes()));
  // As the system would end it at its own limit, only sooner; a reset, since
  // what waits will never be delivered.
  if (m_nSwitch == SWITCH_HOLD) {
    FinishSwitch();
    return true;
  }
  // No system error behind it (the system's own limit gives WSAETIMEDOUT).
  NoteFailure(TVK_RTMP_ERROR_DEAD_PATH, RTMP_STAGE_SESSION, RTMP_FAILURE_DEAD_PATH, 0,
              watchdog.TimeoutMs());
  TvkTcpResetOnClose(GetSocket());
  Close();
  EndConnection(TVK_EVENT_DISCONNECTED_ERROR);
  return true;
}

int CRTMPClient::SendPacketParts(const RtmpPacket& packet, const RtmpBodyPart* parts,
                                 int partCount) {
  int length = 0;
  char* buffer = BuildMessage(packet, parts, partCount, &length);
  if (buffer == nullptr) return 0;
  QueueBuffer(buffer, length);
  return 1;
}

int CRTMPClient::SendPacket(const RtmpPacket& packet) {
  const RtmpBodyPart part{packet.body, packet.bodySize};
  return SendPacketParts(packet, &part, 1);
}

int CRTMPClient::SendRaw(const char* data, int length) {
  char* buffer = m_sendTable.Claim(static_cast<size_t>(length));
  if (buffer == nullptr) return 0;
  std::memcpy(buffer, data, static_cast<size_t>(length));
  QueueBuffer(buffer, length);
  return 1;
}

int CRTMPClient::SendMediaPacket(uint8_t messageType, const RtmpBodyPart* parts, int partCount,
                                 uint32_t timestamp, int32_t chunkStreamId, uint8_t headerType,
                                 RtmpFrameKind kind, uint32_t mediaTime) {
  // Runs inside a MediaSection: the message is built now and queued when the
  // section is left.
  RtmpPacket packet{headerType,         messageType, chunkStreamId, timestamp,
                    kRtmpMediaStreamId, 0,           nullptr};
  uint64_t bodySize = 0;
  for (int i = 0; i < partCount; ++i) bodySize += parts[i].nLength;
  packet.bodySize = bodySize > kMaxBodySize ? kMaxBodySize + 1 : static_cast<uint32_t>(bodySize);
  int length = 0;
  char* buffer = nullptr;
  if (m_nOutbox < kOutboxSize) buffer = BuildMessage(packet, parts, partCount, &length);
  if (buffer == nullptr) {
    TvkDebugPrintf("SendError -- rtmp\n");
    return 0;
  }
  CRtmpSendTable::SetTag(buffer, kind, mediaTime);
  m_outbox[m_nOutbox++] = OutboxItem{buffer, length, GetConnectionNumber()};
  return 1;
}

void CRTMPClient::FlushOutbox() {
  OutboxItem items[kOutboxSize];
  int n;
  {
    CTavikAutoLock lock(&m_csSend);
    n = m_nOutbox;
    std::memcpy(items, m_outbox, sizeof(OutboxItem) * static_cast<size_t>(n));
    m_nOutbox = 0;
  }
  // The check is made under the socket's lock: a reconnect on the worker can
  // come between leaving m_csSend and the socket taking the buffer.
  for (int i = 0; i < n; ++i) {
    const QueuedTag tag = ReadQueuedTag(items[i].pBuffer);
    if (SendOnConnection(items[i].nConnection, items[i].pBuffer, items[i].nLength) != 0) {
      CountDropped(items[i].pBuffer, items[i].nLength, false);
      m_sendTable.Release(items[i].pBuffer);
    } else {
      CountQueued(tag, items[i].nLength);
    }
  }
}


// ---------------------------------------------------------------------------
// The session's requests

void CRTMPClient::SessionSink::SendRaw(const char* data, int length) {
  m_pClient->SendRaw(data, length);
}

void CRTMPClient::SessionSink::SendMessage(const RtmpPacket& packet) {
  m_pClient->SendPacket(packet);
}

void CRTMPClient::SessionSink::SetOutChunkSize(int32_t size) { m_pClient->m_nOutChunkSize = size; }

void CRTMPClient::SessionSink::OnHandshakeDone() {
  m_pClient->Receive(m_pClient->m_receiveBuffer, kReceiveBufferSize);
}

void CRTMPClient::SessionSink::OnNotRtmp(unsigned char firstByte) {
  // Not an RTMP server (or not this version): the attempt fails now rather
  // than at its time limit.
  m_pClient->NoteFailure(TVK_RTMP_ERROR_PROTOCOL, RTMP_STAGE_HANDSHAKE, RTMP_FAILURE_NOT_RTMP, 0,
                         firstByte);
  m_pClient->Close();
  m_pClient->m_session.SetState(RTMP_STATE_CLOSED);
  m_pClient->FailAttempt();
}

void CRTMPClient::SessionSink::OnPublishStart() { m_pClient->StartPublishing(); }

void CRTMPClient::SessionSink::OnReconnectRequest(const char* tcUrl, int length) {
  m_pClient->HandleReconnectRequest(tcUrl, length);
}

void CRTMPClient::SessionSink::OnAcknowledged(uint32_t bytes) {
  m_pClient->m_stats.Acknowledged(bytes);
}

void CRTMPClient::SessionSink::OnCommandEvent(TVK_EVENT event) {
  m_pClient->RaiseCommandEvent(event);
}

bool CRTMPClient::MediaSink::SendMedia(uint8_t messageType, const RtmpBodyPart* parts,
                                       int partCount, uint32_t timestamp, int32_t chunkStreamId,
                                       uint8_t headerType, RtmpFrameKind kind,
                                       uint32_t mediaTime) {
  return m_pClient->SendMediaPacket(messageType, parts, partCount, timestamp, chunkStreamId,
                                    headerType, kind, mediaTime) == 1;
}

RtmpState CRTMPClient::MediaSink::State() { return m_pClient->m_session.GetState(); }

void CRTMPClient::MediaSink::SetState(RtmpState state) { m_pClient->m_session.SetState(state); }

void CRTMPClient::StartPublishing() {
  KillTimers(kAttemptTimerId);  // the attempt has succeeded
  m_connector.Published();
  m_link.PublishStarted(&m_tcpLink, GetTickCount64());
  const int connection = static_cast<int>(GetConnectionNumber());
  SetTimer(CRtmpLinkMonitor::kTickMs, kLinkTimerId, connection, 0);
  SetTimer(CRtmpLinkMonitor::kYoungTickMs, kYoungLinkTimerId, connection, 0);
  {
    MediaSection section(this);
    const bool ok = m_media.SendStreamStart(&m_mediaSink);
    m_session.SetState(ok ? RTMP_STATE_PUBLISHING : RTMP_STATE_PUBLISH_STARTED);
  }
  // Outside the section above: each held frame takes the section itself.
  if (m_nSwitch == SWITCH_CONNECTING) ReplayHeld();
}

// ---------------------------------------------------------------------------
// The server's reconnect request

uint32_t CRTMPClient::SwitchWaitMs() const {
  // A group of pictures and a second to spare, within 2 to 10 seconds.
  const int64_t frameDuration = m_pParams->frameDuration;
  const int64_t interval = m_pParams->keyFrameInterval;
  if (frameDuration <= 0 || interval <= 0) return 5000;
  const int64_t ms = interval * frameDuration / 10000 + 1000;
  return static_cast<uint32_t>(ms < 2000 ? 2000 : ms > 10000 ? 10000 : ms);
}

void CRTMPClient::HandleReconnectRequest(const char* tcUrl, int length) {
  m_stats.ReconnectRequested();
  if (tcUrl != nullptr) TakeReconnectTarget(tcUrl, length);
  // A move already under way goes to the new target too.
  if (m_nSwitch != SWITCH_NONE) return;
  m_nSwitch = SWITCH_AT_KEY;
  // Without a publish there is nothing to wait for.
  SetTimer(IsPublishingState() ? SwitchWaitMs() : 0, kSwitchTimerId, kSwitchStepForce, 0);
  // A host that answers the server's key frame requests makes the move sooner.
  RaiseCommandEvent(TVK_EVENT_KEYFRAME_REQUEST);
}

bool CRTMPClient::TakeReconnectTarget(const char* tcUrl, int length) {
  RtmpTarget target;
  if (!ReadRtmpReconnectTarget(tcUrl, length, *m_pParams, m_bClassicUrl, m_pParams, &target)) {
    return false;
  }
  m_connector.SetTarget(target.byName, target.addresses);
  if (m_pTls != nullptr) m_pTls->SetHostName(m_pParams->host);
  return true;
}

bool CRTMPClient::HoldForSwitch(int isVideo, const unsigned char* data, int length,
                                const TVK_FRAME_INFO& info) {
  bool begin = false;
  {
    CTavikAutoLock lock(&m_csSend);
    const int32_t stage = m_nSwitch;
    if (stage == SWITCH_NONE) return false;
    const bool key = isVideo && m_media.IsKeyFrame(data, length, info.keyFrame != 0);
    if (stage == SWITCH_AT_KEY) {
      // Up to the key frame the stream goes on where it is.
      if (!key || !IsPublishingState()) return false;
      m_held.Start(false);
      m_nSwitch = SWITCH_HOLD;
      begin = true;
    }
    if (data == nullptr || length < 0) return true;
    if (m_held.Hold(isVideo != 0, key, data, static_cast<size_t>(length), info) ==
        CRtmpHeldFrames::DROPPED) {
      const RtmpFrameKind kind = !isVideo ? RTMP_KIND_AUDIO : key ? RTMP_KIND_KEY : RTMP_KIND_VIDEO;
      m_stats.FrameAccepted(kind);
      m_stats.FrameDropped(kind);
    }
  }
  // Posted outside m_csSend: the worker takes the socket's locks before it.
  if (begin) PostRequest(kRequestSwitch, 0, 0, nullptr, nullptr);
  return true;
}

void CRTMPClient::BeginSwitch() {
  if (m_nSwitch != SWITCH_HOLD || m_bSwitchDraining) return;
  KillTimers(kSwitchTimerId);
  m_bSwitchDraining = true;
  const bool connected = GetState() == STATE_CONNECTED;
  // The old server sees the stream end, and what it has queued gets a
  // bounded time to be written.
  if (connected && m_session.HasPublishRequest()) m_session.Unpublish(&m_sessionSink);
  const bool empty = m_sendTable.GetInUse() == 0 || !connected;
  SetTimer(empty ? 0 : kSwitchDrainMs, kSwitchTimerId, kSwitchStepGo, 0);
}

void CRTMPClient::FinishSwitch() {
  if (m_nSwitch != SWITCH_HOLD) return;
  m_nSwitch = SWITCH_CONNECTING;
  m_bSwitchDraining = false;
  KillTimers(kSwitchTimerId);
  Close();
  m_session.SetState(RTMP_STATE_CLOSED);
  m_connector.SetActive(false);
  m_stats.SetLastError(TVK_RTMP_ERROR_NONE, 0, "the server asked for a reconnect");
  Raise(TVK_EVENT_DISCONNECTED);
  if (BeginAttempt()) return;
  FailAttempt();
}

void CRTMPClient::ReplayHeld() {
  m_nSwitch = SWITCH_REPLAY;
  // The host's thread keeps adding behind while this runs: the stage ends
  // only once a look under the lock finds nothing left, so no frame of the
  // host's overtakes a held one.
  for (;;) {
    CRtmpHeldFrames::Frame frame;
    {
      CTavikAutoLock lock(&m_csSend);
      if (!m_held.Take(&frame)) {
        m_nSwitch = SWITCH_NONE;
        return;
      }
    }
    WriteFrame(frame.video, frame.bytes.data(), static_cast<int>(frame.bytes.size()), frame.info);
  }
}

void CRTMPClient::AbandonSwitch() {
  if (m_nSwitch == SWITCH_NONE) return;
  m_bSwitchDraining = false;
  CTavikAutoLock lock(&m_csSend);
  CRtmpHeldFrames::Frame frame;
  bool video = false;
  while (m_held.Take(&frame)) {
    const RtmpFrameKind kind =
        !frame.video ? RTMP_KIND_AUDIO : frame.key ? RTMP_KIND_KEY : RTMP_KIND_VIDEO;
    m_stats.FrameAccepted(kind);
    m_stats.FrameDropped(kind);
    video = video || frame.video;
  }
  m_held.Clear();
  m_nSwitch = SWITCH_NONE;
  // Later frames may reference the ones gone: video resumes at a key frame.
  if (video) m_media.VideoLost();
}

// ---------------------------------------------------------------------------
// Events, reconnection

void CRTMPClient::Raise(TVK_EVENT event) {
  if (m_pfnCallback != nullptr) m_pfnCallback(event, m_pUserData);
}

void CRTMPClient::RaiseCommandEvent(TVK_EVENT event) {
  if (m_pfnCallback != nullptr && m_pUserData != nullptr) m_pfnCallback(event, m_pUserData);
}

void CRTMPClient::ResetConnection() {
  m_nOutChunkSize = kRtmpDefaultChunkSize;
  m_session.Reset();
  CTavikAutoLock lock(&m_csSend);
  m_media.ResetConnection();
  m_chunkStreams.Reset();
  m_stats.ConnectionReset();
}

void CRTMPClient::Reconnect() {
  const int32_t wait = m_nReconnectWait;
  // A re-authentication without auto-reconnect goes at once.
  if (wait < 0) {
    ReconnectNow();
    return;
  }
  unsigned waitMs = 0;
  if (!m_connector.BeginWait(static_cast<unsigned>(wait), &waitMs)) {
    // The limit counts reconnection attempts: the connection's own first
    // attempt (and its CONNECT_FAILED) comes before them.
    TvkDebugPrintf("stopped reconnecting after %u failed reconnection attempts\n",
                   m_connector.MaxAttempts());
    return;
  }
  // The host set the wait since the last one: this one ends at once.
  if (m_connector.TakeWake()) {
    EndReconnectWait();
    return;
  }
  SetTimer(waitMs, kReconnectTimerId, static_cast<int>(m_connector.Attempt()), 0);
}

void CRTMPClient::EndReconnectWait() {
  KillTimers(kReconnectTimerId);
  m_connector.EndWait();
  if (m_nReconnectWait < 0) {
    AbandonSwitch();
    return;
  }
  ReconnectNow();
}

void CRTMPClient::ReconnectNow() {
  m_connector.CountReconnect();
  if (BeginAttempt()) return;
  Raise(TVK_EVENT_CONNECT_FAILED);
  if (m_nReconnectWait < 0) {
    AbandonSwitch();
    return;
  }
  Reconnect();
}

// ---------------------------------------------------------------------------
// Connection attempts

bool CRTMPClient::BeginAttempt() {
  const unsigned attempt = m_connector.StartAttempt();
  if (m_connector.ResolvesByName()) {
    Close();
    ResetConnection();
    m_connector.SetLookingUp(true);
    ArmAttemptTimer();  // the lookup counts against the limit too
    if (m_resolver.Begin(m_pParams->host, static_cast<unsigned short>(m_pParams->port), this,
                         kRequestResolved) != 0) {
      return true;  // the lookup's result arrives as a request on the worker
    }
    KillTimers(kAttemptTimerId);
    m_connector.SetLookingUp(false);
    NoteFailure(TVK_RTMP_ERROR_RESOLVE, RTMP_STAGE_LOOKUP, RTMP_FAILURE_NO_LOOKUP, 0, 0);
    // Too many lookups waiting: the attempt fails on the worker, as any
    // failed attempt does (the create itself has worked).
    SetTimer(0, kLookupRefusedTimerId, static_cast<int>(attempt), 0);
    return true;
  }
  m_connector.RestartAddresses();
  if (ConnectNextAddress()) return true;
  m_connector.SetActive(false);
  return false;
}

bool CRTMPClient::ConnectNextAddress() {
  CSocketAddress address;
  while (m_connector.NextAddress(&address)) {
    Close();
    // Before Create: a message built under m_csSend carries the number of the
    // connection whose chunk streams it was built for.
    ResetConnection();
    SetAddressFamily(address.GetFamily());
    int error = CAsyncClientSocket::Create();
    if (error == 0) error = AsyncConnectTo(address);
    if (error == 0) {
      ArmAttemptTimer();
      unsigned shareMs = 0;
      if (m_connector.TakeShare(&shareMs)) {
        SetTimer(shareMs, kConnectTimerId, static_cast<int>(GetConnectionNumber()), 0);
      }
      return true;
    }
    NoteFailure(TVK_RTMP_ERROR_CONNECT, RTMP_STAGE_TCP, RTMP_FAILURE_ERROR, error, error);
  }
  return false;
}

void CRTMPClient::ArmAttemptTimer() {
  KillTimers(kAttemptTimerId);
  SetTimer(m_connector.TimeLeftMs(), kAttemptTimerId, static_cast<int>(m_connector.Attempt()), 0);
}

void CRTMPClient::HandleResolved(unsigned lookup) {
  CAddressResolver::Result result;
  if (!m_resolver.TakeResult(lookup, &result)) return;  // forgotten: shutting down
  m_connector.SetLookingUp(false);
  if (result.error != 0) {
    NoteFailure(TVK_RTMP_ERROR_RESOLVE, RTMP_STAGE_LOOKUP, RTMP_FAILURE_ERROR, result.error,
                result.error);
    FailAttempt();
    return;
  }
  m_connector.TakeAddresses(result);
  if (!ConnectNextAddress()) FailAttempt();
}

void CRTMPClient::FailAttempt() {
  m_connector.SetActive(false);
  Raise(TVK_EVENT_CONNECT_FAILED);
  if (m_nReconnectWait >= 0) {
    Reconnect();
  } else {
    AbandonSwitch();
  }
}

void CRTMPClient::AbandonAttempt() {
  const RtmpStage stage = CurrentStage();
  // No answer: from the name service, to the TCP connect, in the TLS
  // handshake, or from the RTMP server up to "publish start".
  static const int kReasons[] = {TVK_RTMP_ERROR_RESOLVE,       TVK_RTMP_ERROR_CONNECT,
                                 TVK_RTMP_ERROR_TLS_HANDSHAKE, TVK_RTMP_ERROR_PROTOCOL,
                                 TVK_RTMP_ERROR_PROTOCOL,      TVK_RTMP_ERROR_PROTOCOL,
                                 TVK_RTMP_ERROR_CLOSED};
  NoteFailure(kReasons[stage], stage, RTMP_FAILURE_TIMEOUT, WSAETIMEDOUT,
              m_connector.ConnectTimeoutMs());
  m_connector.SetLookingUp(false);
  m_resolver.Cancel();
  Close();
  m_session.SetState(RTMP_STATE_CLOSED);
  FailAttempt();
}

RtmpStage CRTMPClient::CurrentStage() {
  if (m_connector.IsLookingUp()) return RTMP_STAGE_LOOKUP;
  if (GetState() != STATE_CONNECTED) return IsTlsHandshaking() ? RTMP_STAGE_TLS : RTMP_STAGE_TCP;
  switch (GetRtmpState()) {
    case RTMP_STATE_HANDSHAKE:
      return RTMP_STAGE_HANDSHAKE;
    case RTMP_STATE_CONNECT_SENT:
      return RTMP_STAGE_CONNECT;
    case RTMP_STATE_STREAM_REQUESTED:
    case RTMP_STATE_PUBLISH_SENT:
      return RTMP_STAGE_PUBLISH;
    default:
      return RTMP_STAGE_SESSION;
  }
}

void CRTMPClient::NoteFailure(int reason, RtmpStage stage, RtmpFailureKind kind, int systemError,
                              int64_t detail, const char* tlsText) {
  char where[CSocketAddress::kTextSize + 8];
  m_connector.DescribeTarget(m_pParams->host, stage == RTMP_STAGE_LOOKUP, where, sizeof where);
  char text[sizeof(TVK_RTMP_STATS::lastErrorText)];
  FormatRtmpFailure(text, sizeof text, stage, kind, where, detail, tlsText);
  m_stats.SetLastError(reason, systemError, text);
}

// ---------------------------------------------------------------------------
// Socket events

void CRTMPClient::OnConnected() {
  KillTimers(kConnectTimerId);
  // The handshake bytes and the Adobe client challenge come from this worker
  // thread's generator; seed it so that they differ between runs.
  TvkSrand(GetTickCount() ^ (GetCurrentThreadId() * 2654435761u));
  m_session.SetState(RTMP_STATE_HANDSHAKE);
  m_stats.Connected();
  m_link.Connected(&m_tcpLink, GetTickCount64());
  Raise(TVK_EVENT_CONNECTED);
  m_session.Begin(&m_sessionSink);
  // The handshake's answer alone first; the chunk stream follows it.
  Receive(m_receiveBuffer, kRtmpS0S1S2Size);
}

void CRTMPClient::OnConnectFailed(int error) {
  CTlsTransport::Failure tls;
  if (GetTlsFailure(&tls)) {
    static const int kCodes[] = {TVK_RTMP_ERROR_TLS_HANDSHAKE, TVK_RTMP_ERROR_TLS_HANDSHAKE,
                                 TVK_RTMP_ERROR_TLS_UNTRUSTED, TVK_RTMP_ERROR_TLS_NAME,
                                 TVK_RTMP_ERROR_TLS_HANDSHAKE, TVK_RTMP_ERROR_TLS_HANDSHAKE};
    const int code =
        tls.kind >= 0 && tls.kind < 6 ? kCodes[tls.kind] : TVK_RTMP_ERROR_TLS_HANDSHAKE;
    NoteFailure(code, RTMP_STAGE_TLS, RTMP_FAILURE_ERROR, tls.libraryError, tls.libraryError,
                tls.text);
  } else {
    NoteFailure(TVK_RTMP_ERROR_CONNECT, RTMP_STAGE_TCP, RTMP_FAILURE_ERROR, error, error);
  }
  // The next address of the same lookup first; the event once all failed.
  if (ConnectNextAddress()) return;
  FailAttempt();
}

void CRTMPClient::OnSendComplete() {}

void CRTMPClient::OnSendFailed(int error) {
  (void)error;
  Raise(TVK_EVENT_SEND_FAILED);
}

void CRTMPClient::OnReceiveComplete() {
  Receive(m_receiveBuffer, kReceiveBufferSize);
}

void CRTMPClient::OnReceiveFailed(int error) {
  (void)error;
  Raise(TVK_EVENT_RECEIVE_FAILED);
}

void CRTMPClient::OnClosed() {
  // The old server closed first: the move goes on at once.
  if (m_nSwitch == SWITCH_HOLD) {
    FinishSwitch();
    return;
  }
  NoteFailure(TVK_RTMP_ERROR_CLOSED, CurrentStage(), RTMP_FAILURE_CLOSED, 0, 0);
  EndConnection(TVK_EVENT_DISCONNECTED);
}

void CRTMPClient::OnClosedWithError(int error) {
  // The old server closed first: the move goes on at once.
  if (m_nSwitch == SWITCH_HOLD) {
    FinishSwitch();
    return;
  }
  CTlsTransport::Failure tls;
  const bool bTls = GetTlsFailure(&tls);
  // The system gave up on a peer that stopped answering (its limit is ours,
  // see CRtmpLinkMonitor::PublishStarted; keep-alive failures read as a
  // reset on Windows).
  const uint32_t deadPathMs = m_link.DeadPathTimeoutMs();
  if (deadPathMs != 0 && IsPublishingState() && !bTls &&
      (error == WSAETIMEDOUT || error == WSAENETRESET)) {
    NoteFailure(TVK_RTMP_ERROR_DEAD_PATH, RTMP_STAGE_SESSION, RTMP_FAILURE_DEAD_PATH, error,
                deadPathMs);
  } else {
    NoteFailure(TVK_RTMP_ERROR_CLOSED, CurrentStage(), RTMP_FAILURE_ERROR, error, error,
                bTls ? tls.text : nullptr);
  }
  EndConnection(TVK_EVENT_DISCONNECTED_ERROR);
}

void CRTMPClient::EndConnection(TVK_EVENT event) {
  KillTimers(kAttemptTimerId);
  m_session.SetState(RTMP_STATE_CLOSED);
  m_connector.SetActive(false);
  // A move that waited for a key frame is void: whatever follows goes to the
  // request's target anyway.
  if (m_nSwitch == SWITCH_AT_KEY) m_nSwitch = SWITCH_NONE;
  Raise(event);
  // An Adobe challenge is answered on a new connection, auto-reconnect or not.
  const bool reauth = m_session.TakeReauthPending();
  if (m_nReconnectWait >= 0 || reauth) {
    Reconnect();
  } else {
    AbandonSwitch();
  }
}

void CRTMPClient::OnDataReceived(const char* data, int length) {
  m_session.Feed(data, length, &m_sessionSink);
}

void CRTMPClient::OnDataSent(const char* data, int length) {
  (void)data, (void)length;
}

void CRTMPClient::OnTimer(int id, int param, int data) {
  (void)data;
  if (id == kSwitchTimerId) {
    if (param == kSwitchStepGo) {
      FinishSwitch();
    } else if (m_nSwitch == SWITCH_AT_KEY) {
      // No key frame in time: video on the new connection, held or written
      // once it publishes, starts at the next one.
      {
        CTavikAutoLock lock(&m_csSend);
        m_held.Start(true);
        m_media.VideoLost();
        m_nSwitch = SWITCH_HOLD;
      }
      BeginSwitch();
    }
    return;
  }
  if (id == kReconnectTimerId) {
    if (m_connector.IsWaiting()) EndReconnectWait();
    return;
  }
  if (id == kLookupRefusedTimerId) {
    if (static_cast<unsigned>(param) == m_connector.Attempt() && m_connector.IsActive()) {
      FailAttempt();
    }
    return;
  }
  if (id == kAttemptTimerId) {
    // The limit of an attempt that has since succeeded, failed or been
    // replaced is void.
    if (static_cast<unsigned>(param) == m_connector.Attempt() && m_connector.IsActive() &&
        !IsPublishingState()) {
      AbandonAttempt();
    }
    return;
  }
  if (id == kLinkTimerId) {
    if (static_cast<unsigned>(param) != GetConnectionNumber() || !IsPublishingState()) return;
    const uint64_t now = GetTickCount64();
    if (EndIfPathDead(now)) return;
    if (m_link.Tick(&m_tcpLink, now, m_media.MaxLatencyMs())) Raise(TVK_EVENT_RTMP_BITRATE_CHANGED);
    SetTimer(CRtmpLinkMonitor::kTickMs, kLinkTimerId, param, 0);
    return;
  }
  if (id == kYoungLinkTimerId) {
    if (static_cast<unsigned>(param) != GetConnectionNumber() || !IsPublishingState()) return;
    if (m_link.YoungTick(&m_tcpLink, GetTickCount64())) {
      SetTimer(CRtmpLinkMonitor::kYoungTickMs, kYoungLinkTimerId, param, 0);
    }
    return;
  }
  if (id != kConnectTimerId) {
    Raise(TVK_EVENT_TIMER);
    return;
  }
  // This address's share of the attempt: void once it has connected or been replaced.
  if (static_cast<unsigned>(param) != GetConnectionNumber() || GetState() != STATE_CONNECTING) {
    return;
  }
  if (IsTlsHandshaking()) {
    NoteFailure(TVK_RTMP_ERROR_TLS_HANDSHAKE, RTMP_STAGE_TLS, RTMP_FAILURE_TIMEOUT, WSAETIMEDOUT,
                m_connector.ShareMs());
  } else {
    NoteFailure(TVK_RTMP_ERROR_CONNECT, RTMP_STAGE_TCP, RTMP_FAILURE_TIMEOUT, WSAETIMEDOUT,
                m_connector.ShareMs());
  }
  if (ConnectNextAddress()) return;
  Close();
  FailAttempt();
}

int CRTMPClient::OnRequest(int code, int param1, int param2) {
  (void)param2;
  if (code == kRequestResolved) HandleResolved(static_cast<unsigned>(param1));
  if (code == kRequestSwitch) BeginSwitch();
  // The host set the reconnect wait: a wait under way ends now.
  if (code == kRequestWakeUp && m_connector.IsWaiting() && m_connector.TakeWake()) {
    EndReconnectWait();
  }
  return 0;
}

void CRTMPClient::OnSendBufferDone(char* buffer, int length) {
  uint32_t kind, time;
  CRtmpSendTable::GetTag(buffer, &kind, &time);
  const uint64_t now = GetTickCount64();
  m_stats.Written(static_cast<RtmpFrameKind>(kind), length, time, now);
  m_link.Written(&m_tcpLink, now);
  m_sendTable.Release(buffer);
  SetEvent(m_hSendDone);
  // The old connection has written everything: move now, from the worker's
  // next round rather than inside the socket's own step.
  if (m_bSwitchDraining && m_sendTable.GetInUse() == 0) {
    KillTimers(kSwitchTimerId);
    SetTimer(0, kSwitchTimerId, kSwitchStepGo, 0);
  }
}

void CRTMPClient::OnSendBufferDiscarded(char* buffer, int length) {
  CountDropped(buffer, length, true);
  Raise(TVK_EVENT_SEND_DISCARDED);
  m_sendTable.Release(buffer);
  SetEvent(m_hSendDone);
}
