// A TCP connection (IPv4 or IPv6) driven by a worker thread of its own: the worker waits
// on the socket's network events and a wake event, and reports everything that
// happens through CAsyncClientSocket::ICallback. It also runs timers and
// requests that other threads want executed on it.
//
// With a TLS transport (SetTlsTransport) the connection counts as made once
// the TLS handshake is done: OnConnected follows it, a failed handshake is a
// failed connect (the TCP connection is closed with it), and reads and writes
// go through the transport with the same send queue, hand-back and discard
// rules as plain TCP. A session that ends while TCP stays up (a close
// notification, an alert, a corrupt record) ends the connection as a TCP
// close or reset does: OnClosed or OnClosedWithError, once.
//
// Sending is zero-copy: Send keeps the caller's pointer, and every accepted
// buffer comes back exactly once, through OnSendBufferDone (written) or
// OnSendBufferDiscarded (dropped by Close, on the closing thread).
//
// A derived class that is its own callback must Stop the worker in its own
// destructor: the base destructor runs after the derived part is gone.
#ifndef TVK_NET_ASYNCCLIENTSOCKET_H
#define TVK_NET_ASYNCCLIENTSOCKET_H

#include <atomic>
#include <deque>
#include <vector>

#include "common/SocketAddress.h"
#include "net/ClientSocket.h"
#include "tls/TlsTransport.h"
#include "platform/Platform.h"

class CTimeoutHeap;

class CAsyncClientSocket : public CClientSocket {
 public:
  // Called on the worker thread with the callback lock held, except
  // OnSendBufferDiscarded (closing thread) and requests executed at once on
  // the worker itself. The base versions do nothing.
  class ICallback {
   public:
    virtual void OnConnected() {}
    virtual void OnConnectFailed(int /*error*/) {}
    virtual void OnSendComplete() {}
    virtual void OnSendFailed(int /*error*/) {}
    virtual void OnReceiveComplete() {}
    virtual void OnReceiveFailed(int /*error*/) {}
    virtual void OnClosed() {}
    virtual void OnClosedWithError(int /*error*/) {}
    virtual void OnDataReceived(const char* /*data*/, int /*length*/) {}
    virtual void OnDataSent(const char* /*data*/, int /*length*/) {}
    virtual void OnTimer(int /*id*/, int /*param*/, int /*data*/) {}
    virtual int OnRequest(int /*code*/, int /*param1*/, int /*param2*/) { return 0; }
    virtual void OnSendBufferDone(char* /*buffer*/, int /*length*/) {}
    virtual void OnSendBufferDiscarded(char* /*buffer*/, int /*length*/) {}

   protected:
    // Not deleted through this interface: implementations own their lifetime.
    ~ICallback() = default;
  };

  struct _QUEUE_ITEM {
    char* pBuffer;  // owned by the caller until handed back
    int nLength;
  };

  struct _REQUEST_ITEM {
    int nCode;
    int nParam1;
    int nParam2;
    int* pResult;       // may be null
    HANDLE hDoneEvent;  // may be null
    int nOwned;         // 1: allocated by the socket, freed after execution
    int nExecuted;      // set once OnRequest ran; a stopped worker leaves it 0
  };

  enum { STATE_CLOSED = 0, STATE_CREATED = 1, STATE_CONNECTING = 2, STATE_CONNECTED = 3 };
  enum { IO_SENDING = 1, IO_RECEIVING = 2 };

  CAsyncClientSocket();
  ~CAsyncClientSocket() override;

  int Create() override;
  void Close() override;
  // address in network byte order, port in host byte order.
  virtual int AsyncConnect(unsigned long address, unsigned short port);
  // Any family; the socket must have been created for the address's family
  // (SetAddressFamily before Create).
  int AsyncConnectTo(const CSocketAddress& address);
  virtual int Send(char* buffer, int length);
  // Send, refused (-1) unless the socket is still on the connection numbered
  // connection: data built for one connection never reaches the next.
  virtual int SendOnConnection(unsigned connection, char* buffer, int length);
  virtual int Receive(char* buffer, int size);
  virtual void SetTimer(unsigned delayMs, int id, int param, int data);
  // Removes pending timers. Called on another thread than the worker, a
  // timer the worker has already taken off to fire may still fire.
  virtual void KillTimer(int id, int param);
  virtual void KillTimers(int id);
  virtual int SendRequest(int code, int param1, int param2, int* result);
  virtual int PostRequest(int code, int param1, int param2, int* result, HANDLE doneEvent);
  virtual int GetSendQueueLength();
  virtual unsigned Run();

  int Start();
  void Stop();
  void SetCallback(ICallback* callback);
  // Takes ownership; every later connection runs TLS over the socket. Before
  // the first Create.
  void SetTlsTransport(CTlsTransport* transport);
  // Why the TLS handshake or session of the current connection failed; false
  // when no TLS failure is recorded for it.
  bool GetTlsFailure(CTlsTransport::Failure* pFailure);
  // TCP connected, TLS handshake still running.
  bool IsTlsHandshaking();

  int GetState();
  // Counts Create calls; read without a lock.
  unsigned GetConnectionNumber() const { return m_nConnection.load(); }

 private:
  static DWORD WINAPI WorkerEntry(LPVOID pThis);

  // Worker steps.
  void RunRequests();
  void HandleSocketEvents();
  void FailSocketWait();
  DWORD FireDueTimers();
  void ReceiveStep();
  // Hands count bytes just read into the receive buffer to the callback, and
  // completes the receive when the buffer is full.
  void DeliverReceived(int count);
  void SendStep();
  void TlsHandshakeStep();
  // The handshake failed: the TCP connection is closed and the connect fails.
  void FailTlsHandshake();
  // The TLS session ended (error 0: closed by the peer) while TCP may stay up.
  void EndTlsSession(int error);
  void TlsReceiveStep();
  void TlsSendStep();
  bool HasTlsInput() const { return m_pTls != nullptr && m_pTls->HasBufferedInput(); }
  bool FinishSendBuffer();
  // Reports written bytes buffer by buffer, in order, handing back each one
  // completed; false when the step must end (queue empty, or closed).
  bool ReportWritten(int written);
  // Copies the rest of a front buffer shorter than a TLS record, and what is
  // queued behind it, into the record stage, up to one full record.
  void StageTlsRecord();

  // Selects the network events the socket's state calls for; does nothing
  // when they are selected already, unless `rearm`: selecting again records
  // anew what is pending (readable bytes, a close that came while reading
  // was off).
  int TieSocketEvents(bool rearm = false);
  int SelectSocketEvents(long mask);
  // The write would block: from now on a write notification resumes it.
  void WaitForWritable();
  void ReleaseRequests();

  // Dispatch: each takes the callback lock around one call.
  void FireConnected();
  void FireConnectFailed(int error);
  void FireSendComplete();
  void FireSendFailed(int error);
  void FireReceiveComplete();
  void FireReceiveFailed(int error);
  void FireClosed();
  void FireClosedWithError(int error);
  void FireDataReceived(const char* data, int length);
  void FireDataSent(const char* data, int length);
  void FireTimer(int id, int param, int data);
  int FireRequest(int code, int param1, int param2);
  void FireSendBufferDone(char* buffer, int length);
  void FireSendBufferDiscarded(char* buffer, int length);

  bool IsSending() const { return (m_dwIoFlags & IO_SENDING) != 0; }
  bool IsReceiving() const { return (m_dwIoFlags & IO_RECEIVING) != 0; }
  bool IsWorkerThread() const;

  char* m_pSendBuffer;  // front of the send queue while sending, else null
  int m_nSendLength;
  int m_nSendPosition;  // bytes of the active buffer already written
  char* m_pRecvBuffer;  // caller's buffer being filled, else null
  int m_nRecvSize;
  int m_nRecvPosition;
  DWORD m_dwState;    // STATE_*
  DWORD m_dwIoFlags;  // IO_*
  // Write notifications are selected only once a write would block: until
  // then the send step runs when Send signals the socket event, and the
  // worker is not woken by a socket that is merely writable.
  bool m_bWriteBlocked;
  long m_lSelected;  // FD_* mask last selected for this socket; -1 unknown
  ICallback* m_pCallback;
  // Guards m_pCallback and is held during every callback. Taken after the
  // state and request locks; only the timer lock may be taken inside it.
  CRITICAL_SECTION m_csCallback;
  HANDLE m_hWorkerThread;
  HANDLE m_hSocketEvent;  // manual reset; network events, and Send's nudge
  HANDLE m_hWakeEvent;    // manual reset; timers, requests, stopping
  HANDLE m_hWorkerReady;  // during Start only: the worker has readied its waits (or failed to)
  std::atomic<bool> m_bWorkerReady;
  std::atomic<int> m_nRunning;
  // Guards state, I/O flags, send/receive progress and the send queue. Taken
  // first: the worker holds it across every step that dispatches callbacks.
  CRITICAL_SECTION m_csState;
  CTlsTransport* m_pTls;      // owned; null for plain TCP
  // With TLS, small queued buffers are written as one full record: the stage
  // holds the next m_nTlsStaged bytes of the queue from the front buffer's
  // position. After "would block" the stage is offered again as it is.
  char* m_pTlsStage;  // kMaxRecordPlaintext bytes, made with the first TLS send
  int m_nTlsStaged;
  // A write straight from the front buffer would block: it is offered again
  // as it was, so nothing is staged until it has gone.
  bool m_bTlsDirectPending;
  bool m_bTlsHandshaking;      // TCP connected, TLS handshake under way (state CONNECTING)
  bool m_bTlsFailed;           // this connection's handshake or session failed
  bool m_bTlsEnded;            // the session ended; nothing more is read or written
  bool m_bEndReported;         // this connection's end has been reported (closed)
  CTimeoutHeap* m_pTimerHeap;
  // Guards the timer heap. A leaf: taken after any other lock, and nothing is
  // called while it is held (a due timer is taken off the heap, then fired).
  CRITICAL_SECTION m_csTimer;
  std::vector<_REQUEST_ITEM*>* m_pRequestList;  // oldest first
  std::deque<_QUEUE_ITEM>* m_pSendQueue;        // oldest first; front is active
  std::atomic<DWORD> m_dwWorkerThreadId;
  std::atomic<unsigned> m_nConnection;  // changed under the state lock
  // Guards the request list. Taken after the state lock, before the callback lock.
  CRITICAL_SECTION m_csRequest;
};

#endif  // TVK_NET_ASYNCCLIENTSOCKET_H
