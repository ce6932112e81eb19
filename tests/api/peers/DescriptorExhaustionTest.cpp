// A process out of descriptors: every create either works or fails with a
// null handle, every destroy returns, and nothing is left behind (threads,
// descriptors, memory) once descriptors are free again. Each case runs in a
// child process of this program with a small descriptor limit that holds all
// but a few descriptors with dup(), so the test itself stays whole. POSIX
// only: the limit is the system's, as `ulimit -n` sets it.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/posix/PeerProcess.h"
#include "tavik.h"

namespace tvktest {
namespace {

const char kChildVariable[] = "TVK_DESCRIPTOR_EXHAUSTION_CHILD";
// The child's descriptor limit; every descriptor beyond those the child
// keeps free is held by dup().
const rlim_t kChildLimit = 128;
// How long a child may take before it counts as hung (a hang guard).
const int kChildGuardMs = 60000;

int CountEntries(const char* dir) {
  DIR* d = opendir(dir);
  if (d == nullptr) return -1;
  int n = 0;
  while (readdir(d) != nullptr) ++n;
  closedir(d);
  return n - 2;  // "." and ".."
}

void Pause(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

int ListeningSocket(int* port) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address;
  std::memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(s, 64) != 0 || getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return -1;
  }
  *port = ntohs(address.sin_port);
  return s;
}

void IgnoreEvent(TVK_EVENT, void*) {}

// Each call the issue named, from a thread of its own that has never waited
// before (so it owns nothing of the wait machinery yet).
void RunCalls(int port) {
  const std::string address = "127.0.0.1:" + std::to_string(port);
  const std::string rtmp = "rtmp://" + address + "/live/cam";
  const std::string byName = "rtmp://localhost:" + std::to_string(port) + "/live/cam";
  const std::string rtmps = "rtmps://" + address + "/live/cam";
  auto onFreshThread = [](auto body) { std::thread(body).join(); };
  onFreshThread([&] {
    void* h = TVK_CreateRTMPClient(rtmp.c_str(), nullptr, nullptr, 0, IgnoreEvent, nullptr);
    Pause(100);
    TVK_DestroyRTMPClient(h);
  });
  onFreshThread([&] {
    TVK_RTMP_OPTIONS options;
    std::memset(&options, 0, sizeof options);
    options.cbSize = sizeof options;
    options.reconnectWaitMs = 20;
    options.connectTimeoutMs = 200;
    void* h = TVK_CreateRTMPClientEx(byName.c_str(), &options, IgnoreEvent, nullptr);
    Pause(300);
    TVK_DestroyRTMPClient(h);
    h = TVK_CreateRTMPClientEx(rtmps.c_str(), &options, IgnoreEvent, nullptr);
    Pause(100);
    TVK_DestroyRTMPClient(h);
  });
  onFreshThread([&] { TVK_TestConnect(("tcp://" + address + "/").c_str(), 500); });
  onFreshThread([&] {
    TVK_CONNECT_TEST_OPTIONS options;
    std::memset(&options, 0, sizeof options);
    options.cbSize = sizeof options;
    options.timeoutMs = 500;
    TVK_TestConnectEx(("tcp://localhost:" + std::to_string(port) + "/").c_str(), &options);
  });
  onFreshThread([&] {
    void* h = TVK_CreateUpgradeClient(("http://" + address + "/upgrade").c_str(), 0, IgnoreEvent,
                                      nullptr);
    TVK_DestroyUpgradeClient(h);
  });
  onFreshThread([&] {
    void* h = TVK_CreateTSSender(address.c_str(), 1);
    const unsigned char frame[] = {0, 0, 0, 1, 0x65, 0x88};
    TVK_FRAME_INFO info = {1, 0, 0, 0};
    TVK_WriteTSData(h, 1, frame, sizeof frame, reinterpret_cast<const unsigned char*>(&info),
                    sizeof info);
    TVK_DestroyTSSender(h);
  });
}

// The child: every call with `freeCount` descriptors left, then all of them
// back; 0 when every call returned and nothing was left behind.
int RunChild(int freeCount) {
  rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 10;
  if (limit.rlim_cur > kChildLimit) limit.rlim_cur = kChildLimit;
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return 11;
  TVK_Initialize();
  int port = 0;
  const int listener = ListeningSocket(&port);
  if (listener < 0) return 12;
  RunCalls(port);  // once with descriptors to spare: what the library keeps (pools, caches)
  Pause(300);
  const int threadsBefore = CountEntries("/proc/self/task");
  const int descriptorsBefore = CountEntries("/proc/self/fd");

  std::vector<int> held;
  for (;;) {
    const int fd = dup(listener);
    if (fd < 0) break;
    held.push_back(fd);
  }
  if (errno != EMFILE) return 13;
  for (int i = 0; i < freeCount && !held.empty(); ++i) {
    close(held.back());
    held.pop_back();
  }
  RunCalls(port);
  for (int fd : held) close(fd);

  // Detached lookups and the workers of abandoned attempts end on their own.
  int threads = -1;
  int descriptors = -1;
  for (int i = 0; i < 100; ++i) {
    threads = CountEntries("/proc/self/task");
    descriptors = CountEntries("/proc/self/fd");
    if (threads <= threadsBefore && descriptors <= descriptorsBefore) break;
    Pause(100);
  }
  close(listener);
  TVK_Uninitialize();
  if (threads > threadsBefore) {
    std::fprintf(stderr, "threads %d, before %d\n", threads, threadsBefore);
    return 20;
  }
  if (descriptors > descriptorsBefore) {
    std::fprintf(stderr, "descriptors %d, before %d\n", descriptors, descriptorsBefore);
    return 21;
  }
  return 0;
}

// In the child the case runs before the tests would, and the process ends
// with its result (through exit, so a leak checker still looks).
const int kChildRun = [] {
  const char* freeCount = std::getenv(kChildVariable);
  if (freeCount != nullptr) std::exit(RunChild(std::atoi(freeCount)));
  return 0;
}();

TEST(DescriptorExhaustion, EveryCallReturnsWithFewDescriptorsLeft) {
  (void)kChildRun;
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = '\0';
  // 0 to 8 free descriptors cover each resource of a create failing in
  // turn: the worker's wake-up, the socket, a lookup, the TLS roots.
  for (int freeCount = 0; freeCount <= 8; ++freeCount) {
    SCOPED_TRACE(freeCount);
    setenv(kChildVariable, std::to_string(freeCount).c_str(), 1);
    std::string out, err;
    const int exitCode = RunProgram({self}, kChildGuardMs, &out, &err);
    unsetenv(kChildVariable);
    EXPECT_EQ(exitCode, 0) << (exitCode == -1 ? "hung (killed after the guard)\n" : "") << out
                           << err;
  }
}

}  // namespace
}  // namespace tvktest
