#include "support/TlsScriptServer.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#if TVK_TESTS_WITH_TLS
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#endif

namespace tvktest {

std::string TlsScriptServer::Url(const std::string& path) const {
  // An IPv6 literal needs brackets in the URL so that its colons are not read as the port
  // separator.
  return std::string(ipv6_ ? "rtmps://[::1]:" : "rtmps://127.0.0.1:") + std::to_string(port_) +
         "/" + path;
}

#if !TVK_TESTS_WITH_TLS

struct TlsScriptServer::Impl {};
bool TlsScriptServer::IsAvailable() {
  return false;
}
TlsScriptServer::TlsScriptServer() : impl_(nullptr) {}
TlsScriptServer::~TlsScriptServer() = default;
bool TlsScriptServer::Start(Mode, int, const char*, const char*, bool) {
  return false;
}
void TlsScriptServer::Stop() {}
void TlsScriptServer::Break(BreakKind) {}
int TlsScriptServer::Connections() const {
  return 0;
}
int TlsScriptServer::Handshakes() const {
  return 0;
}
int TlsScriptServer::Breaks() const {
  return 0;
}
std::string TlsScriptServer::ServerName(int) const {
  return "";
}
DWORD WINAPI TlsScriptServer::ThreadMain(LPVOID) {
  return 0;
}

#else

namespace {

// Every wait is bounded by this, so Stop and a pending break are noticed within about one turn.
const int kTurnMs = 20;  // how often the thread looks at the stop flag and actions
// How long a broken session's TCP connection stays open before the server
// closes it as well.
const DWORD kBrokenHoldMs = 300;

// Waits until s is readable (or writable), at most kTurnMs.
bool WaitSocket(SOCKET s, bool write) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(s, &set);
  timeval tv = {0, kTurnMs * 1000};
  // True only when the socket is ready. A timeout and an error both return false, and callers just
  // loop again.
  return select(static_cast<int>(s) + 1, write ? nullptr : &set, write ? &set : nullptr, nullptr,
                &tv) > 0;
}

void SetNonBlocking(SOCKET s) {
  u_long on = 1;
  // With FIONBIO set, send and recv return WSAEWOULDBLOCK instead of blocking, which every loop
  // here depends on.
  ioctlsocket(s, FIONBIO, &on);
}

// The session's way to the socket: the platform's send and receive with
// their would-block rule, and bytes put in front of what the client sent (a
// record the server is made to read).
struct SocketLink {
  SOCKET socket = INVALID_SOCKET;
  std::string injected;

  static int Write(BIO* bio, const char* data, int length) {
    SocketLink* link = static_cast<SocketLink*>(BIO_get_data(bio));
    // Only a would-block sets the retry flag, which OpenSSL reports as WANT_WRITE. Any other
    // failure, with the flags clear, is fatal to the session.
    BIO_clear_retry_flags(bio);
    const int n = send(link->socket, data, length, 0);
    if (n < 0 && WSAGetLastError() == WSAEWOULDBLOCK) BIO_set_retry_write(bio);
    return n;
  }
  static int Read(BIO* bio, char* data, int length) {
    SocketLink* link = static_cast<SocketLink*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    // Injected bytes are served before any socket byte, over several reads if need be.
    if (!link->injected.empty()) {
      const int n = std::min(length, static_cast<int>(link->injected.size()));
      std::memcpy(data, link->injected.data(), static_cast<size_t>(n));
      link->injected.erase(0, static_cast<size_t>(n));
      return n;
    }
    const int n = recv(link->socket, data, length, 0);
    // recv returning 0 sets no retry flag, so OpenSSL sees end of file.
    if (n < 0 && WSAGetLastError() == WSAEWOULDBLOCK) BIO_set_retry_read(bio);
    return n;
  }
  // Only flush succeeds, since writes go straight to send and nothing is buffered here.
  static long Control(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }
  static int Create(BIO* bio) {
    // Marks the BIO ready. Serve attaches the SocketLink afterwards with BIO_set_data.
    BIO_set_init(bio, 1);
    return 1;
  }
};

// Application data whose authentication cannot hold: header, then 40 bytes
// that no key of the session produced.
std::string CorruptRecord() {
  std::string record(5 + 40, static_cast<char>(0xA5));
  record[0] = 0x17;
  record[1] = 0x03;
  record[2] = 0x03;
  record[3] = 0x00;
  // Bytes 3 and 4 give the body length, 40, which matches the 40 filler bytes after the 5-byte
  // header.
  record[4] = 40;
  return record;
}

}  // namespace

struct TlsScriptServer::Impl {
  Mode mode = kRelay;
  int backendPort = 0;
  SOCKET listener = INVALID_SOCKET;
  HANDLE thread = nullptr;
  bool wsaStarted = false;
  // Read and set without the mutex: Stop sets it and the worker polls it.
  std::atomic<bool> stop{false};

  SSL_CTX* context = nullptr;
  BIO_METHOD* linkMethod = nullptr;

  mutable std::mutex lock;  // guards what follows
  int connections = 0;
  int handshakes = 0;
  int breaks = 0;
  bool breakPending = false;
  BreakKind breakKind = kCloseNotify;
  // One entry per accepted connection, added in Run, so ServerName(i) is the i-th connection's
  // name.
  std::vector<std::string> serverNames;

  ~Impl() {
    if (context != nullptr) SSL_CTX_free(context);
    if (linkMethod != nullptr) BIO_meth_free(linkMethod);
  }

  bool Stopping() const { return stop.load(); }

  bool Configure(const char* certificatePem, const char* keyPem) {
    // Freeing any earlier context lets Start be called again. The BIO method below is created once
    // and reused.
    if (context != nullptr) SSL_CTX_free(context);
    context = SSL_CTX_new(TLS_server_method());
    if (linkMethod == nullptr) {
      linkMethod = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "test socket");
      if (linkMethod == nullptr) return false;
      BIO_meth_set_write(linkMethod, SocketLink::Write);
      BIO_meth_set_read(linkMethod, SocketLink::Read);
      BIO_meth_set_ctrl(linkMethod, SocketLink::Control);
      BIO_meth_set_create(linkMethod, SocketLink::Create);
    }
    // A length of -1 makes OpenSSL measure the PEM text up to its terminating NUL.
    BIO* certificateText = BIO_new_mem_buf(certificatePem, -1);
    BIO* keyText = BIO_new_mem_buf(keyPem, -1);
    X509* certificate = PEM_read_bio_X509(certificateText, nullptr, nullptr, nullptr);
    EVP_PKEY* key = PEM_read_bio_PrivateKey(keyText, nullptr, nullptr, nullptr);
    // A failure leaves the new context in place, for the destructor or the next Configure to free.
    const bool ok = context != nullptr && certificate != nullptr && key != nullptr &&
                    SSL_CTX_use_certificate(context, certificate) == 1 &&
                    SSL_CTX_use_PrivateKey(context, key) == 1;
    X509_free(certificate);
    EVP_PKEY_free(key);
    BIO_free(certificateText);
    BIO_free(keyText);
    if (!ok) return false;
    SSL_CTX_set_tlsext_servername_callback(context, &Impl::OnServerName);
    SSL_CTX_set_tlsext_servername_arg(context, this);
    return true;
  }

  // Notes the hello's server name; called for every hello.
  static int OnServerName(SSL* ssl, int*, void* self) {
    Impl* impl = static_cast<Impl*>(self);
    const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
    std::lock_guard<std::mutex> guard(impl->lock);
    // Fills the slot Run added for this connection. A hello without a name leaves it empty, and
    // the handshake goes on either way.
    if (!impl->serverNames.empty() && name != nullptr) impl->serverNames.back() = name;
    return SSL_TLSEXT_ERR_OK;
  }

  // Waits for what the session wants after a failed call; false when the
  // call failed for good.
  bool WaitForSession(SSL* ssl, SOCKET client, int rc) {
    // SSL_get_error has to run right after the failing call to read its result.
    const int result = SSL_get_error(ssl, rc);
    if (result != SSL_ERROR_WANT_READ && result != SSL_ERROR_WANT_WRITE) return false;
    // Waits at most kTurnMs and reports true even when nothing became ready, so callers can
    // recheck Stopping each turn.
    WaitSocket(client, result == SSL_ERROR_WANT_WRITE);
    return true;
  }

  // Reads and drops what the client sends until it closes, the server stops
  // or, with a limit, limitMs have passed.
  void Drain(SOCKET client, DWORD limitMs = INFINITE) {
    char buffer[4096];
    const DWORD start = GetTickCount();
    // The unsigned tick difference stays correct across a GetTickCount wraparound.
    while (!Stopping() && (limitMs == INFINITE || GetTickCount() - start < limitMs)) {
      if (!WaitSocket(client, false)) continue;
      const int n = recv(client, buffer, sizeof buffer, 0);
      if (n == 0 || (n < 0 && WSAGetLastError() != WSAEWOULDBLOCK)) return;
    }
  }

  // Reads the client's hello and answers with a fatal handshake_failure
  // alert; the close follows a little later, after the client has read it.
  void RefuseHello(SOCKET client) {
    char buffer[4096];
    // The first byte received counts as the hello. If the client closes first, no alert is sent.
    while (!Stopping()) {
      if (!WaitSocket(client, false)) continue;
      const int n = recv(client, buffer, sizeof buffer, 0);
      if (n > 0) break;
      if (n == 0 || WSAGetLastError() != WSAEWOULDBLOCK) return;
    }
    const char alert[] = {0x15, 0x03, 0x03, 0x00, 0x02, 0x02, 0x28};
    SendAll(client, alert, sizeof alert);
    Drain(client, kBrokenHoldMs);
  }

  // Writes all of it, waiting while the socket is full; false when it failed.
  bool SendAll(SOCKET s, const char* data, size_t length) {
    while (length > 0 && !Stopping()) {
      const int n = send(s, data, static_cast<int>(length), 0);
      if (n > 0) {
        data += n;
        length -= static_cast<size_t>(n);
      } else if (WSAGetLastError() == WSAEWOULDBLOCK) {
        WaitSocket(s, true);
      } else {
        return false;
      }
    }
    // False also when Stop cut the write short.
    return length == 0;
  }

  bool WriteTls(SSL* ssl, SOCKET client, const char* data, size_t length) {
    while (length > 0 && !Stopping()) {
      size_t n = 0;
      const int rc = SSL_write_ex(ssl, data, length, &n);
      if (rc == 1) {
        data += n;
        length -= n;
      } else if (!WaitForSession(ssl, client, rc)) {
        return false;
      }
    }
    return length == 0;
  }

  void CloseNotify(SSL* ssl, SOCKET client) {
    int rc;
    // SSL_shutdown returns 0 once the server's close_notify is out, so only retries (< 0) loop,
    // and the client's own close_notify is not waited for.
    while ((rc = SSL_shutdown(ssl)) < 0 && !Stopping() && WaitForSession(ssl, client, rc)) {
    }
  }

  // Ends the session the way asked for; the TCP connection stays open.
  void DoBreak(SSL* ssl, SocketLink* link, BreakKind how) {
    {
      // Counted first: the client may see the break before this thread goes on.
      std::lock_guard<std::mutex> guard(lock);
      ++breaks;
    }
    switch (how) {
      case kCloseNotify:
        CloseNotify(ssl, link->socket);
        break;
      case kFatalAlert: {
        // The server reads a record that does not decrypt, as if the client
        // had sent it, and answers with its own fatal alert (bad_record_mac),
        // sealed with the session's keys.
        link->injected = CorruptRecord();
        char buffer[64];
        size_t n = 0;
        // The injected record fails authentication inside this read, and OpenSSL then sends the
        // alert. The result is ignored on purpose.
        SSL_read_ex(ssl, buffer, sizeof buffer, &n);
        link->injected.clear();
        // Clears the queued error so that it cannot be blamed on a later OpenSSL call on this
        // thread.
        ERR_clear_error();
        break;
      }
      case kCorruptRecord: {
        const std::string record = CorruptRecord();
        // Goes straight to the socket, around the session, so the client receives a record that it
        // cannot authenticate.
        SendAll(link->socket, record.data(), record.size());
        break;
      }
    }
  }

  bool TakeBreak(BreakKind* how) {
    std::lock_guard<std::mutex> guard(lock);
    // Clearing the flag under the lock means one Break gives one break. A second Break before this
    // point only replaces the kind.
    if (!breakPending) return false;
    breakPending = false;
    *how = breakKind;
    return true;
  }

  SOCKET ConnectBackend() {
    // The backend is always IPv4 loopback, even when the listener is on ::1. Its connect blocks;
    // only then is the socket made non-blocking.
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return s;
    sockaddr_in address;
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = inet_addr("127.0.0.1");
    address.sin_port = htons(static_cast<unsigned short>(backendPort));
    if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      closesocket(s);
      return INVALID_SOCKET;
    }
    SetNonBlocking(s);
    return s;
  }

  // TLS to the client, plain bytes to the backend, until either end closes,
  // the session is broken or the server stops.
  void Relay(SSL* ssl, SocketLink* link, SOCKET backend) {
    const SOCKET client = link->socket;
    char buffer[16384];
    while (!Stopping()) {
      BreakKind how;
      if (TakeBreak(&how)) {
        DoBreak(ssl, link, how);
        Drain(client, kBrokenHoldMs);
        return;
      }
      fd_set readable;
      FD_ZERO(&readable);
      FD_SET(client, &readable);
      FD_SET(backend, &readable);
      timeval tv = {0, kTurnMs * 1000};
      const int top = static_cast<int>(client > backend ? client : backend);
      // Decrypted bytes held by OpenSSL would not wake select, so they are read without waiting.
      const bool pending = SSL_pending(ssl) > 0;
      // A turn with nothing to read goes around again, to check for a break and for Stop.
      if (!pending && select(top + 1, &readable, nullptr, nullptr, &tv) <= 0) continue;
      if (pending || FD_ISSET(client, &readable)) {
        size_t n = 0;
        const int rc = SSL_read_ex(ssl, buffer, sizeof buffer, &n);
        if (rc == 1) {
          if (!SendAll(backend, buffer, n)) return;
        } else {
          const int result = SSL_get_error(ssl, rc);
          // A WANT_READ or WANT_WRITE just means a partial record, and the next turn continues it.
          if (result != SSL_ERROR_WANT_READ && result != SSL_ERROR_WANT_WRITE) {
            return;  // the client closed or broke the session
          }
        }
      }
      if (FD_ISSET(backend, &readable)) {
        const int n = recv(backend, buffer, sizeof buffer, 0);
        if (n > 0) {
          if (!WriteTls(ssl, client, buffer, static_cast<size_t>(n))) return;
        } else if (n == 0 || WSAGetLastError() != WSAEWOULDBLOCK) {
          // The backend ended the connection: so does the server, as a TLS
          // terminator does.
          CloseNotify(ssl, client);
          return;
        }
      }
    }
  }

  void Serve(SOCKET client) {
    SetNonBlocking(client);
    if (mode == kStallAfterHello) {
      // No TLS at all: the client's hello is read and dropped and never answered.
      Drain(client);
      return;
    }
    if (mode == kRefuseHello) {
      RefuseHello(client);
      return;
    }
    SocketLink link;
    link.socket = client;
    SSL* ssl = SSL_new(context);
    // The BIO points at the stack SocketLink, so the session must be freed before Serve returns.
    // SSL_free below also frees the BIO that SSL_set_bio attached.
    BIO* bio = ssl != nullptr ? BIO_new(linkMethod) : nullptr;
    if (bio != nullptr) {
      BIO_set_data(bio, &link);
      SSL_set_bio(ssl, bio, bio);
      SSL_set_accept_state(ssl);
      int rc;
      // Ends on success, on Stop, or on a fatal handshake error. Only success is counted in
      // handshakes.
      while ((rc = SSL_do_handshake(ssl)) != 1 && !Stopping() && WaitForSession(ssl, client, rc)) {
      }
      if (rc == 1) {
        {
          std::lock_guard<std::mutex> guard(lock);
          ++handshakes;
        }
        if (mode == kStallAfterHandshake) {
          Drain(client);
        } else {
          const SOCKET backend = ConnectBackend();
          if (backend != INVALID_SOCKET) {
            // When the backend refuses the connection, the session just ends after its handshake.
            Relay(ssl, &link, backend);
            closesocket(backend);
          }
        }
      }
    }
    SSL_free(ssl);
    ERR_clear_error();
  }

  void Run() {
    while (!Stopping()) {
      // Serve runs on this thread, so a second client waits in the listen backlog until the
      // current session ends.
      if (!WaitSocket(listener, false)) continue;
      SOCKET client = accept(listener, nullptr, nullptr);
      if (client == INVALID_SOCKET) continue;
      {
        std::lock_guard<std::mutex> guard(lock);
        ++connections;
        // The name slot is added before Serve so that OnServerName can fill it during the
        // handshake.
        serverNames.emplace_back();
      }
      Serve(client);
      closesocket(client);
    }
  }
};

bool TlsScriptServer::IsAvailable() {
  return true;
}

TlsScriptServer::TlsScriptServer() : impl_(new Impl()) {}

TlsScriptServer::~TlsScriptServer() {
  // The worker must be stopped before Impl is deleted, since it works on Impl's state.
  Stop();
  delete impl_;
}

bool TlsScriptServer::Start(Mode mode, int backendPort, const char* certificatePem,
                            const char* keyPem, bool ipv6) {
  Impl& d = *impl_;
  WSADATA data;
  // WSAStartup runs once per Start and Stop pair, and Stop matches it with WSACleanup.
  if (!d.wsaStarted) d.wsaStarted = WSAStartup(0x0202, &data) == 0;
  d.mode = mode;
  d.backendPort = backendPort;
  // The context is set up before any socket is opened, so a bad certificate or key fails without
  // binding.
  if (!d.Configure(certificatePem, keyPem)) return false;
  ipv6_ = ipv6;
  d.listener = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (d.listener == INVALID_SOCKET) return false;
  sockaddr_storage storage;
  std::memset(&storage, 0, sizeof storage);
  int length;
  if (ipv6) {
    sockaddr_in6* address = reinterpret_cast<sockaddr_in6*>(&storage);
    address->sin6_family = AF_INET6;
    inet_pton(AF_INET6, "::1", &address->sin6_addr);
    length = sizeof *address;
  } else {
    sockaddr_in* address = reinterpret_cast<sockaddr_in*>(&storage);
    address->sin_family = AF_INET;
    address->sin_addr.s_addr = inet_addr("127.0.0.1");
    length = sizeof *address;
  }
  // Binding to port 0 lets the system pick the port, which getsockname then reports.
  if (bind(d.listener, reinterpret_cast<sockaddr*>(&storage), length) != 0 ||
      listen(d.listener, 8) != 0 ||
      getsockname(d.listener, reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
    return false;
  }
  port_ = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                     : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
  // The thread starts last, once listener, mode and backendPort are all in place for Run.
  d.thread = CreateThread(nullptr, 0, ThreadMain, this, 0, nullptr);
  return d.thread != nullptr;
}

void TlsScriptServer::Stop() {
  Impl& d = *impl_;
  if (d.thread != nullptr) {
    d.stop = true;
    // The worker notices the flag within a turn, but a session stuck in a call that ignores Stop
    // would make this wait the full 30 s.
    WaitForSingleObject(d.thread, 30000);
    CloseHandle(d.thread);
    d.thread = nullptr;
  }
  // The listener is closed only after the worker has ended, so Run never waits on a closed socket.
  // A second Stop does nothing.
  if (d.listener != INVALID_SOCKET) {
    closesocket(d.listener);
    d.listener = INVALID_SOCKET;
  }
  if (d.wsaStarted) {
    WSACleanup();
    d.wsaStarted = false;
  }
}

DWORD WINAPI TlsScriptServer::ThreadMain(LPVOID self) {
  static_cast<TlsScriptServer*>(self)->impl_->Run();
  return 0;
}

// Only records the request. Relay carries it out on its next turn, so stall and refuse modes never
// act on it.
void TlsScriptServer::Break(BreakKind how) {
  std::lock_guard<std::mutex> guard(impl_->lock);
  impl_->breakPending = true;
  impl_->breakKind = how;
}

int TlsScriptServer::Connections() const {
  std::lock_guard<std::mutex> guard(impl_->lock);
  return impl_->connections;
}

int TlsScriptServer::Handshakes() const {
  std::lock_guard<std::mutex> guard(impl_->lock);
  return impl_->handshakes;
}

int TlsScriptServer::Breaks() const {
  std::lock_guard<std::mutex> guard(impl_->lock);
  return impl_->breaks;
}

std::string TlsScriptServer::ServerName(int index) const {
  std::lock_guard<std::mutex> guard(impl_->lock);
  // Empty for an index that was never accepted and for a hello without a server name.
  return index >= 0 && index < static_cast<int>(impl_->serverNames.size())
             ? impl_->serverNames[static_cast<size_t>(index)]
             : std::string();
}

#endif

}  // namespace tvktest
