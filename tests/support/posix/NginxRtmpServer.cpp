/*
 * Writes an nginx configuration for an RTMP "live" application into a temporary directory, starts
 * nginx as a foreground child through PeerProcess and waits until its port accepts connections.
 * Start retries on new free ports; Stop ends the child. The URL, the recording path and the error
 * log all come from that same directory, host and port.
 */
#include "support/posix/NginxRtmpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace tvktest {
namespace {

// True once a TCP connection to [::1]:port succeeds.
bool WaitForIpv6LoopbackPort(int port, int timeoutMs) {
  // waited counts only the 20 ms sleeps, so the real wait runs longer than timeoutMs by the time
  // the connect calls take.
  for (int waited = 0;; waited += 20) {
    int s = socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 addr;
    std::memset(&addr, 0, sizeof addr);
    addr.sin6_family = AF_INET6;
    addr.sin6_addr = in6addr_loopback;
    addr.sin6_port = htons(static_cast<uint16_t>(port));
    bool ok = s >= 0 && connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    if (s >= 0) close(s);
    if (ok) return true;
    if (waited >= timeoutMs) return false;
    usleep(20000);
  }
}

}  // namespace

bool NginxRtmpServer::Start(std::string* error, int port) {
  if (!dir_.Valid()) {
    *error = "no temporary directory";
    return false;
  }
  // mkdir's result is ignored, so a directory left by an earlier Start does not stop the start; it
  // must exist for record_path.
  mkdir(dir_.File("rec").c_str(), 0755);
  // The port is found free and then handed to nginx, so another program may take
  // it in between: try a few.
  for (int attempt = 0; attempt < 5; ++attempt) {
    port_ = port > 0 ? port : FreeTcpPort();
    // daemon off and master_process off keep nginx as the single process PeerProcess started, so
    // Stop signals the server itself.
    std::string conf =
        "load_module /usr/lib/nginx/modules/ngx_rtmp_module.so;\n"
        "daemon off;\n"
        "master_process off;\n"
        "worker_processes 1;\n"
        "error_log " +
        dir_.File("error.log") +
        " info;\n"
        "pid " +
        dir_.File("nginx.pid") +
        ";\n"
        "events { worker_connections 64; }\n"
        "rtmp {\n"
        "  server {\n"
        "    listen " + host_ + ":" +
        std::to_string(port_) +
        ";\n"
        "    application live {\n"
        "      live on;\n"
        "      play_restart on;\n"
        "      record all;\n"
        "      record_path " +
        dir_.File("rec") +
        ";\n" + extra_ +
        "    }\n"
        "  }\n"
        "}\n";
    if (!WriteTextFile(dir_.File("nginx.conf"), conf)) {
      *error = "cannot write nginx.conf";
      return false;
    }
    if (!process_.Start({"nginx", "-p", dir_.Path(), "-c", dir_.File("nginx.conf")},
                        dir_.File("stdout.log"))) {
      *error = "cannot start nginx";
      return false;
    }
    // "[::1]" needs the IPv6 probe because WaitForTcpPort connects only to 127.0.0.1. Running is
    // also checked: if nginx failed to bind and exited, the connect may have reached another
    // program holding the port.
    const bool up = host_ == "[::1]" ? WaitForIpv6LoopbackPort(port_, 10000)
                                     : WaitForTcpPort(port_, 10000);
    if (up && process_.Running()) return true;
    process_.Stop();
    // A port the caller gave is tried once; only picked ports are retried, up to five times in
    // all.
    if (port > 0) break;
  }
  *error = "nginx did not come up: " + ErrorLog();
  return false;
}

void NginxRtmpServer::Stop() {
  process_.Stop();
}

// Before Start the port in the URL is -1.
std::string NginxRtmpServer::Url(const std::string& stream) const {
  return "rtmp://" + host_ + ":" + std::to_string(port_) + "/live/" + stream;
}

std::string NginxRtmpServer::RecordPath(const std::string& stream) const {
  return dir_.File("rec/" + stream + ".flv");
}

std::string NginxRtmpServer::ErrorLog() const {
  std::string text;
  ReadWholeFile(dir_.File("error.log"), &text);
  return text;
}

}  // namespace tvktest
