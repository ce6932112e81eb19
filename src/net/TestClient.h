// The connection test: a short-lived socket that is its own callback and turns
// the connect outcome into a signalled event.
#ifndef TVK_NET_TESTCLIENT_H
#define TVK_NET_TESTCLIENT_H

#include "net/AsyncClientSocket.h"

class CTestClient : public CAsyncClientSocket, public CAsyncClientSocket::ICallback {
 public:
  CTestClient();
  ~CTestClient() override;

  // 1 when a TCP connection to the address and port of `url`
  // (scheme://a.b.c.d:port...) opens within timeoutMs (0xFFFFFFFF: no limit).
  int Test(const char* url, unsigned long timeoutMs);

  // Splits "...//address:port..." into the address text and the port. False
  // when there is no "//", no colon after it, or no port that fits 16 bits.
  static bool ParseUrl(const char* url, char* address, size_t addressSize, unsigned short* port);

  void OnConnected() override;
  void OnConnectFailed(int error) override;

 private:
  HANDLE m_hDoneEvent;  // auto reset; exists for the length of one test
  int m_nConnected;     // 1 once the connection was established
};

#endif  // TVK_NET_TESTCLIENT_H
