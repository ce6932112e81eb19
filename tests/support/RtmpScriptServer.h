// A scripted, in-process RTMP server on a loopback port for what real servers
// will not do on demand: authentication challenges, rejections, odd handshakes,
// split delivery and hostile bytes. It runs one connection at a time on its own
// thread, records everything each client connection sent, and lets a handler
// (or actions posted by the test) decide every reply. Built on the Winsock names
// of platform/Platform.h so it runs under wine too.
#ifndef TVK_TESTS_SUPPORT_RTMPSCRIPTSERVER_H
#define TVK_TESTS_SUPPORT_RTMPSCRIPTSERVER_H

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "support/RtmpAmf.h"
#include "support/RtmpChunkReader.h"

namespace tvktest {

class RtmpScriptServer {
 public:
  // One accepted connection; used on the server thread by handlers and actions.
  class Session {
   public:
    int Index() const { return index_; }
    RtmpScriptServer& Server() { return *server_; }

    void SendCommand(uint32_t csid, uint32_t streamId, const std::vector<AmfValue>& values);
    void SendMessage(uint32_t csid, uint8_t type, uint32_t streamId, uint32_t timestamp,
                     const Bytes& body);
    // Announces a chunk size and uses it for every later message.
    void SendSetChunkSize(uint32_t size);
    // Changes the chunk size of later messages without announcing it.
    void SetOutChunkSize(uint32_t size) { outChunkSize_ = size; }
    void SendRaw(const Bytes& bytes);
    // Closes the connection once the current handler or action returns.
    void Close() { closing_ = true; }
    // Closes abortively (the client sees a reset) once the handler returns.
    void Reset() { closing_ = resetting_ = true; }
    // While paused the server reads nothing from this connection (its kernel
    // buffers fill up and the client's sends back up).
    void PauseReading(bool paused) { paused_ = paused; }

   private:
    friend class RtmpScriptServer;
    Session(RtmpScriptServer* server, SOCKET socket, int index)
        : server_(server), socket_(socket), index_(index) {}

    RtmpScriptServer* server_;
    SOCKET socket_;
    int index_;
    uint32_t outChunkSize_ = 128;
    bool closing_ = false;
    bool resetting_ = false;
    bool paused_ = false;
  };

  struct SessionRecord {
    Bytes c0c1;                 // the client's first 1,537 bytes
    Bytes s1;                   // the S1 this server sent
    Bytes c2;                   // the 1,536 bytes that followed C0 and C1
    uint64_t bytesAfterC1 = 0;  // everything received after C0 and C1
    std::vector<RtmpMessage> messages;
    uint64_t completeChunks = 0;   // chunks fully received
    size_t pendingChunkBytes = 0;  // bytes of a chunk that never completed
    bool protocolError = false;    // the client's chunk stream was malformed
    bool peerClosed = false;       // the client closed the connection
    bool ended = false;            // the connection is over

    // The first message for which pred holds, or null.
    const RtmpMessage* Find(const std::function<bool(const RtmpMessage&)>& pred) const;
    const RtmpMessage* FindCommand(const std::string& name) const;
  };

  using Handler = std::function<void(Session&, const RtmpMessage&)>;
  using Action = std::function<void(Session&)>;
  using RecordsPredicate = std::function<bool(const std::vector<SessionRecord>&)>;

  RtmpScriptServer();
  ~RtmpScriptServer();
  RtmpScriptServer(const RtmpScriptServer&) = delete;
  RtmpScriptServer& operator=(const RtmpScriptServer&) = delete;

  // Listens on 127.0.0.1 at a free port (or the one given) and starts the
  // server thread.
  bool Start(unsigned short port = 0);
  void Stop();
  int Port() const { return port_; }
  // "rtmp://127.0.0.1:PORT/" + path
  std::string Url(const std::string& path) const;

  // Replies to each complete client message; AcceptPublish by default.
  void SetHandler(Handler handler);
  // The version byte sent as S0 (3 for RTMP).
  void SetHandshakeVersion(uint8_t s0) { s0_ = s0; }
  // Delivers the handshake in pieces of 1, 1,536 and 1,536 bytes and every later
  // reply one byte at a time, pausing between pieces.
  void SetBytewise(bool on) { bytewise_ = on; }
  // Delivers every later write in pieces of pseudo-random sizes (1 to 200 bytes,
  // from seed), pausing between them; 0 switches it off.
  void SetRandomPieces(uint32_t seed) { pieceSeed_ = seed; }
  // A small receive buffer (set before Start) makes a paused connection back up
  // into the client's own send queue sooner.
  void SetReceiveBuffer(int bytes) { receiveBuffer_ = bytes; }
  // Reads at most this many bytes a second from each connection (a busy
  // ingest, a slow relay); 0: as fast as they come. Set before Start.
  void SetReadRate(uint64_t bytesPerSecond) { readRate_ = bytesPerSecond; }
  // The stream id createStream returns (AcceptPublish).
  void SetStreamId(uint32_t id) { streamId_ = id; }
  uint32_t StreamId() const { return streamId_; }

  // Runs action on the server thread in the current connection (or the next one
  // when none is open).
  void Post(Action action);

  int SessionCount() const;
  SessionRecord Record(int index) const;
  // Polls pred over all records (under the server's lock) until it holds or
  // timeoutMs passed: a hang guard, not a timing check.
  bool WaitFor(const RecordsPredicate& pred, unsigned timeoutMs) const;
  // Waits for a message in connection index for which pred holds; copies it out.
  bool WaitForMessage(int index, const std::function<bool(const RtmpMessage&)>& pred,
                      unsigned timeoutMs, RtmpMessage* found = nullptr) const;
  bool WaitForCommand(int index, const std::string& name, unsigned timeoutMs,
                      RtmpMessage* found = nullptr) const;

  // A standard server's answers: connect -> window size, peer bandwidth and
  // _result; releaseStream -> _result; FCPublish -> onFCPublish; createStream ->
  // _result with StreamId(); publish -> onStatus "NetStream.Publish.Start".
  static void AcceptPublish(Session& session, const RtmpMessage& message);
  // Convenience replies.
  static void SendResult(Session& session, double transaction, const std::vector<AmfValue>& rest);
  static void SendStatus(Session& session, const std::string& level, const std::string& code,
                         const std::string& description);
  static void SendConnectError(Session& session, double transaction, const std::string& description,
                               const std::string& code = "NetConnection.Connect.Rejected");

 private:
  static DWORD WINAPI ThreadMain(LPVOID self);
  void Run();
  void RunSession(SOCKET socket);
  void RunActions(Session& session);
  bool Drain(SOCKET socket);
  bool Stopping() const;
  void Write(Session& session, const uint8_t* data, size_t length, bool handshake);
  void AnswerHandshake(Session& session, const Bytes& c0c1);

  SOCKET listen_ = INVALID_SOCKET;
  HANDLE thread_ = nullptr;
  HANDLE stopEvent_ = nullptr;
  int port_ = -1;
  bool wsaStarted_ = false;
  uint8_t s0_ = 3;
  bool bytewise_ = false;
  uint32_t pieceSeed_ = 0;
  uint32_t streamId_ = 1;
  int receiveBuffer_ = 0;
  uint64_t readRate_ = 0;
  uint32_t randomState_ = 12345;

  mutable CRITICAL_SECTION lock_;  // guards records_, actions_ and handler_
  std::vector<SessionRecord> records_;
  std::deque<Action> actions_;
  Handler handler_;
};

}  // namespace tvktest

#endif  // TVK_TESTS_SUPPORT_RTMPSCRIPTSERVER_H
