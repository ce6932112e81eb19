/*
 * A loopback RTMP server for tests, run on one thread that accepts a connection and serves it to
 * the end before accepting the next. RunSession splits the incoming bytes into C0+C1, C2 and a
 * chunk stream. Each read goes into that connection's SessionRecord under lock_, and then the
 * current handler runs for each complete message. Posted actions run between reads on the same
 * thread. Tests read records through copies or the Wait methods. The Set options that shape writes
 * and reads (bytewise, random pieces, read rate, receive buffer) are plain fields with no locking,
 * so they are set before the traffic they affect.
 */
#include "support/RtmpScriptServer.h"

#include <cstring>

// The same option number on Winsock and on Linux; not part of the platform layer.
#ifndef TCP_NODELAY
#define TCP_NODELAY 1
#endif

namespace tvktest {
namespace {

const size_t kC0C1Size = 1537;
const int kShutdownSend = 1;  // SD_SEND on Winsock, SHUT_WR on POSIX
const size_t kHandshakeSize = 1536;

// Enters the critical section for its lifetime, so each early return in a locked block still
// leaves it.
class Guard {
 public:
  explicit Guard(CRITICAL_SECTION* cs) : cs_(cs) { EnterCriticalSection(cs_); }
  ~Guard() { LeaveCriticalSection(cs_); }

 private:
  CRITICAL_SECTION* cs_;
};

// Big-endian four bytes, as RTMP control messages carry numbers: 2500000 becomes 00 26 25 A0.
Bytes BE32(uint32_t v) {
  return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

}  // namespace

const RtmpMessage* RtmpScriptServer::SessionRecord::Find(
    const std::function<bool(const RtmpMessage&)>& pred) const {
  for (const RtmpMessage& m : messages)
    if (pred(m)) return &m;
  return nullptr;
}

const RtmpMessage* RtmpScriptServer::SessionRecord::FindCommand(const std::string& name) const {
  return Find([&](const RtmpMessage& m) { return m.IsCommand(name); });
}

void RtmpScriptServer::Session::SendCommand(uint32_t csid, uint32_t streamId,
                                            const std::vector<AmfValue>& values) {
  SendMessage(csid, kRtmpCommand, streamId, 0, AmfEncodeAll(values));
}

void RtmpScriptServer::Session::SendMessage(uint32_t csid, uint8_t type, uint32_t streamId,
                                            uint32_t timestamp, const Bytes& body) {
  SendRaw(EncodeRtmpMessage(csid, type, streamId, timestamp, body, outChunkSize_));
}

// The announcement itself still goes out at the old size, which is what the client expects. Only
// later messages use the new size.
void RtmpScriptServer::Session::SendSetChunkSize(uint32_t size) {
  SendMessage(2, kRtmpSetChunkSize, 0, 0, BE32(size));
  outChunkSize_ = size;
}

void RtmpScriptServer::Session::SendRaw(const Bytes& bytes) {
  server_->Write(*this, bytes.data(), bytes.size(), false);
}

RtmpScriptServer::RtmpScriptServer() {
  InitializeCriticalSection(&lock_);
  handler_ = AcceptPublish;
}

RtmpScriptServer::~RtmpScriptServer() {
  Stop();
  DeleteCriticalSection(&lock_);
}

// Port 0 lets bind pick a free port, and getsockname then reads back the one chosen. WSAStartup
// runs only while wsaStarted_ is false, and Stop pairs it with WSACleanup.
bool RtmpScriptServer::Start(unsigned short port) {
  WSADATA data;
  if (!wsaStarted_) wsaStarted_ = WSAStartup(0x0202, &data) == 0;
  listen_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (listen_ == INVALID_SOCKET) return false;
  sockaddr_in addr;
  std::memset(&addr, 0, sizeof addr);
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = inet_addr("127.0.0.1");
  addr.sin_port = htons(port);
  int len = sizeof addr;
  // Accepted sockets inherit the listener's buffer size.
  if (receiveBuffer_ > 0)
    setsockopt(listen_, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&receiveBuffer_),
               sizeof receiveBuffer_);
  if (bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listen_, 8) != 0 ||
      getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    closesocket(listen_);
    listen_ = INVALID_SOCKET;
    return false;
  }
  port_ = ntohs(addr.sin_port);
  stopEvent_ = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  DWORD id;
  thread_ = CreateThread(nullptr, 0, ThreadMain, this, 0, &id);
  return thread_ != nullptr;
}

// Each handle is cleared after it is closed, so a second call (TearDown, then the destructor) does
// nothing. The wait for the thread is bounded, and the handle is closed even when the wait times
// out.
void RtmpScriptServer::Stop() {
  if (thread_) {
    SetEvent(stopEvent_);
    WaitForSingleObject(thread_, 30000);
    CloseHandle(thread_);
    thread_ = nullptr;
  }
  if (stopEvent_) {
    CloseHandle(stopEvent_);
    stopEvent_ = nullptr;
  }
  if (listen_ != INVALID_SOCKET) {
    closesocket(listen_);
    listen_ = INVALID_SOCKET;
  }
  if (wsaStarted_) {
    WSACleanup();
    wsaStarted_ = false;
  }
}

std::string RtmpScriptServer::Url(const std::string& path) const {
  return "rtmp://127.0.0.1:" + std::to_string(port_) + "/" + path;
}

void RtmpScriptServer::SetHandler(Handler handler) {
  Guard guard(&lock_);
  handler_ = std::move(handler);
}

void RtmpScriptServer::Post(Action action) {
  Guard guard(&lock_);
  actions_.push_back(std::move(action));
}

int RtmpScriptServer::SessionCount() const {
  Guard guard(&lock_);
  return static_cast<int>(records_.size());
}

// Returns a copy taken under the lock, so the caller can inspect it while the server keeps
// appending. An index out of range gives an empty record.
RtmpScriptServer::SessionRecord RtmpScriptServer::Record(int index) const {
  Guard guard(&lock_);
  if (index < 0 || index >= static_cast<int>(records_.size())) return SessionRecord();
  return records_[static_cast<size_t>(index)];
}

// The predicate runs under the lock, so it sees records_ without tearing. Unlike WaitUntil, there
// is no final check after the deadline.
bool RtmpScriptServer::WaitFor(const RecordsPredicate& pred, unsigned timeoutMs) const {
  DWORD start = GetTickCount();
  for (;;) {
    {
      Guard guard(&lock_);
      if (pred(records_)) return true;
    }
    if (GetTickCount() - start >= timeoutMs) return false;
    Sleep(5);
  }
}

// The found message is copied out inside the predicate, while the lock is held, because the vector
// may grow (and move) right after.
bool RtmpScriptServer::WaitForMessage(int index,
                                      const std::function<bool(const RtmpMessage&)>& pred,
                                      unsigned timeoutMs, RtmpMessage* found) const {
  return WaitFor(
      [&](const std::vector<SessionRecord>& records) {
        if (index < 0 || index >= static_cast<int>(records.size())) return false;
        const RtmpMessage* m = records[static_cast<size_t>(index)].Find(pred);
        if (m && found) *found = *m;
        return m != nullptr;
      },
      timeoutMs);
}

bool RtmpScriptServer::WaitForCommand(int index, const std::string& name, unsigned timeoutMs,
                                      RtmpMessage* found) const {
  return WaitForMessage(
      index, [&](const RtmpMessage& m) { return m.IsCommand(name); }, timeoutMs, found);
}

// Replies on chunk stream 3 and message stream 0, echoing the client's transaction so it can match
// the answer to its request.
void RtmpScriptServer::SendResult(Session& session, double transaction,
                                  const std::vector<AmfValue>& rest) {
  std::vector<AmfValue> values = {AmfValue::String("_result"), AmfValue::Number(transaction)};
  values.insert(values.end(), rest.begin(), rest.end());
  session.SendCommand(3, 0, values);
}

// onStatus goes on chunk stream 5 and message stream 1 with transaction 0 and a null command
// object, followed by the level/code/description object.
void RtmpScriptServer::SendStatus(Session& session, const std::string& level,
                                  const std::string& code, const std::string& description) {
  session.SendCommand(5, 1,
                      {AmfValue::String("onStatus"), AmfValue::Number(0), AmfValue::Null(),
                       AmfValue::Object({{"level", AmfValue::String(level)},
                                         {"code", AmfValue::String(code)},
                                         {"description", AmfValue::String(description)}})});
}

void RtmpScriptServer::SendConnectError(Session& session, double transaction,
                                        const std::string& description, const std::string& code) {
  session.SendCommand(3, 0,
                      {AmfValue::String("_error"), AmfValue::Number(transaction), AmfValue::Null(),
                       AmfValue::Object({{"level", AmfValue::String("error")},
                                         {"code", AmfValue::String(code)},
                                         {"description", AmfValue::String(description)}})});
}

// Messages that are not AMF commands (audio, video, control) get no reply. Command names it does
// not list are also ignored, so the client waits for an answer that never comes.
void RtmpScriptServer::AcceptPublish(Session& session, const RtmpMessage& message) {
  if (message.type != kRtmpCommand) return;
  std::string name = message.Name();
  double transaction = message.Transaction();
  // Window size and peer bandwidth come before _result, so the client has both before it learns
  // the connect succeeded.
  if (name == "connect") {
    session.SendMessage(2, kRtmpWindowAckSize, 0, 0, BE32(2500000));
    Bytes bandwidth = BE32(2500000);
    bandwidth.push_back(2);
    session.SendMessage(2, kRtmpSetPeerBandwidth, 0, 0, bandwidth);
    SendResult(session, transaction,
               {AmfValue::Object({{"fmsVer", AmfValue::String("FMS/3,5,7,7009")},
                                  {"capabilities", AmfValue::Number(31)}}),
                AmfValue::Object({{"level", AmfValue::String("status")},
                                  {"code", AmfValue::String("NetConnection.Connect.Success")},
                                  {"description", AmfValue::String("Connection succeeded.")},
                                  {"objectEncoding", AmfValue::Number(0)}})});
  } else if (name == "releaseStream") {
    SendResult(session, transaction, {AmfValue::Null(), AmfValue::Undefined()});
  } else if (name == "FCPublish") {
    session.SendCommand(3, 0,
                        {AmfValue::String("onFCPublish"), AmfValue::Number(0), AmfValue::Null(),
                         AmfValue::Object({{"code", AmfValue::String("NetStream.Publish.Start")},
                                           {"description", AmfValue::String("FCPublish")}})});
  } else if (name == "createStream") {
    SendResult(session, transaction,
               {AmfValue::Null(), AmfValue::Number(session.Server().StreamId())});
  } else if (name == "publish") {
    SendStatus(session, "status", "NetStream.Publish.Start", "Publishing started.");
  }
}

DWORD WINAPI RtmpScriptServer::ThreadMain(LPVOID self) {
  static_cast<RtmpScriptServer*>(self)->Run();
  return 0;
}

bool RtmpScriptServer::Stopping() const {
  return WaitForSingleObject(stopEvent_, 0) == WAIT_OBJECT_0;
}

// Connections are served one at a time: while RunSession runs, further clients wait in the listen
// backlog. The 20 ms select timeout bounds how long Stop waits to be noticed.
void RtmpScriptServer::Run() {
  while (!Stopping()) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(listen_, &readable);
    timeval tv = {0, 20000};
    if (select(static_cast<int>(listen_) + 1, &readable, nullptr, nullptr, &tv) <= 0) continue;
    sockaddr_in peer;
    int peerLength = sizeof peer;
    SOCKET s = accept(listen_, reinterpret_cast<sockaddr*>(&peer), &peerLength);
    if (s != INVALID_SOCKET) RunSession(s);
  }
}

// Each action is taken out under the lock but run outside it. An action may therefore Post more
// actions, and those run in this same pass.
void RtmpScriptServer::RunActions(Session& session) {
  for (;;) {
    Action action;
    {
      Guard guard(&lock_);
      if (actions_.empty()) return;
      action = std::move(actions_.front());
      actions_.pop_front();
    }
    action(session);
  }
}

// Random pieces take precedence over bytewise mode but leave the handshake whole. Each step
// advances pieceSeed_ by a linear congruential formula, and 1 + (seed >> 16) % 200 gives a piece
// of 1 to 200 bytes, cut to what remains. On a failed send the rest of the data is dropped
// silently.
void RtmpScriptServer::Write(Session& session, const uint8_t* data, size_t length, bool handshake) {
  if (pieceSeed_ != 0 && !handshake) {
    size_t done = 0;
    while (done < length) {
      pieceSeed_ = pieceSeed_ * 1103515245u + 12345u;
      size_t piece = 1 + (pieceSeed_ >> 16) % 200;
      if (piece > length - done) piece = length - done;
      if (send(session.socket_, reinterpret_cast<const char*>(data + done), static_cast<int>(piece),
               0) <= 0)
        return;
      done += piece;
      Sleep(1);
    }
    return;
  }
  // send may accept only part of the buffer, so the loop resends the remainder until all is
  // written or send fails.
  if (!bytewise_) {
    size_t done = 0;
    while (done < length) {
      int n = send(session.socket_, reinterpret_cast<const char*>(data + done),
                   static_cast<int>(length - done), 0);
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
    return;
  }
  // Split delivery: pieces small enough that the client sees them separately.
  size_t done = 0;
  while (done < length) {
    size_t piece = 1;
    // In handshake mode the 3,073-byte reply goes out as 1 byte (S0), then 1,536 (S1), then 1,536
    // (S2). Other writes go out one byte each.
    if (handshake && done > 0)
      piece = length - done < kHandshakeSize ? length - done : kHandshakeSize;
    if (send(session.socket_, reinterpret_cast<const char*>(data + done), static_cast<int>(piece),
             0) <= 0)
      return;
    done += piece;
    Sleep(1);
  }
}

// S1 keeps its first 8 bytes zero and fills the rest from randomState_. That state carries over
// between connections, so each connection gets a different S1.
void RtmpScriptServer::AnswerHandshake(Session& session, const Bytes& c0c1) {
  Bytes reply;
  reply.push_back(s0_);
  Bytes s1(kHandshakeSize, 0);
  for (size_t i = 8; i < kHandshakeSize; ++i) {
    randomState_ = randomState_ * 1103515245u + 12345u;
    s1[i] = static_cast<uint8_t>(randomState_ >> 16);
  }
  reply.insert(reply.end(), s1.begin(), s1.end());
  reply.insert(reply.end(), c0c1.begin() + 1, c0c1.end());  // S2 echoes C1
  {
    Guard guard(&lock_);
    // S1 is recorded before it is sent, so a test can compare it with the C2 the client echoes.
    records_[static_cast<size_t>(session.index_)].s1 = s1;
  }
  Write(session, reply.data(), reply.size(), true);
}

// An orderly close: FIN first, then read (and drop) what the client still sends
// until it closes too or falls silent. Closing with unread bytes would send a
// reset instead, which the client rightly reports as an error.
bool RtmpScriptServer::Drain(SOCKET s) {
  shutdown(s, kShutdownSend);
  char buffer[16384];
  for (;;) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(s, &readable);
    timeval tv = {0, 200000};
    if (select(static_cast<int>(s) + 1, &readable, nullptr, nullptr, &tv) <= 0) return false;
    int got = recv(s, buffer, sizeof buffer, 0);
    if (got <= 0) return got == 0;
  }
}

// Nagle is turned off so each small reply, and each piece of split delivery, leaves at once
// instead of being merged.
void RtmpScriptServer::RunSession(SOCKET s) {
  int one = 1;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
  int index;
  {
    Guard guard(&lock_);
    // The record is added before any byte is read, so SessionCount and the index are visible as
    // soon as the connection is accepted.
    records_.emplace_back();
    index = static_cast<int>(records_.size()) - 1;
  }
  Session session(this, s, index);
  Bytes c0c1;
  Bytes c2;
  RtmpChunkReader reader;
  std::vector<char> buffer(65536);
  bool peerClosed = false;
  const uint64_t readStartMs = GetTickCount64();
  uint64_t readTotal = 0;  // what the read rate has allowed so far
  while (!Stopping() && !session.closing_) {
    // Actions run on each pass, paused or not, so a posted action can resume reading or close the
    // connection.
    RunActions(session);
    if (session.closing_) break;
    if (session.paused_) {
      Sleep(5);
      continue;
    }
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(s, &readable);
    timeval tv = {0, 20000};
    int ready = select(static_cast<int>(s) + 1, &readable, nullptr, nullptr, &tv);
    if (ready < 0) break;
    if (ready == 0) continue;
    size_t want = buffer.size();
    // Example: at 100,000 B/s the burst is 5,000 bytes. After 1,000 ms due is 100,000. If
    // readTotal was 0 it is lifted to 95,000, so at most 5,000 bytes are read. The 1,460-byte
    // floor keeps low rates at about one TCP segment a read.
    if (readRate_ != 0) {
      // A token bucket holding at most a twentieth of a second's bytes.
      const uint64_t due = (GetTickCount64() - readStartMs) * readRate_ / 1000;
      const uint64_t burst = readRate_ / 20 > 1460 ? readRate_ / 20 : 1460;
      if (due > readTotal + burst) readTotal = due - burst;
      if (due <= readTotal) {
        Sleep(2);
        continue;
      }
      if (due - readTotal < want) want = static_cast<size_t>(due - readTotal);
    }
    int got = recv(s, buffer.data(), static_cast<int>(want), 0);
    // recv returning 0 is an orderly close by the client. A negative value is an error and leaves
    // peerClosed false.
    if (got <= 0) {
      peerClosed = got == 0;
      break;
    }
    readTotal += static_cast<uint64_t>(got);
    const uint64_t arrivedMs = GetTickCount64();
    const uint8_t* p = reinterpret_cast<const uint8_t*>(buffer.data());
    size_t n = static_cast<size_t>(got);
    // The first 1,537 bytes are C0+C1, wherever the reads split them. Example: a first read of
    // 4,000 bytes gives 1,537 to C0+C1 and 1,536 to C2, and feeds the remaining 927 to the chunk
    // reader.
    if (c0c1.size() < kC0C1Size) {
      size_t take = n < kC0C1Size - c0c1.size() ? n : kC0C1Size - c0c1.size();
      c0c1.insert(c0c1.end(), p, p + take);
      p += take;
      n -= take;
      if (c0c1.size() == kC0C1Size) {
        {
          Guard guard(&lock_);
          records_[static_cast<size_t>(index)].c0c1 = c0c1;
        }
        AnswerHandshake(session, c0c1);
      }
    }
    // Bytes used up by C0+C1 alone skip the record update below, so bytesAfterC1 starts counting
    // only after them.
    if (n == 0) continue;
    size_t c2Take = 0;
    if (c2.size() < kHandshakeSize) {
      c2Take = n < kHandshakeSize - c2.size() ? n : kHandshakeSize - c2.size();
      c2.insert(c2.end(), p, p + c2Take);
    }
    std::vector<RtmpMessage> messages;
    reader.Feed(p + c2Take, n - c2Take, &messages);
    for (RtmpMessage& m : messages) m.arrivedMs = arrivedMs;
    {
      Guard guard(&lock_);
      SessionRecord& record = records_[static_cast<size_t>(index)];
      // This total includes the C2 bytes as well as the chunk bytes after them.
      record.bytesAfterC1 += n;
      record.c2 = c2;
      record.completeChunks = reader.CompleteChunks();
      record.pendingChunkBytes = reader.PendingBytes();
      record.protocolError = reader.Failed();
      record.messages.insert(record.messages.end(), messages.begin(), messages.end());
    }
    // The handler is copied under the lock and called outside it. A handler that calls SetHandler
    // keeps running from the copy, and the rest of this read's messages still go to the copy.
    Handler handler;
    {
      Guard guard(&lock_);
      handler = handler_;
    }
    for (const RtmpMessage& m : messages) {
      // Once a handler closes the connection, later messages from the same read are recorded but
      // not answered.
      if (session.closing_) break;
      if (handler) handler(session, m);
    }
  }
  // A zero linger makes closesocket drop the connection with a reset instead of a FIN. A close
  // asked for while the server is stopping skips Drain and closes directly.
  if (session.resetting_) {
    linger abortive;
    abortive.l_onoff = 1;
    abortive.l_linger = 0;
    setsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abortive), sizeof abortive);
  } else if (session.closing_ && !Stopping()) {
    peerClosed = Drain(s);
  }
  closesocket(s);
  // ended is set last, under the lock, so a waiter that sees it also sees the final peerClosed.
  Guard guard(&lock_);
  records_[static_cast<size_t>(index)].peerClosed = peerClosed;
  records_[static_cast<size_t>(index)].ended = true;
}

}  // namespace tvktest
