// mbedTLS 2.28 behind the transport. The configuration (random generator,
// trust anchors) lives as long as the client; each connection gets a fresh
// session context on it.
#include "tls/TlsTransport.h"

#include <mbedtls/asn1.h>
#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/error.h>
#include <mbedtls/net_sockets.h>
#include <mbedtls/ssl.h>
#include <mbedtls/x509_crt.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "platform/SystemRoots.h"

// Holds the library state of one Configure: entropy, generator, trust anchors and configuration
// last across connections, while Begin and End free and reinitialise ssl for each connection.
struct CTlsTransport::Impl {
  mbedtls_entropy_context entropy;
  mbedtls_ctr_drbg_context drbg;
  mbedtls_x509_crt roots;
  mbedtls_ssl_config config;
  mbedtls_ssl_context ssl;
  // bConfigured is set only at the end of a successful Configure, and Begin refuses until then, so
  // a failed Configure leaves an object that cannot start a session.
  bool bConfigured = false;
  bool bActive = false;
  CertPolicy policy = kVerifySystem;
  // Filled with snprintf, so a longer name is cut to 255 characters.
  char hostName[256] = {};
  // The host as an address (4 or 16 bytes) when it is an IP literal, else 0.
  unsigned char address[16] = {};
  size_t addressLength = 0;
  SOCKET socket = INVALID_SOCKET;
  int socketError = 0;  // behind the last send or receive failure

  // Every context is initialised here, so the destructor may free all of them even when Configure
  // stopped half-way.
  Impl() {
    mbedtls_entropy_init(&entropy);
    mbedtls_ctr_drbg_init(&drbg);
    mbedtls_x509_crt_init(&roots);
    mbedtls_ssl_config_init(&config);
    mbedtls_ssl_init(&ssl);
  }
  ~Impl() {
    mbedtls_ssl_free(&ssl);
    mbedtls_ssl_config_free(&config);
    mbedtls_x509_crt_free(&roots);
    mbedtls_ctr_drbg_free(&drbg);
    mbedtls_entropy_free(&entropy);
  }

  // The socket calls of the engine, with its would-block rule.
  static int Send(void* context, const unsigned char* data, size_t length) {
    Impl* self = static_cast<Impl*>(context);
    // The length is narrowed to int for send. Only a would-block maps to the library's WANT code,
    // which sends the handshake or write back to the engine to wait; any other error is kept in
    // socketError for GetSocketError.
    const int n = send(self->socket, reinterpret_cast<const char*>(data), static_cast<int>(length), 0);
    if (n != SOCKET_ERROR) return n;
    const int error = TvkLastSocketError();
    if (error == WSAEWOULDBLOCK) return MBEDTLS_ERR_SSL_WANT_WRITE;
    self->socketError = error;
    return MBEDTLS_ERR_NET_SEND_FAILED;
  }
  static int Receive(void* context, unsigned char* data, size_t length) {
    Impl* self = static_cast<Impl*>(context);
    // The same rule as Send, for receiving; a count from recv, zero included, goes to the library
    // unchanged.
    const int n = recv(self->socket, reinterpret_cast<char*>(data), static_cast<int>(length), 0);
    if (n != SOCKET_ERROR) return n;
    const int error = TvkLastSocketError();
    if (error == WSAEWOULDBLOCK) return MBEDTLS_ERR_SSL_WANT_READ;
    self->socketError = error;
    return MBEDTLS_ERR_NET_RECV_FAILED;
  }

  // The library checks DNS names only: for an IP literal the leaf
  // certificate must hold the address among its IP-address subjectAltNames.
  static int VerifyAddress(void* context, mbedtls_x509_crt* certificate, int depth,
                           uint32_t* flags) {
    const Impl* self = static_cast<const Impl*>(context);
    // Only the leaf (depth 0) is checked, and only when the host was an IP literal; returning 0
    // lets the chain check go on, so a refusal is carried by the flags alone.
    if (depth != 0 || self->addressLength == 0) return 0;
    // The loop stops at an entry with no data, as the head is when the certificate has no
    // subjectAltNames.
    for (const mbedtls_x509_sequence* name = &certificate->subject_alt_names;
         name != nullptr && name->buf.p != nullptr; name = name->next) {
      if (name->buf.tag == kIpAddressTag && name->buf.len == self->addressLength &&
          std::memcmp(name->buf.p, self->address, self->addressLength) == 0) {
        return 0;
      }
    }
    *flags |= MBEDTLS_X509_BADCERT_CN_MISMATCH;
    // The mismatch flag raised above makes the required verification fail the handshake; Handshake
    // reports it as kWrongName unless the chain is also untrusted.
    return 0;
  }
  // GeneralName iPAddress: context-specific, primitive, [7].
  static constexpr unsigned char kIpAddressTag = MBEDTLS_ASN1_CONTEXT_SPECIFIC | 7;

  // Returns 1 when the parse gave 0 (all taken) or a positive count of skipped certificates, and 0
  // on a parse error.
  static int AddRoot(void* context, const unsigned char* data, size_t length) {
    // A bundle may hold certificates this library cannot parse; it keeps the
    // others (a positive result counts the ones skipped).
    return mbedtls_x509_crt_parse(static_cast<mbedtls_x509_crt*>(context), data, length) >= 0;
  }
};

namespace {

// All three fields are written; snprintf cuts text to kTextSize - 1 characters, so a long library
// message loses its end.
void SetFailure(CTlsTransport::Failure* pFailure, CTlsTransport::FailureKind kind, int error,
                const char* what) {
  pFailure->kind = kind;
  pFailure->libraryError = error;
  // The library's own wording helps with a refused handshake; a certificate
  // refusal says enough by its kind.
  if (error != 0 && (kind == CTlsTransport::kHandshake || kind == CTlsTransport::kSetup ||
                     kind == CTlsTransport::kSession)) {
    char detail[64];
    // detail holds at most 63 characters of the library's message.
    mbedtls_strerror(error, detail, sizeof detail);
    std::snprintf(pFailure->text, sizeof pFailure->text, "%s: %s", what, detail);
  } else {
    std::snprintf(pFailure->text, sizeof pFailure->text, "%s", what);
  }
}

}  // namespace

// m_pImpl stays null until Configure, so before it every other call returns false, kFailed or 0,
// or does nothing.
CTlsTransport::CTlsTransport() : m_pImpl(nullptr), m_failure{kNone, 0, ""} {}

CTlsTransport::~CTlsTransport() {
  delete m_pImpl;
}

bool CTlsTransport::IsAvailable() {
  return true;
}

bool CTlsTransport::Configure(CertPolicy policy, const char* caFile, const char* hostName) {
  // Configuring again discards the earlier state, any active session included, and starts from
  // fresh contexts.
  delete m_pImpl;
  m_pImpl = new (std::nothrow) Impl();
  // An allocation failure returns false without touching m_failure, so GetFailure still shows
  // whatever it held before.
  if (m_pImpl == nullptr) return false;
  Impl& d = *m_pImpl;
  d.policy = policy;
  std::snprintf(d.hostName, sizeof d.hostName, "%s", hostName != nullptr ? hostName : "");
  in_addr address4;
  in6_addr address6;
  if (inet_pton(AF_INET, d.hostName, &address4) == 1) {
    std::memcpy(d.address, &address4, sizeof address4);
    d.addressLength = sizeof address4;
  } else if (inet_pton(AF_INET6, d.hostName, &address6) == 1) {
    std::memcpy(d.address, &address6, sizeof address6);
    d.addressLength = sizeof address6;
  }
  // Personalisation bytes for the generator's seed; the minus one leaves out the terminating zero.
  static const char kPersonal[] = "tavik rtmps client";
  int rc = mbedtls_ctr_drbg_seed(&d.drbg, mbedtls_entropy_func, &d.entropy,
                                 reinterpret_cast<const unsigned char*>(kPersonal),
                                 sizeof kPersonal - 1);
  if (rc != 0) {
    SetFailure(&m_failure, kSetup, rc, "random generator");
    return false;
  }
  if (policy == kVerifyCaFile) {
    // A null caFile gives -1, which is then recorded as library error 0; a positive result only
    // counts the certificates skipped.
    rc = caFile != nullptr ? mbedtls_x509_crt_parse_file(&d.roots, caFile) : -1;
    // version stays 0 while the chain holds no certificate, so a readable file with nothing usable
    // in it is refused too.
    if (rc < 0 || d.roots.version == 0) {
      SetFailure(&m_failure, kSetup, rc < 0 && rc != -1 ? rc : 0, "CA file unreadable");
      return false;
    }
  } else if (policy == kVerifySystem) {
    // A zero result from the root enumeration and an empty chain are both refused.
    if (TvkForEachSystemRoot(Impl::AddRoot, &d.roots) == 0 || d.roots.version == 0) {
      SetFailure(&m_failure, kSetup, 0, "no system root certificates");
      return false;
    }
  }
  rc = mbedtls_ssl_config_defaults(&d.config, MBEDTLS_SSL_IS_CLIENT, MBEDTLS_SSL_TRANSPORT_STREAM,
                                   MBEDTLS_SSL_PRESET_DEFAULT);
  if (rc != 0) {
    SetFailure(&m_failure, kSetup, rc, "TLS configuration");
    return false;
  }
  // Major 3, minor 3 is TLS 1.2, so older protocol versions are refused.
  mbedtls_ssl_conf_min_version(&d.config, MBEDTLS_SSL_MAJOR_VERSION_3, MBEDTLS_SSL_MINOR_VERSION_3);
  mbedtls_ssl_conf_rng(&d.config, mbedtls_ctr_drbg_random, &d.drbg);
  // kNoVerify skips the chain and name checks; roots stay empty, since neither branch above loads
  // them for this policy.
  if (policy == kNoVerify) {
    mbedtls_ssl_conf_authmode(&d.config, MBEDTLS_SSL_VERIFY_NONE);
  } else {
    mbedtls_ssl_conf_authmode(&d.config, MBEDTLS_SSL_VERIFY_REQUIRED);
    mbedtls_ssl_conf_ca_chain(&d.config, &d.roots, nullptr);
    // VerifyAddress is registered only for an IP literal; for a DNS name the library's own name
    // check, armed by mbedtls_ssl_set_hostname in Begin, does the work.
    if (d.addressLength != 0) mbedtls_ssl_conf_verify(&d.config, Impl::VerifyAddress, &d);
  }
  d.bConfigured = true;
  return true;
}

void CTlsTransport::SetHostName(const char* hostName) {
  // Only the stored text changes: address and addressLength keep what Configure derived, and Begin
  // chooses between server name and address check from them.
  if (m_pImpl == nullptr) return;
  std::snprintf(m_pImpl->hostName, sizeof m_pImpl->hostName, "%s",
                hostName != nullptr ? hostName : "");
}

bool CTlsTransport::Begin(SOCKET socket) {
  // End first frees any earlier session, so ssl is freshly initialised before setup.
  End();
  if (m_pImpl == nullptr || !m_pImpl->bConfigured) return false;
  Impl& d = *m_pImpl;
  mbedtls_ssl_init(&d.ssl);
  int rc = mbedtls_ssl_setup(&d.ssl, &d.config);
  // A name goes out as server name indication and is what the certificate
  // must carry; an address goes out as no name (VerifyAddress checks it).
  if (rc == 0 && d.addressLength == 0) rc = mbedtls_ssl_set_hostname(&d.ssl, d.hostName);
  if (rc != 0) {
    SetFailure(&m_failure, kSetup, rc, "TLS session setup");
    // After a failed setup bActive stays false, so End will not free ssl again, and the next Begin
    // starts clean.
    mbedtls_ssl_free(&d.ssl);
    return false;
  }
  d.socket = socket;
  d.socketError = 0;
  // The callbacks get this Impl as their context; no receive-with-timeout callback is given, so
  // reads never wait inside the library.
  mbedtls_ssl_set_bio(&d.ssl, &d, Impl::Send, Impl::Receive, nullptr);
  d.bActive = true;
  // A new connection starts with no failure recorded.
  m_failure = Failure{kNone, 0, ""};
  return true;
}

void CTlsTransport::End() {
  if (m_pImpl == nullptr || !m_pImpl->bActive) return;
  mbedtls_ssl_free(&m_pImpl->ssl);
  // Reinitialising after the free keeps ssl valid for the destructor's free and for the next
  // Begin.
  mbedtls_ssl_init(&m_pImpl->ssl);
  m_pImpl->bActive = false;
  m_pImpl->socket = INVALID_SOCKET;
}

bool CTlsTransport::IsActive() const {
  return m_pImpl != nullptr && m_pImpl->bActive;
}

int CTlsTransport::Handshake() {
  if (!IsActive()) return kFailed;
  Impl& d = *m_pImpl;
  // Each call takes the handshake as far as the socket allows; the engine calls again once the
  // readiness it was told to wait for arrives.
  const int rc = mbedtls_ssl_handshake(&d.ssl);
  if (rc == 0) return 0;
  if (rc == MBEDTLS_ERR_SSL_WANT_READ) return kWantRead;
  if (rc == MBEDTLS_ERR_SSL_WANT_WRITE) return kWantWrite;
  // The flags can hold several reasons: an untrusted chain wins over a name mismatch, which wins
  // over dates, so a self-signed certificate for another name reports kUntrusted.
  if (rc == MBEDTLS_ERR_X509_CERT_VERIFY_FAILED) {
    const uint32_t flags = mbedtls_ssl_get_verify_result(&d.ssl);
    if ((flags & MBEDTLS_X509_BADCERT_NOT_TRUSTED) != 0) {
      SetFailure(&m_failure, kUntrusted, rc, "certificate chain not trusted");
    } else if ((flags & MBEDTLS_X509_BADCERT_CN_MISMATCH) != 0) {
      SetFailure(&m_failure, kWrongName, rc, "certificate is for another host name");
    } else if ((flags & (MBEDTLS_X509_BADCERT_EXPIRED | MBEDTLS_X509_BADCERT_FUTURE)) != 0) {
      SetFailure(&m_failure, kUntrusted, rc, "certificate expired or not yet valid");
    } else {
      SetFailure(&m_failure, kUntrusted, rc, "certificate refused");
    }
  } else {
    SetFailure(&m_failure, kHandshake, rc, "TLS handshake failed");
  }
  return kFailed;
}

int CTlsTransport::Read(char* buffer, int size) {
  if (!IsActive() || size <= 0) return kFailed;
  const int rc =
      mbedtls_ssl_read(&m_pImpl->ssl, reinterpret_cast<unsigned char*>(buffer), static_cast<size_t>(size));
  if (rc > 0) return rc;
  // A WANT_WRITE during a read is also reported as kWantRead, the only waiting result Read
  // promises.
  if (rc == MBEDTLS_ERR_SSL_WANT_READ || rc == MBEDTLS_ERR_SSL_WANT_WRITE) return kWantRead;
  // Both a zero return and the peer's close notification end the stream as kClosed.
  if (rc == 0 || rc == MBEDTLS_ERR_SSL_PEER_CLOSE_NOTIFY) return kClosed;
  SetFailure(&m_failure, kSession, rc, "TLS session failed");
  return kFailed;
}

int CTlsTransport::Write(const char* data, int length) {
  if (!IsActive() || length <= 0) return kFailed;
  // At most one record per call: for a length of 40000 only 16384 bytes are offered, and the
  // result tells the caller how many were taken.
  const size_t n = static_cast<size_t>(length < kMaxRecordPlaintext ? length : static_cast<int>(kMaxRecordPlaintext));
  const int rc = mbedtls_ssl_write(&m_pImpl->ssl, reinterpret_cast<const unsigned char*>(data), n);
  // After kWantWrite the caller must offer the same pointer and length again, so the library can
  // finish the record it started.
  if (rc > 0) return rc;
  if (rc == MBEDTLS_ERR_SSL_WANT_WRITE) return kWantWrite;
  if (rc == MBEDTLS_ERR_SSL_WANT_READ) return kWantRead;
  SetFailure(&m_failure, kSession, rc, "TLS session failed");
  return kFailed;
}

bool CTlsTransport::HasBufferedInput() const {
  // True when a decrypted record is larger than what the last Read took: a 16384-byte record read
  // into a 4096-byte buffer leaves 12288 bytes that no socket event will announce.
  return IsActive() && mbedtls_ssl_get_bytes_avail(&m_pImpl->ssl) > 0;
}

int CTlsTransport::GetSocketError() const {
  return m_pImpl != nullptr ? m_pImpl->socketError : 0;
}
