// TLS in front of a loopback TCP server: stunnel4 as a child of the test on a
// free port, with certificates the test issues itself (openssl) from CAs of
// its own, all in a temporary directory.
#ifndef TVK_TESTS_SUPPORT_POSIX_TLSTERMINATOR_H
#define TVK_TESTS_SUPPORT_POSIX_TLSTERMINATOR_H

#include <string>

#include "support/posix/PeerProcess.h"
#include "support/posix/TempDir.h"

namespace tvktest {

// Certificate authorities and server certificates (P-256 keys, PEM files).
class TestPki {
 public:
  // Creates the CA named name (certificate name.pem, key name.key).
  bool CreateCa(const std::string& name, std::string* error);
  // Issues a server certificate for dnsName signed by the CA; files
  // file.pem and file.key. altNames, when given, replaces the
  // subjectAltName "DNS:dnsName" (e.g. "IP:127.0.0.1,IP:::1").
  bool IssueServer(const std::string& file, const std::string& dnsName, const std::string& ca,
                   std::string* error, const std::string& altNames = "");
  std::string Cert(const std::string& name) const { return dir_.File(name + ".pem"); }
  std::string Key(const std::string& name) const { return dir_.File(name + ".key"); }

 private:
  TempDir dir_;
};

class TlsTerminator {
 public:
  // Accepts TLS on 127.0.0.1 at a free port with the given certificate and
  // key, and forwards the plain bytes to 127.0.0.1:targetPort. serviceLines
  // adds stunnel options to the service (e.g. "sslVersionMin = TLSv1.3\n").
  bool Start(const std::string& certPem, const std::string& keyPem, int targetPort,
             std::string* error, const std::string& serviceLines = "");
  void Stop() { process_.Stop(); }
  ~TlsTerminator() { Stop(); }
  int Port() const { return port_; }
  std::string Log() const;

 private:
  TempDir dir_;
  PeerProcess process_;
  int port_ = -1;
};

}  // namespace tvktest

#endif  // TVK_TESTS_SUPPORT_POSIX_TLSTERMINATOR_H
