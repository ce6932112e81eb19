/*
 * Runs the publisher's RTMP exchange without doing any I/O. Begin sends C0 and C1. Feed gathers
 * S0, S1 and S2 into m_handshake, then hands later bytes to the chunk reader, which calls
 * HandleMessage once per whole message. Finishing the handshake sets the out chunk size and sends
 * connect. Connect's _result sends releaseStream, FCPublish and createStream, and createStream's
 * _result sends publish. Replies are matched to their requests by transaction number. m_pSink is
 * valid only inside Feed, so Begin and Unpublish take the sink as a parameter.
 */
#include "rtmp/RtmpSession.h"

#include <cstring>

#include "common/DebugText.h"
#include "rtmp/Amf0.h"
#include "rtmp/RtmpCommands.h"
#include "rtmp/RtmpResponse.h"

namespace {

bool TextIs(const char* text, int n, const char* literal) {
  const size_t len = std::strlen(literal);
  return static_cast<size_t>(n) == len && std::memcmp(text, literal, len) == 0;
}

}  // namespace

CRtmpSession::CRtmpSession(RandomSource random)
    : m_random(random),
      m_pParams(nullptr),
      m_pSink(nullptr),
      m_nState(RTMP_STATE_CLOSED),
      m_nConnectFourCc(0),
      m_handshake(new char[kRtmpS0S1S2Size]),
      m_nHandshakeCount(0),
      m_nTransactionCounter(0),
      m_nConnectTransaction(0),
      m_nCreateStreamTransaction(0),
      m_bReauthPending(false) {}

CRtmpSession::~CRtmpSession() = default;

// Leaves m_nState, the stored transaction numbers and m_bReauthPending alone. The counter
// restarts, so the next connect gets transaction 1.
void CRtmpSession::Reset() {
  m_reader.Reset();
  m_nTransactionCounter = 0;
  m_nHandshakeCount = 0;
}

// Read-and-clear, so the credentials from one Adobe challenge are reported to one reconnect only.
bool CRtmpSession::TakeReauthPending() {
  const bool pending = m_bReauthPending;
  m_bReauthPending = false;
  return pending;
}

// C0 is the version byte. C1 is four time bytes and four zero bytes, all zero here, followed by
// random filler. The fill count is rewound so Feed collects S0, S1 and S2 from the start.
void CRtmpSession::Begin(ISink* sink) {
  m_nState = RTMP_STATE_HANDSHAKE;
  m_nHandshakeCount = 0;
  char c0c1[kRtmpC0C1Size];
  c0c1[0] = static_cast<char>(kRtmpVersion);
  std::memset(c0c1 + 1, 0, 8);  // time and zero
  for (int i = 9; i < kRtmpC0C1Size; ++i) c0c1[i] = static_cast<char>(m_random() & 0xFF);
  sink->SendRaw(c0c1, kRtmpC0C1Size);
}

void CRtmpSession::Feed(const char* data, int length, ISink* sink) {
  if (data == nullptr || length < 1 || m_pParams == nullptr) return;
  // Set only for the length of this call: ReceiveHandshake and every HandleMessage path use it,
  // and it is cleared before returning.
  m_pSink = sink;
  if (m_nState == RTMP_STATE_HANDSHAKE) {
    // What follows S2 in the same delivery is the chunk stream's start.
    const int need = kRtmpS0S1S2Size - m_nHandshakeCount;
    const int take = length < need ? length : need;
    ReceiveHandshake(data, take);
    data += take;
    length -= take;
  }
  // The state is checked again because ReceiveHandshake may have closed the session on a wrong
  // version, or left it in HANDSHAKE with every byte consumed.
  if (length > 0 && m_nState != RTMP_STATE_HANDSHAKE && m_nState != RTMP_STATE_CLOSED) {
    m_reader.ReceiveChunks(data, length, this);
  }
  m_pSink = nullptr;
}

void CRtmpSession::ReceiveHandshake(const char* data, int length) {
  // Only the very first server byte is checked. On a mismatch the session closes and the rest of
  // this delivery is dropped.
  if (m_nHandshakeCount == 0 && static_cast<unsigned char>(data[0]) != kRtmpVersion) {
    m_nState = RTMP_STATE_CLOSED;
    m_pSink->OnNotRtmp(static_cast<unsigned char>(data[0]));
    return;
  }
  std::memcpy(m_handshake.get() + m_nHandshakeCount, data, static_cast<size_t>(length));
  m_nHandshakeCount += length;
  if (m_nHandshakeCount != kRtmpS0S1S2Size) return;
  // S0 is a single byte, so S1 starts at offset 1 and is echoed back whole as C2.
  m_pSink->SendRaw(m_handshake.get() + 1, kRtmpHandshakeSize);  // C2 echoes S1
  m_nState = RTMP_STATE_CONNECT_SENT;
  const int size = kRtmpOutChunkSize;
  // The first byte is forced to zero, so only bits 0 to 23 of the size are sent, big-endian.
  char body[4] = {0x00, static_cast<char>((size >> 16) & 0xFF),
                  static_cast<char>((size >> 8) & 0xFF), static_cast<char>(size & 0xFF)};
  const RtmpPacket packet{0, RTMP_MSG_SET_CHUNK_SIZE, RTMP_CSID_CONTROL, 0, 0, 4, body};
  m_pSink->SendMessage(packet);
  // The set-chunk-size message leaves at the old size; the switch comes right after it, so connect
  // is already cut at the new size.
  m_pSink->SetOutChunkSize(size);
  SendConnect();
  m_nHandshakeCount = 0;
  m_pSink->OnHandshakeDone();
}

// Sends FCUnPublish and then deleteStream, each taking its own number from the atomic counter. The
// state is not consulted.
void CRtmpSession::Unpublish(ISink* sink) {
  // The host's thread may come here while the worker feeds the session:
  // only the sink given and the atomic transaction counter are used.
  if (m_pParams == nullptr) return;
  SendStreamNameCommand(sink, "FCUnPublish");
  char body[kRtmpCommandBufferSize];
  const int n = BuildDeleteStreamBody(body, sizeof body, NextTransaction(), *m_pParams);
  SendCommand(sink, body, n, 1, RTMP_CSID_COMMAND, 0);
}

// ---------------------------------------------------------------------------
// Commands

void CRtmpSession::SendCommand(ISink* sink, const char* body, int length, uint8_t headerType,
                               int32_t chunkStreamId, int32_t messageStreamId) {
  if (length < 0) return;
  const RtmpPacket packet{headerType,
                          RTMP_MSG_COMMAND,
                          chunkStreamId,
                          0,
                          messageStreamId,
                          static_cast<uint32_t>(length),
                          const_cast<char*>(body)};
  sink->SendMessage(packet);
}

void CRtmpSession::SendConnect() {
  char body[kRtmpCommandBufferSize];
  // Remembered so HandleResult can recognise connect's _result; the same applies to createStream
  // below.
  m_nConnectTransaction = NextTransaction();
  const int n =
      BuildConnectBody(body, sizeof body, m_nConnectTransaction, *m_pParams, m_nConnectFourCc);
  SendCommand(m_pSink, body, n, 0, RTMP_CSID_COMMAND, 0);
}

void CRtmpSession::SendStreamNameCommand(ISink* sink, const char* name) {
  char body[kRtmpCommandBufferSize];
  const int n = BuildStreamNameCommandBody(body, sizeof body, name, NextTransaction(), *m_pParams);
  SendCommand(sink, body, n, 1, RTMP_CSID_COMMAND, 0);
}

void CRtmpSession::SendCreateStream() {
  char body[kRtmpCommandBufferSize];
  m_nCreateStreamTransaction = NextTransaction();
  const int n = BuildCreateStreamBody(body, sizeof body, m_nCreateStreamTransaction);
  SendCommand(m_pSink, body, n, 1, RTMP_CSID_COMMAND, 0);
}

void CRtmpSession::SendPublish() {
  char body[kRtmpCommandBufferSize];
  const int n = BuildPublishBody(body, sizeof body, NextTransaction(), *m_pParams);
  // Unlike the other commands, publish goes on the video chunk stream with the media message
  // stream id.
  SendCommand(m_pSink, body, n, 0, RTMP_CSID_VIDEO, kRtmpMediaStreamId);
}

// ---------------------------------------------------------------------------
// The server's messages

void CRtmpSession::HandleMessage(const CRtmpChunkReader::Message& message) {
  const char* body = message.pBody;
  const int bodyLength = message.nLength;
  // A chunk size change is honoured only on the control chunk stream. The first four body bytes
  // are read big-endian as a signed value.
  if (message.nChunkStreamId == RTMP_CSID_CONTROL &&
      message.nMessageType == RTMP_MSG_SET_CHUNK_SIZE) {
    // The fixed debug texts hosts see: the whole message's size (its header
    // included), then the value taken.
    TvkDebugPrintf("CRtmpTranServer:OnReqSetChunkSize nSize = %d\n",
                   message.nHeaderSize + bodyLength);
    if (bodyLength >= 4) {
      const int32_t size = static_cast<int32_t>(GetInt32BE(body));
      TvkDebugPrintf("SetChunkSize to %d \n", size);
      m_reader.SetInChunkSize(size);
    }
  }
  if (message.nMessageType == RTMP_MSG_ACKNOWLEDGEMENT && bodyLength >= 4) {
    m_pSink->OnAcknowledged(GetInt32BE(body));
  }
  // Any body of at least 4 bytes that starts with the AMF string marker is treated as a command,
  // whatever its message type.
  if (bodyLength >= 4 && static_cast<unsigned char>(body[0]) == AMF_STRING) {
    HandleCommand(body, bodyLength);
  }
}

void CRtmpSession::HandleCommand(const char* body, int length) {
  int nameEnd = 0;
  switch (RecogniseRtmpCommand(body, length, &nameEnd)) {
    case RTMP_COMMAND_ERROR:
      HandleError(body, length, nameEnd);
      break;
    case RTMP_COMMAND_RESULT:
      HandleResult(body, length, nameEnd);
      break;
    case RTMP_COMMAND_ON_STATUS:
      HandleOnStatus(body, length, nameEnd);
      break;
    case RTMP_COMMAND_FORCE_KEYFRAME:
      m_pSink->OnCommandEvent(TVK_EVENT_KEYFRAME_REQUEST);
      break;
    case RTMP_COMMAND_OTHER:
      break;
  }
}

void CRtmpSession::HandleResult(const char* body, int length, int nameEnd) {
  int transaction = 0;
  if (!ReadResultTransaction(body, length, nameEnd, &transaction)) return;
  // Connect was accepted: all three commands go out back to back without waiting. Only
  // createStream's reply moves the session on.
  if (transaction == m_nConnectTransaction) {
    m_nState = RTMP_STATE_STREAM_REQUESTED;
    TvkDebugPrintf("CRTMPClient::SendReleaseStream \n");  // a fixed debug text hosts see
    SendStreamNameCommand(m_pSink, "releaseStream");
    SendStreamNameCommand(m_pSink, "FCPublish");
    SendCreateStream();
  }
  if (transaction == m_nCreateStreamTransaction) {
    m_nState = RTMP_STATE_PUBLISH_SENT;
    int streamId = 0;
    // Without a readable stream id, the previous m_pParams->streamId stays and publish still goes
    // out.
    if (ReadResultStreamId(body, length, nameEnd, &streamId)) m_pParams->streamId = streamId;
    SendPublish();
  }
}

void CRtmpSession::HandleError(const char* body, int length, int nameEnd) {
  const char* code = nullptr;
  int codeLength = 0;
  if (!FindInfoProperty(body, length, nameEnd, "code", &code, &codeLength) ||
      !TextIs(code, codeLength, "NetConnection.Connect.Rejected")) {
    return;
  }
  const char* desc = nullptr;
  int descLength = 0;
  if (!FindInfoProperty(body, length, nameEnd, "description", &desc, &descLength)) return;

  // The tests run in order, so a description holding both "code=403 need auth" and
  // "?reason=needauth" only raises AUTH_REQUIRED. For llnw only the mode is recorded and no event
  // is raised.
  if (RtmpTextContains(desc, descLength, "authmod=adobe")) {
    CopyRtmpText(m_pParams->authMod, "adobe");
    if (RtmpTextContains(desc, descLength, "code=403 need auth")) {
      m_pSink->OnCommandEvent(TVK_EVENT_AUTH_REQUIRED);
    } else if (RtmpTextContains(desc, descLength, "?reason=needauth")) {
      ComputeAdobeCredentials(desc, descLength);
    } else if (RtmpTextContains(desc, descLength, "?reason=authfailed")) {
      m_pSink->OnCommandEvent(TVK_EVENT_AUTH_FAILED);
    } else if (RtmpTextContains(desc, descLength, "?reason=nosuchuser")) {
      m_pSink->OnCommandEvent(TVK_EVENT_AUTH_NO_SUCH_USER);
    } else {
      m_pSink->OnCommandEvent(TVK_EVENT_AUTH_REJECTED);
    }
  } else if (RtmpTextContains(desc, descLength, "authmod=llnw")) {
    CopyRtmpText(m_pParams->authMod, "llnw");
  }
}

// Clears the three output fields before filling them, so nothing from an earlier challenge
// survives. It only sets the reauth flag; the next connection carries the response.
void CRtmpSession::ComputeAdobeCredentials(const char* description, int length) {
  RtmpConnectParams& p = *m_pParams;
  char salt[kRtmpTextSize];
  char challenge[kRtmpTextSize];
  ExtractAuthValue(description, length, "salt=", salt, sizeof salt);
  ExtractAuthValue(description, length, "challenge=", challenge, sizeof challenge);
  std::memset(p.clientChallenge, 0, sizeof p.clientChallenge);
  std::memset(p.response, 0, sizeof p.response);
  std::memset(p.opaque, 0, sizeof p.opaque);
  ExtractAuthValue(description, length, "opaque=", p.opaque, sizeof p.opaque);
  EncodeClientChallenge(static_cast<unsigned>(m_random()), p.clientChallenge);
  // The second hash input is opaque when the description contains "opaque=", and otherwise the
  // challenge.
  const char* second = RtmpTextContains(description, length, "opaque=") ? p.opaque : challenge;
  ComputeAdobeResponse(p.user, p.password, salt, second, p.clientChallenge, p.response);
  m_bReauthPending = true;
}

void CRtmpSession::HandleOnStatus(const char* body, int length, int nameEnd) {
  const char* code = nullptr;
  int codeLength = 0;
  if (!FindInfoProperty(body, length, nameEnd, "code", &code, &codeLength)) return;
  if (TextIs(code, codeLength, "NetStream.Publish.Start")) {
    m_pSink->OnPublishStart();
  } else if (TextIs(code, codeLength, "NetStream.Publish.Rejected") ||
             TextIs(code, codeLength, "NetStream.Publish.Denied")) {
    m_pSink->OnCommandEvent(TVK_EVENT_PUBLISH_DENIED);
  } else if (TextIs(code, codeLength, "NetConnection.Connect.ReconnectRequest")) {
    const char* tcUrl = nullptr;
    int tcUrlLength = 0;
    // Forced back to null when tcUrl is absent, so the sink sees null and length 0.
    if (!FindInfoProperty(body, length, nameEnd, "tcUrl", &tcUrl, &tcUrlLength)) tcUrl = nullptr;
    m_pSink->OnReconnectRequest(tcUrl, tcUrl != nullptr ? tcUrlLength : 0);
  }
}
