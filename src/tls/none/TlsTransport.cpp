// A build without a TLS library: rtmps:// is refused at creation.
#include "tls/TlsTransport.h"

#include <cstdio>

struct CTlsTransport::Impl {};

// m_failure starts as a setup failure, so GetFailure explains the refusal even though Configure
// here returns false without touching it.
CTlsTransport::CTlsTransport() : m_pImpl(nullptr), m_failure{kSetup, 0, "no TLS in this build"} {}
CTlsTransport::~CTlsTransport() = default;
bool CTlsTransport::IsAvailable() {
  return false;
}
bool CTlsTransport::Configure(CertPolicy, const char*, const char*) {
  return false;
}
void CTlsTransport::SetHostName(const char*) {}
bool CTlsTransport::Begin(SOCKET) {
  return false;
}
void CTlsTransport::End() {}
bool CTlsTransport::IsActive() const {
  return false;
}
// With IsActive always false, Handshake, Read and Write report kFailed, as an unconfigured
// transport would.
int CTlsTransport::Handshake() {
  return kFailed;
}
int CTlsTransport::Read(char*, int) {
  return kFailed;
}
int CTlsTransport::Write(const char*, int, bool) {
  return kFailed;
}
bool CTlsTransport::HasBufferedInput() const {
  return false;
}
int CTlsTransport::GetSocketError() const {
  return 0;
}
