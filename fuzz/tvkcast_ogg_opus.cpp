// tvkcast's Ogg Opus reader over arbitrary file contents: the packets found
// lie inside the collected data, follow each other without gaps, each has a
// duration its TOC allows, and their times only go forward.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzQuiet.h"
#include "OggOpusReader.h"

TVK_FUZZ_QUIET_STDOUT

using namespace tvkcast;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);  // nothing past the end
  OggOpusStream stream;
  std::string error;
  const bool ok = ReadOggOpus(bytes.data(), size, stream, error);
  if (ok != error.empty()) std::abort();
  if (!ok) return 0;
  size_t next = 0;
  for (size_t i = 0; i < stream.packets.size(); ++i) {
    const OggOpusPacket& p = stream.packets[i];
    if (p.offset != next || p.length == 0 || p.length > kOggMaxPacketBytes ||
        p.offset + p.length > stream.data.size()) {
      std::abort();
    }
    if (p.samples != OpusPacketSamples(stream.data.data() + p.offset, p.length)) std::abort();
    if (i > 0 && p.timeUs < stream.packets[i - 1].timeUs) std::abort();
    next = p.offset + p.length;
  }
  if (next != stream.data.size()) std::abort();
  return 0;
}
