#include "support/UpgradeServer.h"

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>

// The build passes the library's setting; the default is the library's default.
#ifndef TVK_UPGRADE_SHARED_KEY
#define TVK_UPGRADE_SHARED_KEY "tobrixan4826"
#endif

namespace tvktest {

namespace {

const char kSharedKey[] = TVK_UPGRADE_SHARED_KEY;
const size_t kSharedKeyLength = sizeof(kSharedKey) - 1;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool StartsWithNoCase(const std::string& text, size_t pos, const char* prefix) {
  for (size_t i = 0; prefix[i] != '\0'; ++i) {
    if (pos + i >= text.size() || std::tolower(static_cast<unsigned char>(text[pos + i])) !=
                                      std::tolower(static_cast<unsigned char>(prefix[i]))) {
      return false;
    }
  }
  return true;
}

// Length of one whole request at the start of buffer, or 0 while incomplete.
size_t WholeRequestLength(const std::string& buffer, size_t* bodyStart, size_t* bodyLength) {
  const size_t headerEnd = buffer.find("\r\n\r\n");
  if (headerEnd == std::string::npos) {
    return 0;
  }
  size_t length = 0;
  for (size_t line = buffer.find("\r\n") + 2; line < headerEnd;
       line = buffer.find("\r\n", line) + 2) {
    if (StartsWithNoCase(buffer, line, "Content-Length:")) {
      length = std::strtoul(buffer.c_str() + line + 15, nullptr, 10);
    }
  }
  *bodyStart = headerEnd + 4;
  *bodyLength = length;
  return buffer.size() >= *bodyStart + length ? *bodyStart + length : 0;
}

void Pause(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace

const char* UpgradeTestSharedKey() {
  return kSharedKey;
}

std::string UpgradeScramble(const std::string& plain, const std::string& keyText) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  size_t j = 0;
  for (size_t i = 0; i < plain.size(); ++i) {
    const unsigned char k = static_cast<unsigned char>(keyText[i % keyText.size()]);
    for (unsigned char b : {k, static_cast<unsigned char>(plain[i] ^ k)}) {
      const unsigned char x = b ^ static_cast<unsigned char>(kSharedKey[j++ % kSharedKeyLength]);
      hex += kDigits[x >> 4];
      hex += kDigits[x & 15];
    }
  }
  return hex;
}

std::string UpgradeUnscramble(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    const int hi = HexValue(hex[i]), lo = HexValue(hex[i + 1]);
    if (hi < 0 || lo < 0) {
      break;
    }
    bytes += static_cast<char>((hi * 16 + lo) ^ kSharedKey[bytes.size() % kSharedKeyLength]);
  }
  std::string plain;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const char c = static_cast<char>(bytes[i] ^ bytes[i + 1]);
    if (c == '\0') {
      break;
    }
    plain += c;
  }
  return plain;
}

std::string UpgradeReplyJson(const std::string& version, const std::string& urlConn,
                             const std::string& addTime, const std::string& resultVersions) {
  return "{\"result_versions\": " + resultVersions + ", \"version\": {\"softwareVersion\": \"" +
         version + "\", \"urlConn\": \"" + urlConn + "\", \"addTime\": \"" + addTime + "\"}}";
}

UpgradeServer::UpgradeServer() {
  if (m_listener.IsOpen()) {
    m_thread = std::thread([this] { Run(); });
  }
}

UpgradeServer::~UpgradeServer() {
  m_stop = true;
  if (m_thread.joinable()) {
    m_thread.join();
  }
}

std::string UpgradeServer::Url(const std::string& host, const std::string& path) const {
  return "http://" + host + ":" + std::to_string(Port()) + path;
}

void UpgradeServer::SetReplies(const std::vector<UpgradeReplyPlan>& plans) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_plans = plans;
}

bool UpgradeServer::WaitForRequests(size_t count) {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_answered.wait_for(lock, std::chrono::seconds(30),
                             [&] { return m_rawRequests.size() >= count; });
}

std::vector<std::string> UpgradeServer::RawRequests() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_rawRequests;
}

std::vector<std::string> UpgradeServer::PlainRequests() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_plainRequests;
}

void UpgradeServer::Run() {
  while (!m_stop) {
    std::unique_ptr<LoopbackPeer> peer = m_listener.Accept(100);
    if (peer) {
      ++m_connections;
      Serve(*peer);
    }
  }
}

void UpgradeServer::Serve(LoopbackPeer& peer) {
  std::string buffer;
  while (!m_stop) {
    fd_set readSet;
    FD_ZERO(&readSet);
    FD_SET(peer.Handle(), &readSet);
    timeval limit = {0, 100000};
    const int ready =
        select(static_cast<int>(peer.Handle()) + 1, &readSet, nullptr, nullptr, &limit);
    if (ready < 0) {
      return;
    }
    if (ready == 0) {
      continue;
    }
    char chunk[4096];
    const int n = recv(peer.Handle(), chunk, sizeof(chunk), 0);
    if (n <= 0) {
      return;
    }
    buffer.append(chunk, static_cast<size_t>(n));
    size_t bodyStart = 0, bodyLength = 0;
    while (size_t whole = WholeRequestLength(buffer, &bodyStart, &bodyLength)) {
      const std::string request = buffer.substr(0, whole);
      const std::string body = buffer.substr(bodyStart, bodyLength);
      buffer.erase(0, whole);
      UpgradeReplyPlan plan;
      size_t index = 0;
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        index = m_rawRequests.size();
        if (!m_plans.empty()) {
          plan = m_plans[index < m_plans.size() ? index : m_plans.size() - 1];
        }
      }
      const bool keepOpen = Reply(peer, plan);
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_rawRequests.push_back(request);
        m_plainRequests.push_back(
            body.compare(0, 4, "api=") == 0 ? UpgradeUnscramble(body.substr(4)) : std::string());
      }
      m_answered.notify_all();
      if (!keepOpen) {
        peer.Close();
        return;
      }
    }
  }
}

bool UpgradeServer::Reply(LoopbackPeer& peer, const UpgradeReplyPlan& plan) {
  if (!plan.raw.empty()) {
    peer.Write(plan.raw);
    return plan.contentLength && !plan.closeAfter;
  }
  std::string head, body;  // head: all before the last body
  std::string reply;
  for (const UpgradeReplyPlan* p = &plan; p != nullptr; p = p->then.get()) {
    body = p->body;
    if (body.empty()) {
      m_keySeed = m_keySeed * 1103515245u + 12345u;
      const std::string key = std::to_string((m_keySeed >> 16) & 0x7FFF);
      body = "{\"api\":\"" + UpgradeScramble(p->plainJson, key) + "\"}";
    }
    std::string header = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n";
    if (p->contentLength) {
      const long length =
          p->declaredLength >= 0 ? p->declaredLength : static_cast<long>(body.size());
      header += "Content-Length: " + std::to_string(length) + "\r\n";
    }
    header += "\r\n";
    reply += header + body;
  }
  // A split delivery splits the last reply of the flight.
  head = reply.substr(0, reply.size() - body.size());
  // Small writes must leave at once for the split deliveries to be split.
  int noDelay = 1;
  setsockopt(peer.Handle(), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay),
             sizeof(noDelay));
  switch (plan.delivery) {
    case UpgradeReplyPlan::kWhole:
      peer.Write(reply);
      break;
    case UpgradeReplyPlan::kHeaderThenBody:
      peer.Write(head);
      Pause(100);
      peer.Write(body);
      break;
    case UpgradeReplyPlan::kByteByByte:
      for (char c : reply) {
        if (!peer.Write(&c, 1)) {
          break;
        }
        Pause(1);
      }
      break;
  }
  return plan.contentLength && !plan.closeAfter;
}

}  // namespace tvktest
