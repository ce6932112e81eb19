// nginx with its RTMP module, run in the foreground as a child of the test on a
// free loopback port, with its configuration, logs and recordings in a
// temporary directory.
#ifndef TVK_TESTS_SUPPORT_POSIX_NGINXRTMPSERVER_H
#define TVK_TESTS_SUPPORT_POSIX_NGINXRTMPSERVER_H

#include <string>

#include "support/posix/PeerProcess.h"
#include "support/posix/TempDir.h"

namespace tvktest {

class NginxRtmpServer {
 public:
  // Application "live": live streaming, play_restart on (a player ends when the
  // publisher leaves) and every published stream recorded to RecordPath(name).
  // port 0 picks a free one; a given port is used as is (to restart on the same
  // address after Stop).
  bool Start(std::string* error, int port = 0);
  // The address nginx listens on, as URLs write it: "127.0.0.1" (the default)
  // or "[::1]". Set before Start.
  void SetListenHost(const std::string& host) { host_ = host; }
  // More directives for the application block (on_publish ...). Set before Start.
  void SetApplicationExtra(const std::string& directives) { extra_ = directives; }
  void Stop();
  ~NginxRtmpServer() { Stop(); }

  int Port() const { return port_; }
  std::string Url(const std::string& stream) const;  // rtmp://HOST:PORT/live/stream
  std::string RecordPath(const std::string& stream) const;
  std::string ErrorLog() const;  // the text of nginx's error log

 private:
  TempDir dir_;
  PeerProcess process_;
  int port_ = -1;
  std::string host_ = "127.0.0.1";
  std::string extra_;
};

}  // namespace tvktest

#endif  // TVK_TESTS_SUPPORT_POSIX_NGINXRTMPSERVER_H
