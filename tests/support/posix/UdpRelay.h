// A UDP relay on loopback that loses and delays datagrams, both ways, for
// tests of lossy links (the kernels here have no netem). Datagrams to its
// port go to the target; the target's answers go back to whoever sent last.
#ifndef TVK_TESTS_SUPPORT_POSIX_UDPRELAY_H
#define TVK_TESTS_SUPPORT_POSIX_UDPRELAY_H

#include <atomic>
#include <cstdint>
#include <thread>

namespace tvktest {

class UdpRelay {
 public:
  struct Settings {
    unsigned lossPermille = 20;  // each datagram, each way, is lost with this chance
    unsigned delayMs = 40;       // each way
    uint32_t seed = 1;           // the same seed loses the same datagrams
  };

  UdpRelay() = default;
  ~UdpRelay() { Stop(); }
  UdpRelay(const UdpRelay&) = delete;
  UdpRelay& operator=(const UdpRelay&) = delete;

  // Listens on 127.0.0.1 (a free port) and relays to 127.0.0.1:targetPort.
  bool Start(unsigned short targetPort, const Settings& settings);
  void Stop();
  unsigned short Port() const { return port_; }
  uint64_t Relayed() const { return relayed_.load(); }
  uint64_t Lost() const { return lost_.load(); }

 private:
  void Run();

  Settings settings_;
  int front_ = -1;  // where the sender sends
  int back_ = -1;   // towards the target
  unsigned short port_ = 0;
  unsigned short targetPort_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> relayed_{0};
  std::atomic<uint64_t> lost_{0};
};

}  // namespace tvktest

#endif  // TVK_TESTS_SUPPORT_POSIX_UDPRELAY_H
