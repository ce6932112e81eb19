/*
 * Builds a short-lived PKI with the openssl command line and runs stunnel4 as a child that
 * terminates TLS. TestPki writes keys, requests, extension files and certificates into its own
 * TempDir. TlsTerminator writes a stunnel configuration into another TempDir, starts stunnel
 * through PeerProcess, and reports success only once the port is listening.
 */
#include "support/posix/TlsTerminator.h"

#include <vector>

#include "support/posix/TempDir.h"

namespace tvktest {

namespace {

// args must not be empty, since its first element names the failed subcommand in the error along
// with openssl's stderr; each call is limited to 30 s.
bool Openssl(const std::vector<std::string>& args, std::string* error) {
  std::vector<std::string> argv = {"openssl"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string out, err;
  if (RunProgram(argv, 30000, &out, &err) == 0) return true;
  *error = "openssl " + args[0] + " failed: " + err;
  return false;
}

}  // namespace

bool TestPki::CreateCa(const std::string& name, std::string* error) {
  // A self-signed certificate whose key is unencrypted (-nodes) and valid for two days.
  return Openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                  "-nodes", "-keyout", Key(name), "-out", Cert(name), "-days", "2", "-subj",
                  "/CN=Tavik test CA " + name},
                 error);
}

bool TestPki::IssueServer(const std::string& file, const std::string& dnsName,
                          const std::string& ca, std::string* error, const std::string& altNames) {
  const std::string csr = dir_.File(file + ".csr");
  const std::string ext = dir_.File(file + ".ext");
  const std::string names = altNames.empty() ? "DNS:" + dnsName : altNames;
  // When altNames is empty, the certificate names only dnsName; the extension file is passed to
  // the signing step through -extfile.
  if (!WriteTextFile(ext, "subjectAltName=" + names + "\n")) {
    *error = "cannot write " + ext;
    return false;
  }
  // First a key and a signing request, then the CA signs; && skips signing when the first step
  // fails.
  return Openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                  "-keyout", Key(file), "-out", csr, "-subj", "/CN=" + dnsName},
                 error) &&
         Openssl({"x509", "-req", "-in", csr, "-CA", Cert(ca), "-CAkey", Key(ca),
                  "-CAcreateserial", "-out", Cert(file), "-days", "2", "-extfile", ext},
                 error);
}

bool TlsTerminator::Start(const std::string& certPem, const std::string& keyPem, int targetPort,
                          std::string* error, const std::string& serviceLines) {
  // FreeTcpPort releases its port before stunnel binds it, so another process may take the port in
  // between; each of the five attempts picks a new port.
  for (int attempt = 0; attempt < 5; ++attempt) {
    port_ = FreeTcpPort();
    // foreground = yes keeps stunnel as the started process, so PeerProcess can check and stop
    // that same pid.
    const std::string conf = "foreground = yes\n"
                             "pid =\n"
                             // Info: the log names each session's version and suite.
                             "debug = 6\n"
                             "[rtmps]\n"
                             "accept = 127.0.0.1:" + std::to_string(port_) + "\n"
                             "connect = 127.0.0.1:" + std::to_string(targetPort) + "\n"
                             "cert = " + certPem + "\n"
                             "key = " + keyPem + "\n" + serviceLines;
    if (!WriteTextFile(dir_.File("stunnel.conf"), conf)) {
      *error = "cannot write stunnel.conf";
      return false;
    }
    if (!process_.Start({"stunnel4", dir_.File("stunnel.conf")}, dir_.File("stunnel.log"))) {
      *error = "cannot start stunnel4";
      return false;
    }
    // The listen check does not connect; Running also rules out a child that exited while another
    // process held the port.
    if (WaitForListeningPort(port_, 10000) && process_.Running()) return true;
    process_.Stop();
  }
  *error = "stunnel did not come up: " + Log();
  return false;
}

std::string TlsTerminator::Log() const {
  std::string text;
  // Returns an empty string when the log cannot be read.
  ReadWholeFile(dir_.File("stunnel.log"), &text);
  return text;
}

}  // namespace tvktest
