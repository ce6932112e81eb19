// A reference upgrade server on 127.0.0.1 for the upgrade tests: it reads the
// client's HTTP POSTs, unscrambles their "api" field and answers each with a
// planned reply, scrambled with its own implementation of the format and
// delivered whole, header and body apart, or byte by byte.
#ifndef TVK_TESTS_SUPPORT_UPGRADESERVER_H
#define TVK_TESTS_SUPPORT_UPGRADESERVER_H

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/Loopback.h"

namespace tvktest {

// The shared key the server scrambles with (the library's default setting
// unless the build passes another).
const char* UpgradeTestSharedKey();

// Reference scrambling: pairs (key character, byte XOR key character), the
// whole XORed with the shared key, as upper-case hexadecimal text.
std::string UpgradeScramble(const std::string& plain, const std::string& keyText);
// Reference unscrambling; stops at the first pair that is not hexadecimal.
std::string UpgradeUnscramble(const std::string& hex);

// The plain reply JSON the server offers.
std::string UpgradeReplyJson(const std::string& version, const std::string& urlConn,
                             const std::string& addTime,
                             const std::string& resultVersions = "true");

struct UpgradeReplyPlan {
  enum Delivery { kWhole, kHeaderThenBody, kByteByByte };
  std::string plainJson;  // scrambled into the body {"api":"..."}
  std::string body;       // when set, sent as the body instead
  std::string raw;        // when set, sent as the whole reply (status line and all) instead
  Delivery delivery = kWhole;
  bool contentLength = true;  // without it the server closes after the body
  long declaredLength = -1;   // Content-Length value to announce, if not the body's
  bool closeAfter = false;    // close the connection after this reply
  // Sent right behind this reply, unasked, in the same flight.
  std::shared_ptr<const UpgradeReplyPlan> then;
};

class UpgradeServer {
 public:
  UpgradeServer();
  ~UpgradeServer();
  UpgradeServer(const UpgradeServer&) = delete;
  UpgradeServer& operator=(const UpgradeServer&) = delete;

  bool IsOpen() const { return m_listener.IsOpen(); }
  unsigned short Port() const { return m_listener.Port(); }
  std::string Url(const std::string& host = "127.0.0.1",
                  const std::string& path = "/upgrade/check") const;

  // Replies for the coming requests, in order; the last one repeats.
  void SetReplies(const std::vector<UpgradeReplyPlan>& plans);
  void SetReply(const UpgradeReplyPlan& plan) { SetReplies({plan}); }

  // Waits (hang guard only) until `count` requests have arrived and been answered.
  bool WaitForRequests(size_t count);
  std::vector<std::string> RawRequests();
  std::vector<std::string> PlainRequests();  // unscrambled request JSON texts
  int Connections() const { return m_connections.load(); }

 private:
  void Run();
  void Serve(LoopbackPeer& peer);
  bool Reply(LoopbackPeer& peer, const UpgradeReplyPlan& plan);

  NetworkScope m_network;
  LoopbackListener m_listener;
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_connections{0};
  std::mutex m_mutex;
  std::condition_variable m_answered;
  std::vector<UpgradeReplyPlan> m_plans;
  std::vector<std::string> m_rawRequests;
  std::vector<std::string> m_plainRequests;
  unsigned m_keySeed = 4711;
  std::thread m_thread;
};

}  // namespace tvktest

#endif  // TVK_TESTS_SUPPORT_UPGRADESERVER_H
