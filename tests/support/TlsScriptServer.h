// A TLS server in the test process for what no real TLS terminator does on
// demand: end the session while the TCP connection stays open (a close
// notification, a fatal alert, a record that does not decrypt), stall after
// the client hello or after the handshake, and say which server name the
// client asked for. Plain bytes are relayed to a backend on loopback (the
// scripted RTMP server), one connection at a time. It speaks TLS with OpenSSL
// (the library's TLS library, from the server's side) and the platform
// layer's sockets, so it runs under wine too.
#ifndef TVK_TESTS_SUPPORT_TLSSCRIPTSERVER_H
#define TVK_TESTS_SUPPORT_TLSSCRIPTSERVER_H

#include <string>

#include "platform/Platform.h"

namespace tvktest {

// The test certificates (TlsTestCertificates.cpp): a CA, two server
// certificates it signed for the same key, and that key. PEM text.
extern const char kTestCaPem[];
extern const char kTestServerAllNamesPem[];  // DNS:localhost, IP:127.0.0.1, IP:::1
extern const char kTestServerDnsOnlyPem[];   // DNS:localhost
extern const char kTestServerKeyPem[];

class TlsScriptServer {
 public:
  enum Mode {
    kRelay,                // TLS to the client, the plain bytes to and from the backend
    kStallAfterHello,      // reads what the client sends and never answers
    kStallAfterHandshake,  // completes the handshake, then relays nothing
    kRefuseHello,          // answers the client hello with a fatal alert, then closes
  };
  // How Break ends the session of the current connection; TCP stays open.
  enum BreakKind { kCloseNotify, kFatalAlert, kCorruptRecord };

  // False in a build without TLS.
  static bool IsAvailable();

  TlsScriptServer();
  ~TlsScriptServer();
  TlsScriptServer(const TlsScriptServer&) = delete;
  TlsScriptServer& operator=(const TlsScriptServer&) = delete;

  // Listens on 127.0.0.1 (or ::1) at a free port with the certificate (PEM)
  // and key; false also where the system has no IPv6.
  bool Start(Mode mode, int backendPort, const char* certificatePem = kTestServerAllNamesPem,
             const char* keyPem = kTestServerKeyPem, bool ipv6 = false);
  void Stop();
  int Port() const { return port_; }
  // "rtmps://127.0.0.1:PORT/" (or [::1]) + path
  std::string Url(const std::string& path) const;

  // Taken by the server thread at its next turn; the session says nothing
  // more afterwards, what the client sends is read and dropped, and a little
  // later the server closes the TCP connection too.
  void Break(BreakKind how);
  // Connections accepted, handshakes completed, sessions broken so far.
  int Connections() const;
  int Handshakes() const;
  int Breaks() const;
  // The server name the client's hello of connection `index` asked for; empty
  // when it asked for none.
  std::string ServerName(int index) const;

  struct Impl;

 private:
  static DWORD WINAPI ThreadMain(LPVOID self);

  Impl* impl_;
  int port_ = -1;
  bool ipv6_ = false;
};

}  // namespace tvktest

#endif  // TVK_TESTS_SUPPORT_TLSSCRIPTSERVER_H
