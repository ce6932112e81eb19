// OpenSSL 3 behind the transport. The context (versions, suites, trust
// anchors) lives as long as the client; each connection gets a fresh session
// on it. The session reaches the socket through a BIO of our own that makes
// the engine's send and receive calls, so records go out straight from the
// library's one encryption buffer and "would block" reaches the engine as it
// is, with the socket error kept for the engine to report.
#include "tls/TlsTransport.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <openssl/x509_vfy.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "platform/CpuFeatures.h"
#include "platform/SystemRoots.h"

namespace {

// TLS 1.3's suites are all AEAD with forward secrecy; TLS 1.2 is held to the
// same: ECDHE key exchange and AEAD ciphers only. AES-GCM leads where the
// processor has AES instructions, ChaCha20-Poly1305 where it has not; the
// server picks from the client's order unless it has its own.
const char kSuites13Aes[] = "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256";
const char kSuites13ChaCha[] =
    "TLS_CHACHA20_POLY1305_SHA256:TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384";
const char kSuites12Aes[] =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";
const char kSuites12ChaCha[] =
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305:"
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384";
// Level 2: RSA and DH keys of 2048 bits and more, 224-bit curves and more, no
// SHA-1 signatures.
const int kSecurityLevel = 2;
// Stands in when the library left no code behind a failure.
const int kNoLibraryCode = -1;
// Records of a Write gathered for one send, and room for them with the
// largest expansion a record may have (TLS 1.2 allows 2048 bytes).
const int kGatherRecords = 4;
const size_t kGatherSize = kGatherRecords * (CTlsTransport::kMaxRecordPlaintext + 2048);

}  // namespace

struct CTlsTransport::Impl {
  SSL_CTX* context = nullptr;
  SSL* session = nullptr;
  BIO_METHOD* socketMethod = nullptr;
  CertPolicy policy = kVerifySystem;
  char hostName[256] = {};
  bool bAddress = false;  // the host is an IP literal
  bool bActive = false;
  SOCKET socket = INVALID_SOCKET;
  int socketError = 0;  // behind the last send or receive failure

  // The records of one Write leave in one send: the library hands the BIO
  // one record at a time from its encryption buffer, and a send per record
  // costs a system call and a TCP segment each.
  char* pGather = nullptr;  // kGatherSize bytes, or null (records then go one by one)
  size_t nGathered = 0;     // bytes of whole records waiting in it
  size_t nGatherSent = 0;   // of those, bytes the socket took already
  bool bGathering = false;  // inside Write: records go to the buffer
  int nDeferred = 0;        // plaintext of a Write whose records are not all sent

  ~Impl() {
    if (session != nullptr) SSL_free(session);
    if (context != nullptr) SSL_CTX_free(context);
    if (socketMethod != nullptr) BIO_meth_free(socketMethod);
    delete[] pGather;
  }

  // One send with the engine's would-block rule: bytes sent, 0 when the
  // socket would block, -1 on a socket error (kept in socketError).
  int SendSome(const char* data, size_t length) {
    const int n = send(socket, data, static_cast<int>(length), 0);
    if (n != SOCKET_ERROR) return n;
    const int error = TvkLastSocketError();
    if (error != WSAEWOULDBLOCK) {
      socketError = error;
      return -1;
    }
    return 0;
  }
  // Sends what is gathered: 1 when all of it went, 0 when the socket would
  // block first, -1 on a socket error.
  int Flush() {
    while (nGatherSent < nGathered) {
      const int n = SendSome(pGather + nGatherSent, nGathered - nGatherSent);
      if (n <= 0) return n;
      nGatherSent += static_cast<size_t>(n);
    }
    nGathered = 0;
    nGatherSent = 0;
    return 1;
  }
  void ResetGather() {
    nGathered = 0;
    nGatherSent = 0;
    bGathering = false;
    nDeferred = 0;
  }

  static int BioWrite(BIO* bio, const char* data, int length) {
    Impl* self = static_cast<Impl*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    const size_t size = static_cast<size_t>(length);
    const bool fits =
        self->bGathering && self->pGather != nullptr && size <= kGatherSize - self->nGathered;
    if (!fits) {
      // Whatever waits goes first: the stream keeps its order.
      const int flushed = self->Flush();
      if (flushed <= 0) {
        if (flushed == 0) BIO_set_retry_write(bio);
        return -1;
      }
    }
    if (self->bGathering && self->pGather != nullptr && size <= kGatherSize - self->nGathered) {
      std::memcpy(self->pGather + self->nGathered, data, size);
      self->nGathered += size;
      return length;
    }
    // Outside Write (handshake, alerts, a reply a read brings), or a record
    // larger than the buffer: straight to the socket.
    const int n = self->SendSome(data, size);
    if (n > 0) return n;
    if (n == 0) BIO_set_retry_write(bio);
    return -1;
  }
  static int BioRead(BIO* bio, char* data, int length) {
    Impl* self = static_cast<Impl*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    const int n = recv(self->socket, data, length, 0);
    if (n != SOCKET_ERROR) return n;  // 0: the end of the TCP stream
    const int error = TvkLastSocketError();
    if (error == WSAEWOULDBLOCK) {
      BIO_set_retry_read(bio);
    } else {
      self->socketError = error;
    }
    return -1;
  }
  static long BioControl(BIO* bio, int command, long, void*) {
    if (command != BIO_CTRL_FLUSH) return 0;
    Impl* self = static_cast<Impl*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    const int flushed = self->Flush();
    if (flushed == 0) BIO_set_retry_write(bio);
    return flushed;
  }
  static int BioCreate(BIO* bio) {
    BIO_set_init(bio, 1);
    return 1;
  }

  // A PEM bundle (Linux) or one DER certificate (the Windows store).
  static int AddRoots(void* context, const unsigned char* data, size_t length) {
    X509_STORE* store = static_cast<X509_STORE*>(context);
    int taken = 0;
    if (length > 0 && data[0] == 0x30) {
      const unsigned char* p = data;
      X509* certificate = d2i_X509(nullptr, &p, static_cast<long>(length));
      if (certificate != nullptr) {
        taken = X509_STORE_add_cert(store, certificate);
        X509_free(certificate);
      }
    } else if (length > 0) {
      BIO* in = BIO_new_mem_buf(data, static_cast<int>(length));
      X509* certificate = nullptr;
      // A bundle may hold certificates the library cannot take; it keeps the
      // others.
      while (in != nullptr && (certificate = PEM_read_bio_X509(in, nullptr, nullptr, nullptr)) != nullptr) {
        taken += X509_STORE_add_cert(store, certificate);
        X509_free(certificate);
      }
      BIO_free(in);
    }
    ERR_clear_error();  // the end of the bundle reads as an error
    return taken > 0;
  }

  bool ConfigureContext(CertPolicy policyWanted, const char* caFile, Failure* pFailure);
  int Fail(int result, Failure* pFailure, FailureKind kind, const char* what);
  int FailSocket(Failure* pFailure) {
    return Fail(SSL_ERROR_SYSCALL, pFailure, kSession, "TLS session failed");
  }
};

namespace {

// The earliest code the library queued for this failure, negated (the
// packed library and reason, as `openssl errstr` reads it in hex), and its
// reason's words; the queue is left empty.
int TakeLibraryError(char* detail, size_t detailSize) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (detail != nullptr) {
    const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
    std::snprintf(detail, detailSize, "%s", reason != nullptr ? reason : "");
  }
  return code != 0 ? -static_cast<int>(code & 0x7fffffffUL) : kNoLibraryCode;
}

void SetFailure(CTlsTransport::Failure* pFailure, CTlsTransport::FailureKind kind, int error,
                const char* what, const char* detail) {
  pFailure->kind = kind;
  pFailure->libraryError = error;
  // The library's own wording helps with a refused handshake or session; a
  // certificate refusal says enough by its kind.
  if (detail != nullptr && detail[0] != '\0') {
    std::snprintf(pFailure->text, sizeof pFailure->text, "%s: %s", what, detail);
  } else {
    std::snprintf(pFailure->text, sizeof pFailure->text, "%s", what);
  }
}

// What the chain check found, in the transport's terms.
void SetVerifyFailure(CTlsTransport::Failure* pFailure, long verifyResult, int error) {
  switch (verifyResult) {
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      SetFailure(pFailure, CTlsTransport::kWrongName, error, "certificate is for another host name",
                 nullptr);
      return;
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
      SetFailure(pFailure, CTlsTransport::kUntrusted, error, "certificate expired or not yet valid",
                 nullptr);
      return;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
      SetFailure(pFailure, CTlsTransport::kUntrusted, error, "certificate chain not trusted",
                 nullptr);
      return;
    default:
      SetFailure(pFailure, CTlsTransport::kUntrusted, error, "certificate refused", nullptr);
  }
}

}  // namespace

int CTlsTransport::Impl::Fail(int result, Failure* pFailure, FailureKind kind, const char* what) {
  char detail[64];
  const int error = TakeLibraryError(detail, sizeof detail);
  if (result == SSL_ERROR_SYSCALL && socketError == 0 && detail[0] == '\0') {
    std::snprintf(detail, sizeof detail, "the connection ended");
  }
  SetFailure(pFailure, kind, error, what, detail);
  return kFailed;
}

bool CTlsTransport::Impl::ConfigureContext(CertPolicy policyWanted, const char* caFile,
                                           Failure* pFailure) {
  policy = policyWanted;
  context = SSL_CTX_new(TLS_client_method());
  socketMethod = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "tavik socket");
  if (context == nullptr || socketMethod == nullptr ||
      BIO_meth_set_write(socketMethod, BioWrite) != 1 ||
      BIO_meth_set_read(socketMethod, BioRead) != 1 ||
      BIO_meth_set_ctrl(socketMethod, BioControl) != 1 ||
      BIO_meth_set_create(socketMethod, BioCreate) != 1) {
    SetFailure(pFailure, kSetup, TakeLibraryError(nullptr, 0), "TLS configuration", nullptr);
    return false;
  }
  const bool aes = TvkCpuHasAesGcm();
  SSL_CTX_set_security_level(context, kSecurityLevel);
  if (SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_ciphersuites(context, aes ? kSuites13Aes : kSuites13ChaCha) != 1 ||
      SSL_CTX_set_cipher_list(context, aes ? kSuites12Aes : kSuites12ChaCha) != 1) {
    SetFailure(pFailure, kSetup, TakeLibraryError(nullptr, 0), "TLS configuration", nullptr);
    return false;
  }
  // The end of the TCP stream without a close notification ends the session
  // as the notification does (RTMP frames its own messages). No session is
  // kept for resumption.
  SSL_CTX_set_options(context, SSL_OP_IGNORE_UNEXPECTED_EOF | SSL_OP_NO_RENEGOTIATION |
                                   SSL_OP_NO_COMPRESSION);
  SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_OFF);
  SSL_CTX_set_mode(context, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  if (policy == kVerifyCaFile) {
    if (caFile == nullptr || SSL_CTX_load_verify_file(context, caFile) != 1) {
      SetFailure(pFailure, kSetup, caFile != nullptr ? TakeLibraryError(nullptr, 0) : 0,
                 "CA file unreadable", nullptr);
      return false;
    }
  } else if (policy == kVerifySystem) {
    if (TvkForEachSystemRoot(Impl::AddRoots, SSL_CTX_get_cert_store(context)) == 0) {
      SetFailure(pFailure, kSetup, 0, "no system root certificates", nullptr);
      return false;
    }
  }
  SSL_CTX_set_verify(context, policy == kNoVerify ? SSL_VERIFY_NONE : SSL_VERIFY_PEER, nullptr);
  return true;
}

CTlsTransport::CTlsTransport() : m_pImpl(nullptr), m_failure{kNone, 0, ""} {}

CTlsTransport::~CTlsTransport() {
  delete m_pImpl;
}

bool CTlsTransport::IsAvailable() {
  return true;
}

bool CTlsTransport::Configure(CertPolicy policy, const char* caFile, const char* hostName) {
  delete m_pImpl;
  m_pImpl = new (std::nothrow) Impl();
  if (m_pImpl == nullptr) return false;
  ERR_clear_error();
  if (!m_pImpl->ConfigureContext(policy, caFile, &m_failure)) {
    delete m_pImpl;
    m_pImpl = nullptr;
    return false;
  }
  SetHostName(hostName);
  return true;
}

void CTlsTransport::SetHostName(const char* hostName) {
  if (m_pImpl == nullptr) return;
  Impl& d = *m_pImpl;
  std::snprintf(d.hostName, sizeof d.hostName, "%s", hostName != nullptr ? hostName : "");
  in_addr address4;
  in6_addr address6;
  d.bAddress = inet_pton(AF_INET, d.hostName, &address4) == 1 ||
               inet_pton(AF_INET6, d.hostName, &address6) == 1;
}

bool CTlsTransport::Begin(SOCKET socket) {
  End();
  if (m_pImpl == nullptr) return false;
  Impl& d = *m_pImpl;
  ERR_clear_error();
  d.session = SSL_new(d.context);
  BIO* bio = d.session != nullptr ? BIO_new(d.socketMethod) : nullptr;
  bool ok = bio != nullptr;
  if (ok) {
    BIO_set_data(bio, &d);
    SSL_set_bio(d.session, bio, bio);
    SSL_set_connect_state(d.session);
    // A name goes out as server name indication and is what the certificate
    // must carry; an address goes out as no name and must be among the
    // certificate's IP-address names.
    if (d.bAddress) {
      ok = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(d.session), d.hostName) == 1;
    } else {
      ok = SSL_set_tlsext_host_name(d.session, d.hostName) == 1 &&
           SSL_set1_host(d.session, d.hostName) == 1;
      SSL_set_hostflags(d.session, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    }
  }
  if (!ok) {
    SetFailure(&m_failure, kSetup, TakeLibraryError(nullptr, 0), "TLS session setup", nullptr);
    if (d.session != nullptr) {
      SSL_free(d.session);
      d.session = nullptr;
    }
    return false;
  }
  if (d.pGather == nullptr) {
    d.pGather = new (std::nothrow) char[kGatherSize];  // none: a send per record
  }
  d.ResetGather();
  d.socket = socket;
  d.socketError = 0;
  d.bActive = true;
  m_failure = Failure{kNone, 0, ""};
  return true;
}

void CTlsTransport::End() {
  if (m_pImpl == nullptr || !m_pImpl->bActive) return;
  SSL_free(m_pImpl->session);
  m_pImpl->session = nullptr;
  m_pImpl->ResetGather();
  m_pImpl->bActive = false;
  m_pImpl->socket = INVALID_SOCKET;
}

bool CTlsTransport::IsActive() const {
  return m_pImpl != nullptr && m_pImpl->bActive;
}

int CTlsTransport::Handshake() {
  if (!IsActive()) return kFailed;
  Impl& d = *m_pImpl;
  ERR_clear_error();
  const int rc = SSL_do_handshake(d.session);
  if (rc == 1) return 0;
  const int result = SSL_get_error(d.session, rc);
  if (result == SSL_ERROR_WANT_READ) return kWantRead;
  if (result == SSL_ERROR_WANT_WRITE) return kWantWrite;
  const long verifyResult = SSL_get_verify_result(d.session);
  if (d.policy != kNoVerify && verifyResult != X509_V_OK) {
    SetVerifyFailure(&m_failure, verifyResult, TakeLibraryError(nullptr, 0));
    return kFailed;
  }
  return d.Fail(result, &m_failure, kHandshake, "TLS handshake failed");
}

int CTlsTransport::Read(char* buffer, int size) {
  if (!IsActive() || size <= 0) return kFailed;
  Impl& d = *m_pImpl;
  ERR_clear_error();
  size_t count = 0;
  const int rc = SSL_read_ex(d.session, buffer, static_cast<size_t>(size), &count);
  if (rc == 1) return static_cast<int>(count);
  const int result = SSL_get_error(d.session, rc);
  if (result == SSL_ERROR_WANT_READ || result == SSL_ERROR_WANT_WRITE) return kWantRead;
  if (result == SSL_ERROR_ZERO_RETURN) return kClosed;
  return d.Fail(result, &m_failure, kSession, "TLS session failed");
}

int CTlsTransport::Write(const char* data, int length, bool bMoreFollows) {
  if (!IsActive() || length <= 0) return kFailed;
  Impl& d = *m_pImpl;
  ERR_clear_error();
  if (d.nDeferred > 0) {
    // The last Write's plaintext is encrypted; taken once its records are sent.
    const int flushed = d.Flush();
    if (flushed == 0) return kWantWrite;
    if (flushed < 0) return d.FailSocket(&m_failure);
    const int taken = d.nDeferred;
    d.nDeferred = 0;
    return taken;
  }
  // Whole records only, when there is more than one: the rest waits to
  // fill a record with what follows.
  const int most = kMaxWritePlaintext;
  size_t n = static_cast<size_t>(length < most ? length : most);
  if (n > kMaxRecordPlaintext) n -= n % kMaxRecordPlaintext;
  size_t written = 0;
  d.bGathering = true;
  const int rc = SSL_write_ex(d.session, data, n, &written);
  d.bGathering = false;
  if (rc == 1) {
    // The next Write's records may join these in one send.
    if (bMoreFollows) return static_cast<int>(written);
    const int flushed = d.Flush();
    if (flushed > 0) return static_cast<int>(written);
    if (flushed < 0) return d.FailSocket(&m_failure);
    d.nDeferred = static_cast<int>(written);
    return kWantWrite;
  }
  const int result = SSL_get_error(d.session, rc);
  if (result == SSL_ERROR_WANT_WRITE) return kWantWrite;
  if (result == SSL_ERROR_WANT_READ) return kWantRead;
  return d.Fail(result, &m_failure, kSession, "TLS session failed");
}

bool CTlsTransport::HasBufferedInput() const {
  return IsActive() && SSL_pending(m_pImpl->session) > 0;
}

int CTlsTransport::GetSocketError() const {
  return m_pImpl != nullptr ? m_pImpl->socketError : 0;
}
