// The upgrade-check client: one TCP connection to the upgrade server, on
// which each request is one scrambled HTTP POST and each reply, once whole,
// is unscrambled and handed to the host's result callback.
#ifndef TVK_UPGRADE_UPGRADECLIENT_H
#define TVK_UPGRADE_UPGRADECLIENT_H

#include "net/AsyncClientSocket.h"
#include "platform/Platform.h"
#include "tavik.h"

class CUpgradeClient : public CAsyncClientSocket, public CAsyncClientSocket::ICallback {
 public:
  enum { kBufferSize = 3072 };  // request and reply buffers

  CUpgradeClient();
  ~CUpgradeClient() override;

  // Parses the URL, starts the socket, resolves the host (blocking) and
  // starts connecting. 1, or 0 with the socket closed and stopped.
  int Open(const char* url, TVK_EVENT_CALLBACK callback, void* userData);
  // Builds, scrambles and sends one request and arms reception. 0 before the
  // connection is up, while an earlier request is still being sent, or when
  // the request cannot be built.
  int SendRequestText(const tag_TVK_UPGRADE_SEND_INFO* info, TVK_UPGRADE_RESULT_CALLBACK onReceive,
                      void* userData);
  // Closes the socket, stops its worker and frees the buffers. Repeatable.
  void Shutdown();

  // CAsyncClientSocket::ICallback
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
  void RaiseEvent(TVK_EVENT event);
  void HandleReplies(bool peerClosed);
  // Handles one reply body; kUpgradeApiNotJson when it does not parse (yet).
  int HandleReplyBody(const char* body, int length);

  char m_szHost[260];
  int m_nPort;
  char m_szPath[256];
  char* m_pRequestBuffer;  // the request while it is being sent
  char* m_pReplyBuffer;    // replies are collected here until whole
  TVK_EVENT_CALLBACK m_pfnEvent;
  void* m_pEventUserData;
  TVK_UPGRADE_RESULT_CALLBACK m_pfnResult;
  void* m_pResultUserData;
  // Guards the result callback pair between the host's thread and the worker;
  // taken last and never held while calling out.
  CRITICAL_SECTION m_csResult;
  tag_TVK_UPGRADE_RECEIVE_INFO m_reply;  // handed to every result callback
  // Worker thread only: the reply being collected lies in
  // [m_nReplyStart, m_nReplyEnd) of the reply buffer.
  int m_nReplyStart;
  int m_nReplyEnd;
  long long m_nSkipRemaining;  // bytes of a refused reply still to be dropped
  bool m_bDiscarding;          // the stream cannot be followed: ignore it until re-armed
};

#endif  // TVK_UPGRADE_UPGRADECLIENT_H
