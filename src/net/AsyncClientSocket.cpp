#include "net/AsyncClientSocket.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "common/TavikAutoLock.h"
#include "net/TimeoutHeap.h"
#include "platform/VectoredSend.h"

namespace {

// Timers: the heap starts with one block and grows by whole blocks.
const int kTimerInitialCount = 1024;
const int kTimerMaxCount = 0x7fffffff;
const int kTimerGrowBy = 1024;
// A pending timer never makes the worker wait less than this.
const DWORD kMinTimerWaitMs = 10;
// Most bytes one gather write takes (its result must fit in an int).
const int kMaxGatherBytes = 1 << 30;

}  // namespace

CAsyncClientSocket::CAsyncClientSocket()
    : m_pSendBuffer(nullptr),
      m_nSendLength(0),
      m_nSendPosition(0),
      m_pRecvBuffer(nullptr),
      m_nRecvSize(0),
      m_nRecvPosition(0),
      m_dwState(STATE_CLOSED),
      m_dwIoFlags(0),
      m_bWriteBlocked(false),
      m_lSelected(-1),
      m_pCallback(nullptr),
      m_hWorkerThread(nullptr),
      m_hSocketEvent(nullptr),
      m_hWakeEvent(nullptr),
      m_hWorkerReady(nullptr),
      m_bWorkerReady(false),
      m_nRunning(0),
      m_pTls(nullptr),
      m_pTlsStage(nullptr),
      m_nTlsStaged(0),
      m_bTlsDirectPending(false),
      m_bTlsHandshaking(false),
      m_bTlsFailed(false),
      m_bTlsEnded(false),
      m_bEndReported(false),
      m_pTimerHeap(nullptr),
      m_pRequestList(nullptr),
      m_pSendQueue(nullptr),
      m_dwWorkerThreadId(0),
      m_nConnection(0) {
  InitializeCriticalSection(&m_csCallback);
  InitializeCriticalSection(&m_csState);
  InitializeCriticalSection(&m_csTimer);
  InitializeCriticalSection(&m_csRequest);
}

CAsyncClientSocket::~CAsyncClientSocket() {
  CAsyncClientSocket::Close();
  Stop();
  DeleteCriticalSection(&m_csCallback);
  DeleteCriticalSection(&m_csState);
  DeleteCriticalSection(&m_csTimer);
  DeleteCriticalSection(&m_csRequest);
  delete m_pTls;
  delete[] m_pTlsStage;
}

// ---------------------------------------------------------------------------
// Worker lifetime

int CAsyncClientSocket::Start() {
  m_pTimerHeap =
      new (std::nothrow) CTimeoutHeap(nullptr, kTimerInitialCount, kTimerMaxCount, kTimerGrowBy);
  m_pRequestList = new (std::nothrow) std::vector<_REQUEST_ITEM*>();
  m_pSendQueue = new (std::nothrow) std::deque<_QUEUE_ITEM>();
  m_hWakeEvent = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  m_hSocketEvent = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  if (m_pRequestList == nullptr || m_pSendQueue == nullptr || m_hWakeEvent == nullptr ||
      m_hSocketEvent == nullptr) {
    return 0;
  }

  // The worker readies its waits first thing and says so: one that cannot
  // (the process is out of descriptors) could never be woken to stop, so it
  // ends at once and the start fails.
  HANDLE hReady = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  if (hReady == nullptr) {
    return 0;
  }
  m_hWorkerReady = hReady;
  m_bWorkerReady = false;
  m_nRunning = 1;
  DWORD threadId = 0;
  m_hWorkerThread = CreateThread(nullptr, 0, WorkerEntry, this, 0, &threadId);
  if (m_hWorkerThread == nullptr) {
    m_nRunning = 0;
    CloseHandle(hReady);
    m_hWorkerReady = nullptr;
    return 0;
  }
  m_dwWorkerThreadId = threadId;
  WaitForSingleObject(hReady, INFINITE);  // set by the worker before anything else
  CloseHandle(hReady);
  m_hWorkerReady = nullptr;
  if (!m_bWorkerReady) {
    Stop();
    return 0;
  }
  return 1;
}

void CAsyncClientSocket::Stop() {
  if (m_nRunning.exchange(0) != 0) {
    SetEvent(m_hWakeEvent);
    WaitForSingleObject(m_hWorkerThread, INFINITE);
  }
  if (m_hWorkerThread != nullptr) {
    CloseHandle(m_hWorkerThread);
    m_hWorkerThread = nullptr;
  }

  // Requests go before the events: a thread may be signalling the wake event
  // under the request lock right now.
  ReleaseRequests();

  if (m_hWakeEvent != nullptr) {
    CloseHandle(m_hWakeEvent);
    m_hWakeEvent = nullptr;
  }
  {
    CTavikAutoLock lock(&m_csState);
    if (m_hSocketEvent != nullptr) {
      CloseHandle(m_hSocketEvent);
      m_hSocketEvent = nullptr;
    }
    // Buffers still queued without an earlier Close are dropped silently.
    delete m_pSendQueue;
    m_pSendQueue = nullptr;
  }
  {
    CTavikAutoLock lock(&m_csTimer);
    delete m_pTimerHeap;
    m_pTimerHeap = nullptr;
  }
}

void CAsyncClientSocket::ReleaseRequests() {
  CTavikAutoLock lock(&m_csRequest);
  m_dwWorkerThreadId = 0;
  if (m_pRequestList == nullptr) {
    return;
  }
  for (_REQUEST_ITEM* pItem : *m_pRequestList) {
    if (pItem->nOwned) {
      delete pItem;
    } else if (pItem->hDoneEvent != nullptr) {
      // Lives on a thread waiting in SendRequest: release it, never free it.
      pItem->nExecuted = 0;
      SetEvent(pItem->hDoneEvent);
    }
  }
  delete m_pRequestList;
  m_pRequestList = nullptr;
}

DWORD WINAPI CAsyncClientSocket::WorkerEntry(LPVOID pThis) {
  CAsyncClientSocket* pSocket = static_cast<CAsyncClientSocket*>(pThis);
  pSocket->m_dwWorkerThreadId = GetCurrentThreadId();
  const bool ready = TvkPrepareSocketWaits();
  pSocket->m_bWorkerReady = ready;
  SetEvent(pSocket->m_hWorkerReady);  // Start closes it once woken: not touched again
  return ready ? pSocket->Run() : 0;
}

bool CAsyncClientSocket::IsWorkerThread() const {
  DWORD id = m_dwWorkerThreadId;
  return id != 0 && id == GetCurrentThreadId();
}

void CAsyncClientSocket::SetTlsTransport(CTlsTransport* transport) {
  CTavikAutoLock lock(&m_csState);
  delete m_pTls;
  m_pTls = transport;
}

bool CAsyncClientSocket::GetTlsFailure(CTlsTransport::Failure* pFailure) {
  CTavikAutoLock lock(&m_csState);
  if (m_pTls == nullptr || !m_bTlsFailed) {
    return false;
  }
  *pFailure = m_pTls->GetFailure();
  return true;
}

bool CAsyncClientSocket::IsTlsHandshaking() {
  CTavikAutoLock lock(&m_csState);
  return m_bTlsHandshaking;
}

void CAsyncClientSocket::SetCallback(ICallback* callback) {
  CTavikAutoLock lock(&m_csCallback);
  m_pCallback = callback;
}

// ---------------------------------------------------------------------------
// The worker loop

unsigned CAsyncClientSocket::Run() {
  HANDLE events[2] = {m_hWakeEvent, m_hSocketEvent};
  // Nothing pending at first: every input that needs the worker signals one
  // of the two events, so an idle socket sleeps without waking.
  DWORD waitMs = INFINITE;
  for (;;) {
    if (WaitForMultipleObjects(2, events, FALSE, waitMs) == WAIT_FAILED) {
      FailSocketWait();
    }

    if (WaitForSingleObject(m_hWakeEvent, 0) == WAIT_OBJECT_0) {
      ResetEvent(m_hWakeEvent);
      if (m_nRunning == 0) {
        break;
      }
      RunRequests();
    }
    if (WaitForSingleObject(m_hSocketEvent, 0) == WAIT_OBJECT_0) {
      ResetEvent(m_hSocketEvent);
      HandleSocketEvents();
    }
    waitMs = FireDueTimers();
  }
  return 0;
}

void CAsyncClientSocket::FailSocketWait() {
  // The system could not watch the socket: the connection cannot go on.
  // Untied, the socket leaves the next wait to the events alone, which needs
  // nothing from the system, so a failing wait never spins.
  CTavikAutoLock lock(&m_csState);
  if (m_hSocket == INVALID_SOCKET) {
    return;
  }
  const int error = TvkLastSocketError();
  SelectSocketEvents(0);
  if (m_dwState == STATE_CONNECTING) {
    m_bTlsHandshaking = false;
    m_dwState = STATE_CREATED;
    FireConnectFailed(error);
  } else if (m_dwState == STATE_CONNECTED && !m_bEndReported) {
    m_bEndReported = true;
    FireClosedWithError(error);
  }
}

void CAsyncClientSocket::RunRequests() {
  // The state lock first, so a request that sends keeps the lock order.
  CTavikAutoLock state(&m_csState);
  CTavikAutoLock lock(&m_csRequest);
  if (m_pRequestList == nullptr) {
    return;
  }
  for (_REQUEST_ITEM* pItem : *m_pRequestList) {
    int value = FireRequest(pItem->nCode, pItem->nParam1, pItem->nParam2);
    if (pItem->pResult != nullptr) {
      *pItem->pResult = value;
    }
    HANDLE hDone = pItem->hDoneEvent;
    if (pItem->nOwned) {
      delete pItem;
    } else {
      pItem->nExecuted = 1;
    }
    // A stack item may vanish as soon as this is signalled.
    if (hDone != nullptr) {
      SetEvent(hDone);
    }
  }
  m_pRequestList->clear();
}

void CAsyncClientSocket::HandleSocketEvents() {
  CTavikAutoLock lock(&m_csState);
  if (m_hSocket == INVALID_SOCKET) {
    return;
  }
  WSANETWORKEVENTS events;
  memset(&events, 0, sizeof(events));
  if (WSAEnumNetworkEvents(m_hSocket, m_hSocketEvent, &events) != 0) {
    return;
  }
  const long recorded = events.lNetworkEvents;
  // A callback may close the socket, or close it and start the next
  // connection: what was recorded then belongs to one that is gone.
  const unsigned connection = m_nConnection;
  auto sameConnection = [&] { return m_nConnection == connection && m_hSocket != INVALID_SOCKET; };

  if ((recorded & FD_CONNECT) != 0 && m_dwState == STATE_CONNECTING && !m_bTlsHandshaking) {
    int error = events.iErrorCode[FD_CONNECT_BIT];
    if (error != 0) {
      m_dwState = STATE_CREATED;
      FireConnectFailed(error);
    } else if (m_pTls != nullptr) {
      // Connected only once TLS is up.
      if (m_pTls->Begin(m_hSocket)) {
        m_bTlsHandshaking = true;
        TlsHandshakeStep();
      } else {
        FailTlsHandshake();
      }
      return;
    } else {
      m_dwState = STATE_CONNECTED;
      FireConnected();
    }
  } else if (m_bTlsHandshaking) {
    // A close during the handshake shows up as a failed read in it.
    if ((recorded & (FD_READ | FD_WRITE | FD_CLOSE)) != 0) {
      TlsHandshakeStep();
    }
    return;
  }
  if (!sameConnection()) {
    return;
  }

  // Decrypted bytes left in the transport get no network event of their own.
  if (((recorded & FD_READ) != 0 || HasTlsInput()) && m_dwState == STATE_CONNECTED &&
      IsReceiving()) {
    int error = events.iErrorCode[FD_READ_BIT];
    if (error != 0) {
      FireReceiveFailed(error);
    } else {
      ReceiveStep();
    }
    if (!sameConnection()) {
      return;
    }
  }

  // The state stays as it is: the owner decides when to close. A connection
  // whose end was reported already (its TLS session ended first) says nothing
  // more when its TCP connection follows.
  if ((recorded & FD_CLOSE) != 0 && !m_bEndReported) {
    m_bEndReported = true;
    int error = events.iErrorCode[FD_CLOSE_BIT];
    if (error != 0) {
      FireClosedWithError(error);
    } else {
      FireClosed();
    }
    if (!sameConnection()) {
      return;
    }
  }

  // Without a write notification the send step still runs: that is how a
  // buffer queued by Send gets written at once.
  if ((recorded & FD_WRITE) != 0 && m_dwState == STATE_CONNECTED && IsSending() &&
      events.iErrorCode[FD_WRITE_BIT] != 0) {
    FireSendFailed(events.iErrorCode[FD_WRITE_BIT]);
  } else {
    SendStep();
  }
}

DWORD CAsyncClientSocket::FireDueTimers() {
  CTavikAutoLock state(&m_csState);
  while (m_nRunning != 0) {
    int id = 0;
    int param = 0;
    int data = 0;
    {
      // The timer lock is a leaf: held only to take one due timer off the
      // heap, never across its callback, whose code may set or kill timers
      // (or close, which clears them) under the callback lock.
      CTavikAutoLock lock(&m_csTimer);
      uint32_t dueTime = 0;
      if (m_pTimerHeap == nullptr || !m_pTimerHeap->Peek(&dueTime, nullptr, nullptr, nullptr)) {
        break;
      }
      uint32_t now = GetTickCount();
      if (dueTime > now) {
        DWORD wait = dueTime - now;
        return wait < kMinTimerWaitMs ? kMinTimerWaitMs : wait;
      }
      m_pTimerHeap->Pop(nullptr, &id, &param, &data);
    }
    FireTimer(id, param, data);
  }
  return INFINITE;
}

void CAsyncClientSocket::ReceiveStep() {
  if (m_dwState != STATE_CONNECTED || !IsReceiving() || m_nRecvPosition >= m_nRecvSize) {
    return;
  }
  if (m_pTls != nullptr) {
    TlsReceiveStep();
    return;
  }
  int count = recv(m_hSocket, m_pRecvBuffer + m_nRecvPosition, m_nRecvSize - m_nRecvPosition, 0);
  if (count == SOCKET_ERROR) {
    int error = TvkLastSocketError();
    if (error != WSAEWOULDBLOCK) {
      FireReceiveFailed(error);
    }
    return;
  }
  DeliverReceived(count);
}

void CAsyncClientSocket::DeliverReceived(int count) {
  const char* pData = m_pRecvBuffer + m_nRecvPosition;
  m_nRecvPosition += count;
  FireDataReceived(pData, count);

  // The callback may have closed the socket or armed another buffer.
  if (IsReceiving() && m_nRecvSize > 0 && m_nRecvPosition == m_nRecvSize) {
    m_dwIoFlags &= ~static_cast<DWORD>(IO_RECEIVING);
    TieSocketEvents();
    FireReceiveComplete();
  }
}

void CAsyncClientSocket::SendStep() {
  if (m_pTls != nullptr) {
    TlsSendStep();
    return;
  }
  TvkSendPiece pieces[kTvkMaxSendPieces];
  while (m_dwState == STATE_CONNECTED && IsSending() && m_pSendBuffer != nullptr &&
         m_nSendPosition < m_nSendLength) {
    // The rest of the active buffer and those queued behind it, in one write.
    int count = 0;
    int total = 0;
    for (size_t i = 0; i < m_pSendQueue->size() && count < kTvkMaxSendPieces; ++i) {
      const _QUEUE_ITEM& item = (*m_pSendQueue)[i];
      const int offset = i == 0 ? m_nSendPosition : 0;
      const int length = item.nLength - offset;
      if (length > kMaxGatherBytes - total) {
        break;
      }
      pieces[count].pData = item.pBuffer + offset;
      pieces[count].nLength = length;
      total += length;
      ++count;
    }
    if (count == 0) {  // one buffer larger than a gather: write its first part
      pieces[0].pData = m_pSendBuffer + m_nSendPosition;
      pieces[0].nLength = kMaxGatherBytes;
      count = 1;
    }

    int written = TvkSendVectored(m_hSocket, pieces, count);
    if (written == SOCKET_ERROR) {
      int error = TvkLastSocketError();
      if (error != WSAEWOULDBLOCK) {
        FireSendFailed(error);
      } else {
        WaitForWritable();
      }
      return;
    }

    if (!ReportWritten(written)) {
      return;
    }
    // A short write is retried at once: Winsock signals write readiness again
    // only after a send has failed with would-block.
  }
}

bool CAsyncClientSocket::ReportWritten(int written) {
  // Buffer by buffer, in order, as if each had been written alone.
  while (written > 0) {
    const int piece =
        written < m_nSendLength - m_nSendPosition ? written : m_nSendLength - m_nSendPosition;
    const char* pData = m_pSendBuffer + m_nSendPosition;
    m_nSendPosition += piece;
    written -= piece;
    FireDataSent(pData, piece);
    if (!IsSending()) {
      return false;  // closed inside the callback
    }
    if (m_nSendPosition < m_nSendLength) {
      break;
    }
    if (!FinishSendBuffer()) {
      return false;
    }
  }
  return true;
}

void CAsyncClientSocket::TlsHandshakeStep() {
  const int result = m_pTls->Handshake();
  if (result == 0) {
    m_bTlsHandshaking = false;
    m_dwState = STATE_CONNECTED;
    TieSocketEvents();
    FireConnected();
    return;
  }
  if (result == CTlsTransport::kWantRead || result == CTlsTransport::kWantWrite) {
    // Only the readiness the handshake waits for: POSIX reports writability
    // for as long as it lasts.
    const long wanted = result == CTlsTransport::kWantRead ? FD_READ : FD_WRITE;
    SelectSocketEvents(wanted | FD_CLOSE);
    return;
  }
  FailTlsHandshake();
}

void CAsyncClientSocket::FailTlsHandshake() {
  m_bTlsHandshaking = false;
  m_bTlsFailed = true;
  m_pTls->End();
  // TCP without TLS is of no use: closed now, so that its end raises
  // nothing after the failed connect.
  CClientSocket::Close();
  m_dwState = STATE_CLOSED;
  FireConnectFailed(m_pTls->GetFailure().libraryError);
}

void CAsyncClientSocket::EndTlsSession(int error) {
  // Like the end of a TCP connection: reported once, the state left to the
  // owner. Nothing more is read or written in the session, and the TCP
  // connection under it, which the peer may keep open, is watched no longer.
  m_bTlsEnded = true;
  m_bEndReported = true;
  m_bTlsFailed = error != 0;
  TieSocketEvents();
  if (error != 0) {
    FireClosedWithError(error);
  } else {
    FireClosed();
  }
}

void CAsyncClientSocket::TlsReceiveStep() {
  // Reads until the transport would block: a record may hold more than the
  // armed buffer, and what stays decrypted raises no event.
  while (m_dwState == STATE_CONNECTED && IsReceiving() && !m_bTlsEnded &&
         m_nRecvPosition < m_nRecvSize) {
    const int count = m_pTls->Read(m_pRecvBuffer + m_nRecvPosition, m_nRecvSize - m_nRecvPosition);
    if (count == CTlsTransport::kWantRead) {
      return;
    }
    if (count == CTlsTransport::kClosed) {
      EndTlsSession(0);  // close notification, or the end of the TCP stream
      return;
    }
    if (count < 0) {
      // A failed socket read ends in the TCP connection's own close; a TLS
      // error (an alert, a corrupt record) ends the session here.
      const int error = m_pTls->GetSocketError();
      if (error != 0) {
        FireReceiveFailed(error);
      } else {
        EndTlsSession(m_pTls->GetFailure().libraryError);
      }
      return;
    }
    DeliverReceived(count);
  }
}

void CAsyncClientSocket::TlsSendStep() {
  // A record at most per write: the front buffer's next record, or small
  // buffers gathered into one (every record costs a cipher call, its
  // overhead and a send). After "would block" the same pointer and length
  // are offered again, as the TLS library requires: the front buffer, its
  // position and the stage have not moved. Once the session has ended,
  // buffers wait for the close that discards them.
  while (m_dwState == STATE_CONNECTED && IsSending() && !m_bTlsEnded && m_pSendBuffer != nullptr &&
         m_nSendPosition < m_nSendLength) {
    if (m_nTlsStaged == 0 && !m_bTlsDirectPending) {
      StageTlsRecord();
    }
    const bool staged = m_nTlsStaged > 0;
    const char* pData = staged ? m_pTlsStage : m_pSendBuffer + m_nSendPosition;
    const int offered = staged ? m_nTlsStaged : m_nSendLength - m_nSendPosition;
    // Queued bytes beyond those offered let the transport join records in one send.
    long long queued = -static_cast<long long>(m_nSendPosition);
    for (size_t i = 0; i < m_pSendQueue->size() && queued <= offered; ++i) {
      queued += (*m_pSendQueue)[i].nLength;
    }
    const int written = m_pTls->Write(pData, offered, queued > offered);
    if (written == CTlsTransport::kWantWrite || written == CTlsTransport::kWantRead) {
      m_bTlsDirectPending = !staged;
      WaitForWritable();
      return;
    }
    m_bTlsDirectPending = false;
    if (written < 0) {
      const int error = m_pTls->GetSocketError();
      if (error != 0) {
        FireSendFailed(error);
      } else {
        EndTlsSession(m_pTls->GetFailure().libraryError);
      }
      return;
    }
    if (staged) {
      // Whatever the record did not take stays staged, in front.
      m_nTlsStaged -= written < m_nTlsStaged ? written : m_nTlsStaged;
      memmove(m_pTlsStage, m_pTlsStage + written, static_cast<size_t>(m_nTlsStaged));
    }
    if (!ReportWritten(written)) {
      return;
    }
  }
}

void CAsyncClientSocket::StageTlsRecord() {
  const int record = CTlsTransport::kMaxRecordPlaintext;
  if (m_nSendLength - m_nSendPosition >= record || m_pSendQueue->size() < 2) {
    return;  // a full record from the buffer itself, or nothing to gather
  }
  if (m_pTlsStage == nullptr) {
    m_pTlsStage = new (std::nothrow) char[record];
    if (m_pTlsStage == nullptr) {
      return;  // written buffer by buffer instead
    }
  }
  int staged = 0;
  for (size_t i = 0; i < m_pSendQueue->size() && staged < record; ++i) {
    const _QUEUE_ITEM& item = (*m_pSendQueue)[i];
    const int offset = i == 0 ? m_nSendPosition : 0;
    const int take = item.nLength - offset < record - staged ? item.nLength - offset : record - staged;
    memcpy(m_pTlsStage + staged, item.pBuffer + offset, static_cast<size_t>(take));
    staged += take;
  }
  m_nTlsStaged = staged;
}

bool CAsyncClientSocket::FinishSendBuffer() {
  _QUEUE_ITEM done = m_pSendQueue->front();
  m_pSendQueue->pop_front();
  m_pSendBuffer = nullptr;
  m_nSendLength = 0;
  m_nSendPosition = 0;
  // The sending flag stays set during these calls, so a Send from inside them
  // only queues its buffer behind the others.
  FireSendComplete();
  FireSendBufferDone(done.pBuffer, done.nLength);
  if (!IsSending()) {
    return false;
  }
  if (m_pSendQueue->empty()) {
    m_dwIoFlags &= ~static_cast<DWORD>(IO_SENDING);
    m_bWriteBlocked = false;
    // Selected again even when the mask stays: the selection records anew
    // what is pending, such as a close that came while reading was off
    // and that a request written now should let the owner see.
    TieSocketEvents(true);
    return false;
  }
  m_pSendBuffer = m_pSendQueue->front().pBuffer;
  m_nSendLength = m_pSendQueue->front().nLength;
  return true;
}

int CAsyncClientSocket::TieSocketEvents(bool rearm) {
  long mask = 0;
  if (!m_bTlsEnded) {
    mask = FD_CLOSE;
    if (IsReceiving()) {
      mask |= FD_READ;
    }
    if (IsSending() && m_bWriteBlocked) {
      mask |= FD_WRITE;
    }
  }
  return mask == m_lSelected && !rearm ? 0 : SelectSocketEvents(mask);
}

int CAsyncClientSocket::SelectSocketEvents(long mask) {
  if (WSAEventSelect(m_hSocket, m_hSocketEvent, mask) != 0) {
    m_lSelected = -1;
    return TvkLastSocketError();
  }
  m_lSelected = mask;
  return 0;
}

void CAsyncClientSocket::WaitForWritable() {
  m_bWriteBlocked = true;
  const int error = TieSocketEvents();
  if (error != 0) {
    FireSendFailed(error);  // nothing would ever resume the write
  }
}

// ---------------------------------------------------------------------------
// Operations called by the owner

int CAsyncClientSocket::Create() {
  CTavikAutoLock lock(&m_csState);
  ++m_nConnection;
  m_bTlsFailed = false;
  m_bTlsEnded = false;
  m_bEndReported = false;
  m_bWriteBlocked = false;
  m_lSelected = -1;
  m_nTlsStaged = 0;
  m_bTlsDirectPending = false;
  int result = CClientSocket::Create();
  if (result != 0) {
    Close();
    return result;
  }
  m_dwState = STATE_CREATED;
  return 0;
}

void CAsyncClientSocket::Close() {
  CTavikAutoLock lock(&m_csState);
  {
    CTavikAutoLock timerLock(&m_csTimer);
    if (m_pTimerHeap != nullptr) {
      m_pTimerHeap->RemoveAll();
    }
  }
  if (m_pTls != nullptr) {
    m_pTls->End();
  }
  m_bTlsHandshaking = false;
  CClientSocket::Close();
  m_pSendBuffer = nullptr;
  m_nSendLength = 0;
  m_nSendPosition = 0;
  m_pRecvBuffer = nullptr;
  m_nRecvSize = 0;
  m_nRecvPosition = 0;
  m_dwIoFlags = 0;
  m_bWriteBlocked = false;
  m_lSelected = -1;
  m_nTlsStaged = 0;
  m_bTlsDirectPending = false;
  // Closed before the buffers go back, so a Send from the discard callback is
  // refused instead of queued behind the ones being dropped.
  m_dwState = STATE_CLOSED;
  if (m_pSendQueue != nullptr) {
    while (!m_pSendQueue->empty()) {
      _QUEUE_ITEM item = m_pSendQueue->front();
      m_pSendQueue->pop_front();
      FireSendBufferDiscarded(item.pBuffer, item.nLength);
    }
  }
  if (m_hSocketEvent != nullptr) {
    ResetEvent(m_hSocketEvent);
  }
}

int CAsyncClientSocket::GetState() {
  CTavikAutoLock lock(&m_csState);
  return static_cast<int>(m_dwState);
}

int CAsyncClientSocket::AsyncConnect(unsigned long address, unsigned short port) {
  return AsyncConnectTo(CSocketAddress::FromIpv4(address, port));
}

int CAsyncClientSocket::AsyncConnectTo(const CSocketAddress& address) {
  CTavikAutoLock lock(&m_csState);
  if (m_dwState != STATE_CREATED || !address.IsValid()) {
    return -1;
  }
  m_dwState = STATE_CONNECTING;
  const int selectError = SelectSocketEvents(FD_CONNECT | FD_CLOSE);
  if (selectError != 0) {
    m_dwState = STATE_CREATED;
    return selectError;
  }
  if (connect(m_hSocket, address.Get(), address.GetLength()) != 0) {
    int error = TvkLastSocketError();
    if (error != WSAEWOULDBLOCK) {
      m_dwState = STATE_CREATED;
      return error;
    }
  }
  return 0;
}

int CAsyncClientSocket::Send(char* buffer, int length) {
  CTavikAutoLock lock(&m_csState);
  if (m_dwState != STATE_CONNECTED || buffer == nullptr || length <= 0 || m_pSendQueue == nullptr) {
    return -1;
  }
  m_pSendQueue->push_back(_QUEUE_ITEM{buffer, length});
  if (IsSending()) {
    return 0;  // waits its turn behind the active buffer
  }
  m_pSendBuffer = buffer;
  m_nSendLength = length;
  m_nSendPosition = 0;
  m_dwIoFlags |= IO_SENDING;
  m_bWriteBlocked = false;
  // Signalled under the state lock: the worker, once it gets the lock, finds
  // the buffer active and writes it. Buffers queued while it is sending need
  // no signal: it writes until the queue is empty or a write would block,
  // and then the write notification resumes it.
  SetEvent(m_hSocketEvent);
  return 0;
}

int CAsyncClientSocket::SendOnConnection(unsigned connection, char* buffer, int length) {
  CTavikAutoLock lock(&m_csState);
  if (m_nConnection != connection) {
    return -1;
  }
  return Send(buffer, length);
}

int CAsyncClientSocket::Receive(char* buffer, int size) {
  CTavikAutoLock lock(&m_csState);
  if (m_dwState != STATE_CONNECTED || buffer == nullptr || size <= 0) {
    return -1;
  }
  m_pRecvBuffer = buffer;
  m_nRecvSize = size;
  m_nRecvPosition = 0;
  if (IsReceiving()) {
    return 0;
  }
  m_dwIoFlags |= IO_RECEIVING;
  const int error = TieSocketEvents();
  if (error == 0 && HasTlsInput()) {
    SetEvent(m_hSocketEvent);  // bytes already decrypted: no network event will come
  }
  return error;
}

int CAsyncClientSocket::GetSendQueueLength() {
  CTavikAutoLock lock(&m_csState);
  return m_pSendQueue != nullptr ? static_cast<int>(m_pSendQueue->size()) : 0;
}

void CAsyncClientSocket::SetTimer(unsigned delayMs, int id, int param, int data) {
  CTavikAutoLock lock(&m_csTimer);
  if (m_pTimerHeap == nullptr) {
    return;
  }
  m_pTimerHeap->Insert(static_cast<uint32_t>(GetTickCount() + delayMs), id, param, data);
  SetEvent(m_hWakeEvent);
}

void CAsyncClientSocket::KillTimer(int id, int param) {
  CTavikAutoLock lock(&m_csTimer);
  if (m_pTimerHeap != nullptr) {
    while (m_pTimerHeap->RemoveByIdAndParam(id, param)) {
    }
  }
}

void CAsyncClientSocket::KillTimers(int id) {
  CTavikAutoLock lock(&m_csTimer);
  if (m_pTimerHeap != nullptr) {
    while (m_pTimerHeap->RemoveById(id)) {
    }
  }
}

int CAsyncClientSocket::SendRequest(int code, int param1, int param2, int* result) {
  if (m_dwWorkerThreadId == 0) {
    return 0;
  }
  if (IsWorkerThread()) {
    int value = FireRequest(code, param1, param2);
    if (result != nullptr) {
      *result = value;
    }
    return 1;
  }

  HANDLE hDone = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  if (hDone == nullptr) {
    return 0;
  }
  _REQUEST_ITEM item = {code, param1, param2, result, hDone, 0, 0};
  {
    CTavikAutoLock lock(&m_csRequest);
    if (m_pRequestList == nullptr || m_dwWorkerThreadId == 0) {
      CloseHandle(hDone);
      return 0;
    }
    m_pRequestList->push_back(&item);
    SetEvent(m_hWakeEvent);
  }
  // Ends when the worker has executed the item, or Stop has released it.
  WaitForSingleObject(hDone, INFINITE);
  CloseHandle(hDone);
  return item.nExecuted;
}

int CAsyncClientSocket::PostRequest(int code, int param1, int param2, int* result,
                                    HANDLE doneEvent) {
  if (m_dwWorkerThreadId == 0) {
    return 0;
  }
  if (IsWorkerThread()) {
    int value = FireRequest(code, param1, param2);
    if (result != nullptr) {
      *result = value;
    }
    if (doneEvent != nullptr) {
      SetEvent(doneEvent);
    }
    return 1;
  }

  _REQUEST_ITEM* pItem =
      new (std::nothrow) _REQUEST_ITEM{code, param1, param2, result, doneEvent, 1, 0};
  if (pItem == nullptr) {
    return 0;
  }
  CTavikAutoLock lock(&m_csRequest);
  if (m_pRequestList == nullptr || m_dwWorkerThreadId == 0) {
    delete pItem;
    return 0;
  }
  m_pRequestList->push_back(pItem);
  SetEvent(m_hWakeEvent);
  return 1;
}

// ---------------------------------------------------------------------------
// Dispatch

// Nothing thrown by a handler may leave the worker thread: an exception that
// reaches the top of a thread aborts the host process. A handler that throws
// has its event dropped, as if it had handled it.
#define TVK_DISPATCH(call)              \
  do {                                  \
    CTavikAutoLock lock(&m_csCallback); \
    if (m_pCallback != nullptr) {       \
      try {                             \
        m_pCallback->call;              \
      } catch (...) {                   \
      }                                 \
    }                                   \
  } while (0)

void CAsyncClientSocket::FireConnected() {
  TVK_DISPATCH(OnConnected());
}
void CAsyncClientSocket::FireConnectFailed(int error) {
  TVK_DISPATCH(OnConnectFailed(error));
}
void CAsyncClientSocket::FireSendComplete() {
  TVK_DISPATCH(OnSendComplete());
}
void CAsyncClientSocket::FireSendFailed(int error) {
  TVK_DISPATCH(OnSendFailed(error));
}
void CAsyncClientSocket::FireReceiveComplete() {
  TVK_DISPATCH(OnReceiveComplete());
}
void CAsyncClientSocket::FireReceiveFailed(int error) {
  TVK_DISPATCH(OnReceiveFailed(error));
}
void CAsyncClientSocket::FireClosed() {
  TVK_DISPATCH(OnClosed());
}
void CAsyncClientSocket::FireClosedWithError(int error) {
  TVK_DISPATCH(OnClosedWithError(error));
}
void CAsyncClientSocket::FireDataReceived(const char* data, int length) {
  TVK_DISPATCH(OnDataReceived(data, length));
}
void CAsyncClientSocket::FireDataSent(const char* data, int length) {
  TVK_DISPATCH(OnDataSent(data, length));
}
void CAsyncClientSocket::FireTimer(int id, int param, int data) {
  TVK_DISPATCH(OnTimer(id, param, data));
}
void CAsyncClientSocket::FireSendBufferDone(char* buffer, int length) {
  TVK_DISPATCH(OnSendBufferDone(buffer, length));
}
void CAsyncClientSocket::FireSendBufferDiscarded(char* buffer, int length) {
  TVK_DISPATCH(OnSendBufferDiscarded(buffer, length));
}

#undef TVK_DISPATCH

int CAsyncClientSocket::FireRequest(int code, int param1, int param2) {
  CTavikAutoLock lock(&m_csCallback);
  try {
    return m_pCallback != nullptr ? m_pCallback->OnRequest(code, param1, param2) : 0;
  } catch (...) {
    return 0;  // as for a request nobody handles
  }
}
