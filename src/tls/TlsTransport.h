// TLS over a connected non-blocking stream socket, the client side: server
// name indication, the certificate chain checked against the system's roots
// or a CA file (or not at all, when asked), and the host name checked against
// the certificate. An IP address given as the host (127.0.0.1, ::1) is sent
// as no server name (the TLS standard allows only DNS names there) and is
// checked against the certificate's IP-address subjectAltNames. The socket
// engine drives it: handshake, reads and writes report "would block" the way
// the socket calls do, and nothing here waits.
//
// Writes keep the TLS library's retry rule: after kWantWrite the same bytes
// (same pointer and length) must be offered again, which the engine's send
// queue does, since the front buffer and its position stay as they are.
#ifndef TVK_TLS_TLSTRANSPORT_H
#define TVK_TLS_TLSTRANSPORT_H

#include "platform/Platform.h"

class CTlsTransport {
 public:
  enum CertPolicy { kVerifySystem = 0, kVerifyCaFile = 1, kNoVerify = 2 };
  enum Result { kWantRead = -1, kWantWrite = -2, kFailed = -3, kClosed = -4 };
  enum FailureKind {
    kNone = 0,
    kHandshake = 1,
    kUntrusted = 2,
    kWrongName = 3,
    kSetup = 4,
    kSession = 5  // a read or write failed after the handshake (an alert, a corrupt record)
  };
  enum {
    kTextSize = 96,
    kMaxRecordPlaintext = 16384,
    kMaxWritePlaintext = 4 * kMaxRecordPlaintext  // records one Write sends together
  };

  struct Failure {
    FailureKind kind;
    int libraryError;  // the OpenSSL error code behind it, negated (packed library and
                       // reason, as `openssl errstr` reads it in hex); 0 if none
    char text[kTextSize];  // short; never certificate contents
  };

  CTlsTransport();
  ~CTlsTransport();
  CTlsTransport(const CTlsTransport&) = delete;
  CTlsTransport& operator=(const CTlsTransport&) = delete;

  // False when this build has no TLS.
  static bool IsAvailable();

  // Once, before the first connection: the trust anchors and the name to
  // present and check. False (with GetFailure) when the CA file or the
  // system's roots cannot be read.
  bool Configure(CertPolicy policy, const char* caFile, const char* hostName);
  // Another name to present and check, from the next connection on (the
  // server sent the client elsewhere); the trust anchors stay.
  void SetHostName(const char* hostName);
  // A new connection on the socket; ends any earlier one.
  bool Begin(SOCKET socket);
  void End();
  bool IsActive() const;

  // 0 when done; kWantRead, kWantWrite, or kFailed (see GetFailure).
  int Handshake();
  // Plaintext bytes read (> 0), or kWantRead, kClosed (close notification or
  // end of stream) or kFailed.
  int Read(char* buffer, int size);
  // Plaintext bytes taken (> 0, at most kMaxWritePlaintext, a multiple of
  // kMaxRecordPlaintext when more than one record), or kWantWrite, kWantRead
  // or kFailed. Records wait to share a send with the next Write's while
  // bMoreFollows says the caller has bytes beyond these (it then calls again
  // at once); otherwise all waiting records leave now. When the socket takes
  // only part of them: kWantWrite, and the bytes count as taken at the call
  // (with the same data) that sends the rest.
  int Write(const char* data, int length, bool bMoreFollows = false);
  // Decrypted bytes waiting that no socket event will announce.
  bool HasBufferedInput() const;
  // The socket error behind the last kFailed from the socket, else 0.
  int GetSocketError() const;

  Failure GetFailure() const { return m_failure; }

 private:
  struct Impl;
  Impl* m_pImpl;
  Failure m_failure;
};

#endif  // TVK_TLS_TLSTRANSPORT_H
