// Hexadecimal decoding of outside text (the upgrade server's scrambled reply
// is hexadecimal), and the encoders that build what servers read back:
// hexadecimal and Base64 (the library offers no Base64 decoding; a reference
// decoder here checks the encoding round trip).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "FuzzQuiet.h"
#include "codec/Base64.h"
#include "codec/Hex.h"

TVK_FUZZ_QUIET_STDOUT

namespace {

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Strict RFC 4648 decoding with padding; aborts on anything else.
std::vector<char> ReferenceBase64Decode(const char* text, int n) {
  if (n % 4 != 0) std::abort();
  std::vector<char> out;
  for (int i = 0; i < n; i += 4) {
    int v[4];
    int pads = 0;
    for (int k = 0; k < 4; ++k) {
      if (text[i + k] == '=' && i + 4 == n && k >= 2) {
        v[k] = 0;
        ++pads;
      } else if (pads > 0 || (v[k] = Base64Value(text[i + k])) < 0) {
        std::abort();
      }
    }
    const uint32_t w = static_cast<uint32_t>(v[0] << 18 | v[1] << 12 | v[2] << 6 | v[3]);
    out.push_back(static_cast<char>(w >> 16));
    if (pads < 2) out.push_back(static_cast<char>((w >> 8) & 0xFF));
    if (pads < 1) out.push_back(static_cast<char>(w & 0xFF));
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  // A heap copy of exactly the input: no terminator, nothing past the end.
  // Empty input is a valid empty text, not a null pointer.
  const std::vector<char> copy(data, data + size);
  const char* src = size > 0 ? copy.data() : "";
  const std::vector<char>& in = copy;
  const int len = static_cast<int>(size);
  // Decoding writes at most len / 2 bytes, and what it promises to need.
  std::vector<char> out(size / 2 + 1);
  if (HexDecode(nullptr, src, len) != len / 2) std::abort();
  const int hex = HexDecode(out.data(), src, len);
  if (hex < 0 || hex > len / 2) std::abort();
  // Encoding then decoding gives the bytes back.
  std::vector<char> encoded(size * 2 + 8);
  const int e = HexEncode(encoded.data(), src, len);
  if (e != 2 * len || encoded[static_cast<size_t>(e)] != '\0') std::abort();
  std::vector<char> decoded(size + 1);
  if (HexDecode(decoded.data(), encoded.data(), e) != len) std::abort();
  if (size > 0 && std::memcmp(decoded.data(), src, size) != 0) std::abort();

  const int need = Base64Code(true, nullptr, src, len);
  std::vector<char> b64(static_cast<size_t>(need));
  const int e64 = Base64Encode(b64.data(), src, len);
  if (e64 + 1 != need || b64[static_cast<size_t>(e64)] != '\0') std::abort();
  if (ReferenceBase64Decode(b64.data(), e64) != in) std::abort();
  return 0;
}
