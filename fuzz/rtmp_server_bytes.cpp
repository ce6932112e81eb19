// libFuzzer target for everything the publisher reads from a server after the
// handshake: chunk reassembly (with Set Chunk Size taken as the client does),
// message headers, command recognition and the values read from _result,
// _error and onStatus, including the Adobe description.
//   clang++ -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -Isrc -Iinclude \
//     fuzz/rtmp_server_bytes.cpp src/rtmp/Amf0.cpp src/rtmp/RtmpChunkReader.cpp \
//     src/rtmp/RtmpResponse.cpp src/codec/Base64.cpp src/codec/Md5.cpp \
//     -o build/fuzz_rtmp_server_bytes
//   build/fuzz_rtmp_server_bytes -max_len=65536 -max_total_time=60 > /dev/null
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>

#include "rtmp/Amf0.h"
#include "rtmp/RtmpChunkReader.h"
#include "rtmp/RtmpResponse.h"

namespace {

class Sink : public CRtmpChunkReader::IMessageSink {
 public:
  explicit Sink(CRtmpChunkReader* reader) : m_reader(reader) {}
  void HandleMessage(const CRtmpChunkReader::Message& message) override {
    const char* body = message.pBody;
    const int length = message.nLength;
    if (length < 0 || length > CRtmpChunkReader::kBufferSize) std::abort();
    if (message.nChunkStreamId == 2 && message.nMessageType == 1 && length >= 4) {
      m_reader->SetInChunkSize(static_cast<int32_t>(GetInt32BE(body)));
    }
    int nameEnd = 0;
    const RtmpCommandKind kind = RecogniseRtmpCommand(body, length, &nameEnd);
    if (kind == RTMP_COMMAND_OTHER) return;
    if (nameEnd > length) std::abort();
    int value = 0;
    ReadResultTransaction(body, length, nameEnd, &value);
    ReadResultStreamId(body, length, nameEnd, &value);
    const char* text = nullptr;
    int textLength = 0;
    for (const char* name : {"code", "description"}) {
      if (!FindInfoProperty(body, length, nameEnd, name, &text, &textLength)) continue;
      if (text < body || text + textLength > body + length) std::abort();
      char out[260];
      ExtractAuthValue(text, textLength, "salt=", out, sizeof out);
      ExtractAuthValue(text, textLength, "opaque=", out, sizeof out);
      RtmpTextContains(text, textLength, "?reason=needauth");
      char response[32];
      ComputeAdobeResponse("user", "password", out, out, "NBIAAA==", response);
    }
  }

 private:
  CRtmpChunkReader* m_reader;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static CRtmpChunkReader* reader = new CRtmpChunkReader();
  reader->Reset();
  Sink sink(reader);
  // The first byte picks the piece size, so splits inside headers and bodies
  // are explored as well as whole deliveries.
  size_t piece = size > 0 ? (data[0] % 64) + 1 : 1;
  if (size > 0 && data[0] >= 192) piece = 4096;
  for (size_t pos = size > 0 ? 1 : 0; pos < size; pos += piece) {
    const size_t n = size - pos < piece ? size - pos : piece;
    reader->ReceiveChunks(reinterpret_cast<const char*>(data + pos), static_cast<int>(n), &sink);
  }
  return 0;
}
