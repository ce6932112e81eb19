#include "upgrade/UpgradeClient.h"

#include <cstring>
#include <new>

#include "common/AutoConvertString.h"
#include "common/IpAddress.h"
#include "common/TavikAutoLock.h"
#include "net/HostNameResolver.h"
#include "upgrade/UpgradeReply.h"
#include "upgrade/UpgradeText.h"
#include "upgrade/UpgradeUrl.h"

namespace {

const unsigned long kNoAddress = 0xFFFFFFFFul;
const unsigned kHexSize = 2048;    // scrambled request; the JSON is at most 511 characters
const unsigned kPlainSize = 1024;  // unscrambled reply

}  // namespace

CUpgradeClient::CUpgradeClient()
    : m_nPort(80),
      m_pRequestBuffer(nullptr),
      m_pReplyBuffer(nullptr),
      m_pfnEvent(nullptr),
      m_pEventUserData(nullptr),
      m_pfnResult(nullptr),
      m_pResultUserData(nullptr),
      m_nReplyStart(0),
      m_nReplyEnd(0),
      m_nSkipRemaining(0),
      m_bDiscarding(false) {
  m_szHost[0] = '\0';
  m_szPath[0] = '\0';
  std::memset(&m_reply, 0, sizeof(m_reply));
  InitializeCriticalSection(&m_csResult);
}

CUpgradeClient::~CUpgradeClient() {
  // The worker calls this object: it must end before the object does.
  Shutdown();
  DeleteCriticalSection(&m_csResult);
}

int CUpgradeClient::Open(const char* url, TVK_EVENT_CALLBACK callback, void* userData) {
  UpgradeUrl parsed;
  if (!ParseUpgradeUrl(url, &parsed)) {
    return 0;
  }
  std::memcpy(m_szHost, parsed.szHost, sizeof(m_szHost));
  std::memcpy(m_szPath, parsed.szPath, sizeof(m_szPath));
  m_nPort = parsed.nPort;

  m_pRequestBuffer = new (std::nothrow) char[kBufferSize];
  m_pReplyBuffer = new (std::nothrow) char[kBufferSize];
  if (m_pRequestBuffer == nullptr || m_pReplyBuffer == nullptr || !Start() || Create() != 0) {
    Shutdown();
    return 0;
  }
  m_pfnEvent = callback;
  m_pEventUserData = userData;
  SetCallback(this);

  const unsigned long address = ResolveHostName(m_szHost, 0xFFFFFFFF);
  const CIpAddress server(address, static_cast<unsigned short>(m_nPort));
  if (address == kNoAddress || AsyncConnect(server.GetAddress(), server.GetPort()) != 0) {
    Shutdown();
    return 0;
  }
  SetKeepAlive(1);
  return 1;
}

int CUpgradeClient::SendRequestText(const tag_TVK_UPGRADE_SEND_INFO* info,
                                    TVK_UPGRADE_RESULT_CALLBACK onReceive, void* userData) {
  if (info == nullptr || m_pRequestBuffer == nullptr || m_pReplyBuffer == nullptr) {
    return 0;
  }
  {
    CTavikAutoLock lock(&m_csResult);
    m_pfnResult = onReceive;
    m_pResultUserData = userData;
  }
  // The request buffer is the socket's until sent: refuse to overwrite it.
  if (GetSendQueueLength() > 0) {
    return 0;
  }
  char szJson[kUpgradeJsonSize];
  const int nJson = BuildUpgradeJson(info, szJson);
  if (nJson < 0) {
    return 0;
  }
  char szHex[kHexSize];
  if (!EncodeUpgradeText(szJson, static_cast<unsigned>(nJson) + 1, szHex, kHexSize)) {
    return 0;
  }
  const int nRequest = BuildUpgradeRequest(m_szPath, m_szHost, m_nPort, szHex, m_pRequestBuffer);
  if (nRequest < 0) {
    return 0;
  }
  if (Send(m_pRequestBuffer, nRequest) != 0) {
    return 0;
  }
  // Re-arming starts at the front of the reply buffer.
  return Receive(m_pReplyBuffer, kBufferSize) == 0 ? 1 : 0;
}

void CUpgradeClient::Shutdown() {
  Close();
  Stop();
  delete[] m_pRequestBuffer;
  m_pRequestBuffer = nullptr;
  delete[] m_pReplyBuffer;
  m_pReplyBuffer = nullptr;
}

void CUpgradeClient::RaiseEvent(TVK_EVENT event) {
  if (m_pfnEvent != nullptr) {
    m_pfnEvent(event, m_pEventUserData);
  }
}

void CUpgradeClient::OnDataReceived(const char* data, int length) {
  if (m_pReplyBuffer == nullptr || data < m_pReplyBuffer || length < 0 ||
      data + length > m_pReplyBuffer + kBufferSize) {
    return;
  }
  const int offset = static_cast<int>(data - m_pReplyBuffer);
  if (offset == 0) {
    // Reception was (re-)armed at the front: a new reply starts there.
    m_nReplyStart = 0;
    m_bDiscarding = false;
  }
  m_nReplyEnd = offset + length;
  // The rest of a refused reply of known length is dropped as it arrives, so
  // the reply after it is read cleanly.
  const int nSkip = m_nSkipRemaining < m_nReplyEnd - m_nReplyStart
                        ? static_cast<int>(m_nSkipRemaining)
                        : m_nReplyEnd - m_nReplyStart;
  m_nReplyStart += nSkip;
  m_nSkipRemaining -= nSkip;
  HandleReplies(false);
}

void CUpgradeClient::OnReceiveComplete() {
  // The reply buffer is full. Unless the stream can no longer be followed,
  // move an unfinished reply to the front and read on behind it.
  if (m_bDiscarding || m_pReplyBuffer == nullptr) {
    return;
  }
  const int nKept = m_nReplyEnd - m_nReplyStart;
  if (nKept >= kBufferSize) {
    return;
  }
  std::memmove(m_pReplyBuffer, m_pReplyBuffer + m_nReplyStart, static_cast<size_t>(nKept));
  m_nReplyStart = 0;
  m_nReplyEnd = nKept;
  Receive(m_pReplyBuffer + nKept, kBufferSize - nKept);
}

void CUpgradeClient::HandleReplies(bool peerClosed) {
  bool bHasResultCallback;
  {
    CTavikAutoLock lock(&m_csResult);
    bHasResultCallback = m_pfnResult != nullptr;
  }
  if (!bHasResultCallback) {
    m_nReplyStart = m_nReplyEnd;  // nobody asked: the bytes are dropped
    return;
  }
  while (!m_bDiscarding && m_nReplyStart < m_nReplyEnd) {
    const char* pReply = m_pReplyBuffer + m_nReplyStart;
    const int nLength = m_nReplyEnd - m_nReplyStart;
    // Whether the buffer holds this reply from its front and is full.
    const bool bBufferFull = m_nReplyStart == 0 && m_nReplyEnd == kBufferSize;
    UpgradeHttpReply reply;
    const int status = FindUpgradeHttpReply(pReply, nLength, &reply);
    if (status == kUpgradeReplyMalformed) {
      m_bDiscarding = true;
    } else if (status == kUpgradeReplyIncomplete) {
      if (reply.bHeaderComplete && reply.bHasLength &&
          static_cast<long long>(reply.nBodyOffset) + reply.nBodyLength > kBufferSize) {
        // Refused: it can never fit. Skip its body and go on with the next.
        m_nSkipRemaining = static_cast<long long>(reply.nBodyOffset) + reply.nBodyLength - nLength;
        m_nReplyStart = m_nReplyEnd;
        continue;
      }
      // A header that fills the whole buffer does not fit either.
      m_bDiscarding = bBufferFull;
      return;
    } else if (reply.bHasLength) {
      if (reply.nBodyLength > 0) {
        HandleReplyBody(pReply + reply.nBodyOffset, reply.nBodyLength);
      }
      m_nReplyStart += reply.nBodyOffset + reply.nBodyLength;
    } else {
      // No length: the body is whole once it parses or the peer has closed;
      // one that fills the buffer without parsing does not fit.
      const bool bLastChance = peerClosed || bBufferFull;
      const int handled = reply.nBodyLength > 0
                              ? HandleReplyBody(pReply + reply.nBodyOffset, reply.nBodyLength)
                              : kUpgradeApiNotJson;
      if (handled == kUpgradeApiNotJson && !bLastChance) {
        return;
      }
      m_nReplyStart = m_nReplyEnd;
      m_bDiscarding = bBufferFull;
    }
  }
}

int CUpgradeClient::HandleReplyBody(const char* body, int length) {
  // A zero-terminated copy for the converter and the JSON reader.
  char szBody[kBufferSize + 1];
  std::memcpy(szBody, body, static_cast<size_t>(length));
  szBody[length] = '\0';
  CAutoConvertString fromUtf8(szBody, CP_UTF8);
  wchar_t* wide = fromUtf8.ToWide();
  if (wide == nullptr) {
    return kUpgradeApiRejected;
  }
  CAutoConvertString toAnsi(wide, CP_ACP);
  const char* text = toAnsi.ToNarrow();
  if (text == nullptr) {
    return kUpgradeApiRejected;
  }
  char szApi[kUpgradeApiTextSize];
  const int found = ExtractUpgradeApiText(text, szApi);
  if (found != kUpgradeApiFound) {
    return found;
  }
  char szPlain[kPlainSize];
  if (!DecodeUpgradeText(szApi, static_cast<unsigned>(std::strlen(szApi)) + 1, szPlain,
                         kPlainSize)) {
    return kUpgradeApiRejected;
  }
  tag_TVK_UPGRADE_RECEIVE_INFO record;
  if (!ParseUpgradeReply(szPlain, &record)) {
    return kUpgradeApiRejected;
  }
  TVK_UPGRADE_RESULT_CALLBACK pfnResult;
  void* pUserData;
  {
    CTavikAutoLock lock(&m_csResult);
    pfnResult = m_pfnResult;
    pUserData = m_pResultUserData;
  }
  if (pfnResult != nullptr) {
    m_reply = record;
    pfnResult(&m_reply, pUserData);
  }
  return kUpgradeApiFound;
}

void CUpgradeClient::OnConnected() {
  RaiseEvent(TVK_EVENT_CONNECTED);
}

void CUpgradeClient::OnConnectFailed(int /*error*/) {
  RaiseEvent(TVK_EVENT_CONNECT_FAILED);
}

void CUpgradeClient::OnSendComplete() {
  RaiseEvent(TVK_EVENT_SEND_COMPLETE);
}

void CUpgradeClient::OnSendFailed(int /*error*/) {
  RaiseEvent(TVK_EVENT_SEND_FAILED);
}

void CUpgradeClient::OnReceiveFailed(int /*error*/) {
  RaiseEvent(TVK_EVENT_RECEIVE_FAILED);
}

void CUpgradeClient::OnClosed() {
  // A reply without a length ends with the connection.
  HandleReplies(true);
  RaiseEvent(TVK_EVENT_DISCONNECTED);
}

void CUpgradeClient::OnClosedWithError(int /*error*/) {
  RaiseEvent(TVK_EVENT_DISCONNECTED_ERROR);
}

void CUpgradeClient::OnDataSent(const char* /*data*/, int /*length*/) {}

void CUpgradeClient::OnTimer(int /*id*/, int /*param*/, int /*data*/) {
  RaiseEvent(TVK_EVENT_TIMER);
}

int CUpgradeClient::OnRequest(int /*code*/, int /*param1*/, int /*param2*/) {
  return 0;
}

void CUpgradeClient::OnSendBufferDone(char* /*buffer*/, int /*length*/) {}

void CUpgradeClient::OnSendBufferDiscarded(char* /*buffer*/, int /*length*/) {
  RaiseEvent(TVK_EVENT_SEND_DISCARDED);
}
