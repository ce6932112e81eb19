// Wake-ups of the worker thread of a connected, idle socket (a receive armed,
// nothing arriving; optionally a timer due in an hour), counted from the
// threads' voluntary context switches in /proc/self/task (Linux; elsewhere
// reported as unavailable).
//
//   bench_engine_idle [seconds] [--timer MS]
//
// With --timer, one timer is set MS milliseconds ahead (a control: a timer
// due inside the measured span shows up as one wake-up).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "net/AsyncClientSocket.h"
#include "platform/Platform.h"

namespace {

// Voluntary context switches per thread id of this process.
std::map<std::string, long long> VoluntarySwitches() {
  std::map<std::string, long long> counts;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    std::ifstream status(task.path() / "status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
        counts[task.path().filename().string()] = atoll(line.c_str() + 24);
      }
    }
  }
  return counts;
}

class IdleSocket : public CAsyncClientSocket, public CAsyncClientSocket::ICallback {
 public:
  IdleSocket() : m_hConnected(CreateEvent(nullptr, TRUE, FALSE, nullptr)) {}
  ~IdleSocket() override {
    Close();
    Stop();
    CloseHandle(m_hConnected);
  }
  void OnConnected() override { SetEvent(m_hConnected); }
  HANDLE m_hConnected;
};

}  // namespace

int main(int argc, char** argv) {
  int seconds = argc > 1 ? atoi(argv[1]) : 10;
  bool withTimer = argc > 3 && strcmp(argv[2], "--timer") == 0;
  unsigned timerMs = withTimer ? static_cast<unsigned>(atoi(argv[3])) : 0;
  if (seconds <= 0) {
    fprintf(stderr, "usage: %s [seconds] [--timer MS]\n", argv[0]);
    return 2;
  }
  WSADATA wsa;
  WSAStartup(0x0202, &wsa);

  SOCKET listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr;
  memset(&addr, 0, sizeof(addr));
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(0x7F000001);
  int length = sizeof(addr);
  if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
    fprintf(stderr, "cannot listen on loopback\n");
    return 1;
  }

  auto before = VoluntarySwitches();
  IdleSocket client;
  char inbox[64];
  if (client.Start() != 1 || client.Create() != 0) {
    return 1;
  }
  client.SetCallback(&client);
  client.AsyncConnect(addr.sin_addr.s_addr, ntohs(addr.sin_port));
  SOCKET peer = accept(listener, nullptr, nullptr);
  if (WaitForSingleObject(client.m_hConnected, 10000) != WAIT_OBJECT_0 ||
      client.Receive(inbox, sizeof(inbox)) != 0) {
    fprintf(stderr, "connect failed\n");
    return 1;
  }
  if (withTimer) {
    client.SetTimer(timerMs, 1, 0, 0);
  }
  Sleep(200);  // let the worker settle into its wait
  auto settled = VoluntarySwitches();
  Sleep(static_cast<DWORD>(seconds) * 1000);
  auto after = VoluntarySwitches();

  if (after.empty()) {
    printf("voluntary context switches are not available on this system\n");
  } else {
    // Threads that did not exist before the socket: its worker.
    for (const auto& entry : after) {
      if (before.count(entry.first) != 0) {
        continue;
      }
      long long woke = entry.second - settled[entry.first];
      printf("worker %s: %lld wake-ups in %d s (%.2f per second)", entry.first.c_str(), woke,
             seconds, static_cast<double>(woke) / seconds);
      if (withTimer) {
        printf(", one timer set %u ms ahead", timerMs);
      }
      printf("\n");
    }
  }
  closesocket(peer);
  closesocket(listener);
  return 0;
}
