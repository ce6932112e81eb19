// An SRT listener that admits one stream id only, as ingest servers do with
// their access control: others are refused with a code of the caller's
// choosing. What it admits it reads and throws away. For the tests of a
// refused stream id (no packaged SRT peer refuses on demand).
//   tvk_srt_gate_listener PORT STREAMID CODE
#include <srt.h>

#include <netinet/in.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string g_admitted;
int g_code = 1403;

int OnListen(void*, SRTSOCKET ns, int, const sockaddr*, const char* streamId) {
  if (streamId == nullptr || g_admitted != streamId) {
    srt_setrejectreason(ns, g_code);
    return -1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s PORT STREAMID CODE\n", argv[0]);
    return 2;
  }
  g_admitted = argv[2];
  g_code = std::atoi(argv[3]);
  srt_startup();
  SRTSOCKET listener = srt_create_socket();
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<unsigned short>(std::atoi(argv[1])));
  if (srt_bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == SRT_ERROR ||
      srt_listen_callback(listener, &OnListen, nullptr) == SRT_ERROR ||
      srt_listen(listener, 4) == SRT_ERROR) {
    std::fprintf(stderr, "listen: %s\n", srt_getlasterror_str());
    return 1;
  }
  for (;;) {
    SRTSOCKET s = srt_accept(listener, nullptr, nullptr);
    if (s == SRT_INVALID_SOCK) continue;
    char buffer[1500];
    while (srt_recvmsg(s, buffer, sizeof(buffer)) >= 0) {
    }
    srt_close(s);
  }
}
