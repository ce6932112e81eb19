// Everything the publisher reads from a server after the handshake, as the
// client chains it: chunk reassembly (with Set Chunk Size taken as the client
// takes it), command recognition and the values read from _result, _error and
// onStatus, including the Adobe description.
//
// The reader keeps state across deliveries, so the bytes are fed twice: whole,
// and cut into pieces whose sizes the first input bytes choose (inside
// headers, inside bodies, one byte at a time). Both must give the same
// messages.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include "FuzzQuiet.h"
#include "rtmp/Amf0.h"
#include "rtmp/RtmpChunkReader.h"
#include "rtmp/RtmpConnectParams.h"
#include "rtmp/RtmpResponse.h"

TVK_FUZZ_QUIET_STDOUT

namespace {

class Sink : public CRtmpChunkReader::IMessageSink {
 public:
  explicit Sink(CRtmpChunkReader* reader) : m_reader(reader) {}
  void HandleMessage(const CRtmpChunkReader::Message& message) override {
    const char* body = message.pBody;
    const int length = message.nLength;
    if (length < 0 || length > CRtmpChunkReader::kBufferSize) std::abort();
    // A digest of what arrived, to compare the two deliveries.
    uint32_t hash = 2166136261u;
    for (int i = 0; i < length; ++i) hash = (hash ^ static_cast<uint8_t>(body[i])) * 16777619u;
    log.push_back({message.nChunkStreamId, message.nMessageType, message.nTimestamp,
                   message.nMessageStreamId, static_cast<uint32_t>(length), hash});
    if (message.nChunkStreamId == 2 && message.nMessageType == 1 && length >= 4) {
      m_reader->SetInChunkSize(static_cast<int32_t>(GetInt32BE(body)));
    }
    // Acknowledgement: the client reads the byte count only from a body of
    // at least four bytes.
    if (message.nMessageType == 3 && length >= 4) m_acknowledged += GetInt32BE(body);
    ReadCommand(body, length);
  }

  struct Entry {
    int csid;
    int type;
    uint32_t time;
    uint32_t stream;
    uint32_t length;
    uint32_t hash;
    bool operator==(const Entry& o) const {
      return csid == o.csid && type == o.type && time == o.time && stream == o.stream &&
             length == o.length && hash == o.hash;
    }
  };
  std::vector<Entry> log;

 private:
  static void ReadCommand(const char* body, int length) {
    int nameEnd = 0;
    const RtmpCommandKind kind = RecogniseRtmpCommand(body, length, &nameEnd);
    if (kind == RTMP_COMMAND_OTHER) return;
    if (nameEnd < 0 || nameEnd > length) std::abort();
    int value = 0;
    ReadResultTransaction(body, length, nameEnd, &value);
    ReadResultStreamId(body, length, nameEnd, &value);
    const char* text = nullptr;
    int textLength = 0;
    for (const char* name : {"code", "description", "level"}) {
      if (!FindInfoProperty(body, length, nameEnd, name, &text, &textLength)) continue;
      if (textLength < 0 || text < body || text + textLength > body + length) std::abort();
      char salt[kRtmpTextSize];
      char opaque[kRtmpTextSize];
      ExtractAuthValue(text, textLength, "salt=", salt, sizeof salt);
      ExtractAuthValue(text, textLength, "opaque=", opaque, sizeof opaque);
      RtmpTextContains(text, textLength, "?reason=needauth");
      char response[32];
      ComputeAdobeResponse("user", "password", salt, opaque, "NBIAAA==", response);
    }
  }

  CRtmpChunkReader* m_reader;
  uint64_t m_acknowledged = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static CRtmpChunkReader* whole = new CRtmpChunkReader();
  static CRtmpChunkReader* split = new CRtmpChunkReader();
  // Up to four bytes of piece sizes, used in turn; 0 means the rest at once.
  const size_t nSizes = size < 4 ? size : 4;
  const uint8_t* sizes = data;
  data += nSizes;
  size -= nSizes;

  whole->Reset();
  Sink wholeSink(whole);
  if (size > 0)
    whole->ReceiveChunks(reinterpret_cast<const char*>(data), static_cast<int>(size), &wholeSink);

  split->Reset();
  Sink splitSink(split);
  size_t pos = 0;
  for (size_t turn = 0; pos < size; ++turn) {
    size_t piece = nSizes > 0 ? sizes[turn % nSizes] : 0;
    if (piece == 0 || piece > size - pos) piece = size - pos;
    // Each piece in a heap copy of exactly its size, so a read past it shows.
    std::vector<char> copy(data + pos, data + pos + piece);
    split->ReceiveChunks(copy.data(), static_cast<int>(piece), &splitSink);
    pos += piece;
  }
  if (!(wholeSink.log == splitSink.log)) std::abort();
  return 0;
}
