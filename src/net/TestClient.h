// The connection test: a short-lived socket that is its own callback and turns
// the connect outcome into a signalled event. Host names are looked up on a
// thread of the address resolver, so the time limit covers the lookup too.
#ifndef TVK_NET_TESTCLIENT_H
#define TVK_NET_TESTCLIENT_H

#include "net/AddressResolver.h"
#include "net/AsyncClientSocket.h"

struct TestConnectOptions {
  unsigned long timeoutMs = 0xFFFFFFFFul;  // whole test; 0xFFFFFFFF: no limit
  // scheme://a.b.c.d:port... only: a host name or IPv6 literal gives 0
  // without any lookup or connect.
  bool classicUrl = true;
};

class CTestClient : public CAsyncClientSocket, public CAsyncClientSocket::ICallback {
 public:
  CTestClient();
  ~CTestClient() override;

  // 1 when a TCP connection to the host and port of `url` opens within the
  // time limit. Classic URLs: scheme://a.b.c.d:port...; otherwise the host may
  // also be a name (each of its addresses tried in turn) or [IPv6].
  int Test(const char* url, const TestConnectOptions& options);
  // The classic test: the classic URL with a time limit.
  int Test(const char* url, unsigned long timeoutMs);

  // Splits "...//address:port..." into the address text and the port. False
  // when there is no "//", no colon after it, or no port that fits 16 bits.
  static bool ParseUrl(const char* url, char* address, size_t addressSize, unsigned short* port);
  // Splits "...//host:port[/?#...]" where host is a name, a dotted address or
  // [IPv6] (brackets removed, *pBracketed set). The port is 1-65535 and ends
  // the authority. False for anything else or a host that does not fit.
  static bool ParseUrlEx(const char* url, char* host, size_t hostSize, unsigned short* port,
                         bool* pBracketed);

  void OnConnected() override;
  void OnConnectFailed(int error) override;
  int OnRequest(int code, int param1, int param2) override;

 private:
  // Fills m_addresses for the URL; *pLookUp set when host must be looked up.
  bool FindAddresses(const char* url, const TestConnectOptions& options, char* host,
                     size_t hostSize, unsigned short* port, bool* pLookUp);
  // Waits for the done event until the deadline; false when it passed.
  bool WaitDone(unsigned long timeoutMs, DWORD start);

  HANDLE m_hDoneEvent;  // auto reset; exists for the length of one test
  int m_nConnected;     // 1 once the connection was established
  CAddressResolver m_resolver;
  CAddressResolver::Result m_addresses;  // written by the worker only before the event
};

#endif  // TVK_NET_TESTCLIENT_H
