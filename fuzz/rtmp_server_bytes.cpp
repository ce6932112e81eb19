// Everything the publisher reads from a server after the handshake, fed to
// the client's own protocol session: chunk reassembly (with the server's Set
// Chunk Size), command recognition, the replies to the publish sequence, the
// Adobe description and the reconnect request.
//
// The session keeps state across deliveries, so the bytes are fed twice:
// whole, and cut into pieces whose sizes the first input bytes choose (inside
// headers, inside bodies, one byte at a time). Both must ask for the same
// messages and raise the same events.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzQuiet.h"
#include "rtmp/RtmpCommands.h"
#include "rtmp/RtmpSession.h"
#include "rtmp/RtmpUrl.h"

TVK_FUZZ_QUIET_STDOUT

namespace {

int FixedRandom() { return 0x2A; }

// What the session asked for, as a digest to compare the two deliveries.
class Recorder : public CRtmpSession::ISink {
 public:
  explicit Recorder(CRtmpSession* session) : m_session(session) {}

  void SendRaw(const char* data, int length) override {
    if (length < 0) std::abort();
    Add("raw", data, static_cast<size_t>(length));
  }
  void SendMessage(const RtmpPacket& packet) override {
    if (packet.bodySize > kRtmpCommandBufferSize && packet.messageType == RTMP_MSG_COMMAND) {
      std::abort();
    }
    Add("msg", packet.body, packet.bodySize);
    log.push_back(static_cast<char>(packet.chunkStreamId));
    log.push_back(static_cast<char>(packet.messageType));
  }
  void SetOutChunkSize(int32_t size) override { log += "size" + std::to_string(size); }
  void OnHandshakeDone() override { log += "done"; }
  void OnNotRtmp(unsigned char firstByte) override { log += "not" + std::to_string(firstByte); }
  void OnPublishStart() override {
    log += "start";
    m_session->SetState(RTMP_STATE_PUBLISHING);
  }
  void OnReconnectRequest(const char* tcUrl, int length) override {
    if (tcUrl != nullptr && length < 0) std::abort();
    Add("move", tcUrl, tcUrl != nullptr ? static_cast<size_t>(length) : 0);
  }
  void OnAcknowledged(uint32_t bytes) override { log += "ack" + std::to_string(bytes); }
  void OnCommandEvent(TVK_EVENT event) override { log += "event" + std::to_string(event); }

  std::string log;

 private:
  void Add(const char* what, const char* data, size_t length) {
    uint32_t hash = 2166136261u;
    for (size_t i = 0; i < length; ++i) hash = (hash ^ static_cast<uint8_t>(data[i])) * 16777619u;
    log += what + std::to_string(length) + ":" + std::to_string(hash) + ";";
  }

  CRtmpSession* m_session;
};

struct Run {
  RtmpConnectParams params;
  CRtmpSession session{FixedRandom};

  Run() { session.SetParams(&params); }

  // Each input starts from the same record: replies rewrite parts of it.
  void Prepare() {
    std::memset(&params, 0, sizeof params);
    const char url[] = "rtmp://127.0.0.1:1935/live/cam1";
    CopyRtmpText(params.url, url);
    ParseRtmpUrl(url, &params);
    CopyRtmpText(params.user, "user");
    CopyRtmpText(params.password, "password");
    CopyRtmpText(params.authMod, "adobe");
    params.streamId = 1;
  }
};

// A server's handshake answer, ahead of the fuzzer's bytes.
const std::vector<char>& Handshake() {
  static const std::vector<char> bytes = [] {
    std::vector<char> b(kRtmpS0S1S2Size, 0x11);
    b[0] = static_cast<char>(kRtmpVersion);
    return b;
  }();
  return bytes;
}

std::string Deliver(Run* run, const uint8_t* data, size_t size, const uint8_t* sizes,
                    size_t nSizes) {
  Recorder out(&run->session);
  run->Prepare();
  run->session.Reset();
  run->session.Begin(&out);
  run->session.Feed(Handshake().data(), static_cast<int>(Handshake().size()), &out);
  size_t pos = 0;
  for (size_t turn = 0; pos < size; ++turn) {
    size_t piece = nSizes > 0 ? sizes[turn % nSizes] : 0;
    if (piece == 0 || piece > size - pos) piece = size - pos;
    // Each piece in a heap copy of exactly its size, so a read past it shows.
    std::vector<char> copy(data + pos, data + pos + piece);
    run->session.Feed(copy.data(), static_cast<int>(piece), &out);
    pos += piece;
  }
  return out.log;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Run* whole = new Run();
  static Run* split = new Run();
  // Up to four bytes of piece sizes, used in turn; 0 means the rest at once.
  const size_t nSizes = size < 4 ? size : 4;
  const uint8_t* sizes = data;
  data += nSizes;
  size -= nSizes;

  const std::string a = Deliver(whole, data, size, sizes, 0);
  const std::string b = Deliver(split, data, size, sizes, nSizes);
  if (a != b) std::abort();
  return 0;
}
