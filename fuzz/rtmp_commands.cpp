// The readers of one server message body, without the chunk layer in front:
// AMF0 property lookup, command recognition and the _result/_error/onStatus
// values, on every offset a hostile body can claim.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <vector>

#include "FuzzQuiet.h"
#include "rtmp/Amf0.h"
#include "rtmp/RtmpResponse.h"

TVK_FUZZ_QUIET_STDOUT

namespace {

void CheckInside(const char* body, int length, const char* value, int valueLength) {
  if (valueLength < 0 || value < body || value + valueLength > body + length) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  // A heap copy of exactly the input, so a read past the body shows.
  std::vector<char> copy(data, data + size);
  const char* body = copy.data();
  const int length = static_cast<int>(size);

  int nameEnd = -1;
  const RtmpCommandKind kind = RecogniseRtmpCommand(body, length, &nameEnd);
  if (kind != RTMP_COMMAND_OTHER && (nameEnd < 0 || nameEnd > length)) std::abort();
  // The readers behind the name, also at offsets the recogniser would not give.
  for (int offset : {nameEnd, 0, length / 2, length}) {
    if (offset < 0) continue;
    int value = 0;
    ReadResultTransaction(body, length, offset, &value);
    ReadResultStreamId(body, length, offset, &value);
    for (const char* name : {"code", "description", "level", ""}) {
      const char* text = nullptr;
      int textLength = 0;
      if (FindInfoProperty(body, length, offset, name, &text, &textLength)) {
        CheckInside(body, length, text, textLength);
      }
    }
  }
  // The object lookup on its own, as if the body were an object's inside.
  for (const char* name : {"code", "description", "a", ""}) {
    const char* text = nullptr;
    int textLength = 0;
    if (FindAmfStringProperty(body, length, AmfTextOf(name), &text, &textLength)) {
      CheckInside(body, length, text, textLength);
    }
  }
  return 0;
}
