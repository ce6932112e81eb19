#include "support/TlsScriptServer.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#if TVK_TESTS_WITH_TLS
#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/net_sockets.h>
#include <mbedtls/pk.h>
#include <mbedtls/ssl.h>
#include <mbedtls/x509_crt.h>
#endif

namespace tvktest {

std::string TlsScriptServer::Url(const std::string& path) const {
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
  return select(static_cast<int>(s) + 1, write ? nullptr : &set, write ? &set : nullptr, nullptr,
                &tv) > 0;
}

void SetNonBlocking(SOCKET s) {
  u_long on = 1;
  ioctlsocket(s, FIONBIO, &on);
}

}  // namespace

struct TlsScriptServer::Impl {
  Mode mode = kRelay;
  int backendPort = 0;
  SOCKET listener = INVALID_SOCKET;
  HANDLE thread = nullptr;
  bool wsaStarted = false;
  std::atomic<bool> stop{false};

  mbedtls_entropy_context entropy;
  mbedtls_ctr_drbg_context drbg;
  mbedtls_x509_crt chain;
  mbedtls_pk_context key;
  mbedtls_ssl_config config;

  mutable std::mutex lock;  // guards what follows
  int connections = 0;
  int handshakes = 0;
  int breaks = 0;
  bool breakPending = false;
  BreakKind breakKind = kCloseNotify;
  std::vector<std::string> serverNames;

  Impl() {
    mbedtls_entropy_init(&entropy);
    mbedtls_ctr_drbg_init(&drbg);
    mbedtls_x509_crt_init(&chain);
    mbedtls_pk_init(&key);
    mbedtls_ssl_config_init(&config);
  }
  ~Impl() {
    mbedtls_ssl_config_free(&config);
    mbedtls_pk_free(&key);
    mbedtls_x509_crt_free(&chain);
    mbedtls_ctr_drbg_free(&drbg);
    mbedtls_entropy_free(&entropy);
  }

  bool Stopping() const { return stop.load(); }

  bool Configure(const char* certificatePem, const char* keyPem) {
    static const char kPersonal[] = "tavik test tls server";
    return mbedtls_ctr_drbg_seed(&drbg, mbedtls_entropy_func, &entropy,
                                 reinterpret_cast<const unsigned char*>(kPersonal),
                                 sizeof kPersonal - 1) == 0 &&
           mbedtls_x509_crt_parse(&chain, reinterpret_cast<const unsigned char*>(certificatePem),
                                  std::strlen(certificatePem) + 1) == 0 &&
           mbedtls_pk_parse_key(&key, reinterpret_cast<const unsigned char*>(keyPem),
                                std::strlen(keyPem) + 1, nullptr, 0) == 0 &&
           mbedtls_ssl_config_defaults(&config, MBEDTLS_SSL_IS_SERVER, MBEDTLS_SSL_TRANSPORT_STREAM,
                                       MBEDTLS_SSL_PRESET_DEFAULT) == 0 &&
           (mbedtls_ssl_conf_rng(&config, mbedtls_ctr_drbg_random, &drbg), true) &&
           (mbedtls_ssl_conf_sni(&config, &Impl::OnServerName, this), true) &&
           mbedtls_ssl_conf_own_cert(&config, &chain, &key) == 0;
  }

  // The hello's server name; only called when the client sent one.
  static int OnServerName(void* self, mbedtls_ssl_context* ssl, const unsigned char* name,
                          size_t length) {
    Impl* impl = static_cast<Impl*>(self);
    std::lock_guard<std::mutex> guard(impl->lock);
    if (!impl->serverNames.empty()) {
      impl->serverNames.back().assign(reinterpret_cast<const char*>(name), length);
    }
    return mbedtls_ssl_set_hs_own_cert(ssl, &impl->chain, &impl->key);
  }

  static int Send(void* context, const unsigned char* data, size_t length) {
    const SOCKET s = *static_cast<SOCKET*>(context);
    const int n = send(s, reinterpret_cast<const char*>(data), static_cast<int>(length), 0);
    if (n >= 0) return n;
    return WSAGetLastError() == WSAEWOULDBLOCK ? MBEDTLS_ERR_SSL_WANT_WRITE
                                               : MBEDTLS_ERR_NET_SEND_FAILED;
  }
  static int Receive(void* context, unsigned char* data, size_t length) {
    const SOCKET s = *static_cast<SOCKET*>(context);
    const int n = recv(s, reinterpret_cast<char*>(data), static_cast<int>(length), 0);
    if (n >= 0) return n;
    return WSAGetLastError() == WSAEWOULDBLOCK ? MBEDTLS_ERR_SSL_WANT_READ
                                               : MBEDTLS_ERR_NET_RECV_FAILED;
  }

  // Reads and drops what the client sends until it closes, the server stops
  // or, with a limit, limitMs have passed.
  void Drain(SOCKET client, DWORD limitMs = INFINITE) {
    char buffer[4096];
    const DWORD start = GetTickCount();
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
    return length == 0;
  }

  bool WriteTls(mbedtls_ssl_context* ssl, SOCKET client, const char* data, size_t length) {
    while (length > 0 && !Stopping()) {
      const int n = mbedtls_ssl_write(ssl, reinterpret_cast<const unsigned char*>(data), length);
      if (n > 0) {
        data += n;
        length -= static_cast<size_t>(n);
      } else if (n == MBEDTLS_ERR_SSL_WANT_WRITE || n == MBEDTLS_ERR_SSL_WANT_READ) {
        WaitSocket(client, n == MBEDTLS_ERR_SSL_WANT_WRITE);
      } else {
        return false;
      }
    }
    return length == 0;
  }

  // Ends the session the way asked for; the TCP connection stays open.
  void DoBreak(mbedtls_ssl_context* ssl, SOCKET client, BreakKind how) {
    {
      // Counted first: the client may see the break before this thread goes on.
      std::lock_guard<std::mutex> guard(lock);
      ++breaks;
    }
    switch (how) {
      case kCloseNotify:
        while (mbedtls_ssl_close_notify(ssl) == MBEDTLS_ERR_SSL_WANT_WRITE && !Stopping()) {
          WaitSocket(client, true);
        }
        break;
      case kFatalAlert:
        mbedtls_ssl_send_alert_message(ssl, MBEDTLS_SSL_ALERT_LEVEL_FATAL,
                                       MBEDTLS_SSL_ALERT_MSG_INTERNAL_ERROR);
        break;
      case kCorruptRecord: {
        // Application data whose authentication cannot hold: header, then
        // 40 bytes that no key of the session produced.
        char record[5 + 40];
        std::memset(record, 0xA5, sizeof record);
        record[0] = 0x17;
        record[1] = 0x03;
        record[2] = 0x03;
        record[3] = 0x00;
        record[4] = 40;
        SendAll(client, record, sizeof record);
        break;
      }
    }
  }

  bool TakeBreak(BreakKind* how) {
    std::lock_guard<std::mutex> guard(lock);
    if (!breakPending) return false;
    breakPending = false;
    *how = breakKind;
    return true;
  }

  SOCKET ConnectBackend() {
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
  void Relay(mbedtls_ssl_context* ssl, SOCKET client, SOCKET backend) {
    char buffer[16384];
    while (!Stopping()) {
      BreakKind how;
      if (TakeBreak(&how)) {
        DoBreak(ssl, client, how);
        Drain(client, kBrokenHoldMs);
        return;
      }
      fd_set readable;
      FD_ZERO(&readable);
      FD_SET(client, &readable);
      FD_SET(backend, &readable);
      timeval tv = {0, kTurnMs * 1000};
      const int top = static_cast<int>(client > backend ? client : backend);
      const bool pending = mbedtls_ssl_get_bytes_avail(ssl) > 0;
      if (!pending && select(top + 1, &readable, nullptr, nullptr, &tv) <= 0) continue;
      if (pending || FD_ISSET(client, &readable)) {
        const int n =
            mbedtls_ssl_read(ssl, reinterpret_cast<unsigned char*>(buffer), sizeof buffer);
        if (n > 0) {
          if (!SendAll(backend, buffer, static_cast<size_t>(n))) return;
        } else if (n != MBEDTLS_ERR_SSL_WANT_READ && n != MBEDTLS_ERR_SSL_WANT_WRITE) {
          return;  // the client closed or broke the session
        }
      }
      if (FD_ISSET(backend, &readable)) {
        const int n = recv(backend, buffer, sizeof buffer, 0);
        if (n > 0) {
          if (!WriteTls(ssl, client, buffer, static_cast<size_t>(n))) return;
        } else if (n == 0 || WSAGetLastError() != WSAEWOULDBLOCK) {
          // The backend ended the connection: so does the server, as a TLS
          // terminator does.
          while (mbedtls_ssl_close_notify(ssl) == MBEDTLS_ERR_SSL_WANT_WRITE && !Stopping()) {
            WaitSocket(client, true);
          }
          return;
        }
      }
    }
  }

  void Serve(SOCKET client) {
    SetNonBlocking(client);
    if (mode == kStallAfterHello) {
      Drain(client);
      return;
    }
    if (mode == kRefuseHello) {
      RefuseHello(client);
      return;
    }
    mbedtls_ssl_context ssl;
    mbedtls_ssl_init(&ssl);
    SOCKET socketForBio = client;
    if (mbedtls_ssl_setup(&ssl, &config) == 0) {
      mbedtls_ssl_set_bio(&ssl, &socketForBio, &Impl::Send, &Impl::Receive, nullptr);
      int rc;
      while ((rc = mbedtls_ssl_handshake(&ssl)) != 0 && !Stopping()) {
        if (rc != MBEDTLS_ERR_SSL_WANT_READ && rc != MBEDTLS_ERR_SSL_WANT_WRITE) break;
        WaitSocket(client, rc == MBEDTLS_ERR_SSL_WANT_WRITE);
      }
      if (rc == 0) {
        {
          std::lock_guard<std::mutex> guard(lock);
          ++handshakes;
        }
        if (mode == kStallAfterHandshake) {
          Drain(client);
        } else {
          const SOCKET backend = ConnectBackend();
          if (backend != INVALID_SOCKET) {
            Relay(&ssl, client, backend);
            closesocket(backend);
          }
        }
      }
    }
    mbedtls_ssl_free(&ssl);
  }

  void Run() {
    while (!Stopping()) {
      if (!WaitSocket(listener, false)) continue;
      SOCKET client = accept(listener, nullptr, nullptr);
      if (client == INVALID_SOCKET) continue;
      {
        std::lock_guard<std::mutex> guard(lock);
        ++connections;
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
  Stop();
  delete impl_;
}

bool TlsScriptServer::Start(Mode mode, int backendPort, const char* certificatePem,
                            const char* keyPem, bool ipv6) {
  Impl& d = *impl_;
  WSADATA data;
  if (!d.wsaStarted) d.wsaStarted = WSAStartup(0x0202, &data) == 0;
  d.mode = mode;
  d.backendPort = backendPort;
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
  if (bind(d.listener, reinterpret_cast<sockaddr*>(&storage), length) != 0 ||
      listen(d.listener, 8) != 0 ||
      getsockname(d.listener, reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
    return false;
  }
  port_ = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                     : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
  d.thread = CreateThread(nullptr, 0, ThreadMain, this, 0, nullptr);
  return d.thread != nullptr;
}

void TlsScriptServer::Stop() {
  Impl& d = *impl_;
  if (d.thread != nullptr) {
    d.stop = true;
    WaitForSingleObject(d.thread, 30000);
    CloseHandle(d.thread);
    d.thread = nullptr;
  }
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
  return index >= 0 && index < static_cast<int>(impl_->serverNames.size())
             ? impl_->serverNames[static_cast<size_t>(index)]
             : std::string();
}

#endif

}  // namespace tvktest
