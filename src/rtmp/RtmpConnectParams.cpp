/*
 * Copies text into fixed fields of RtmpConnectParams, refusing rather than cutting. A text with no
 * room left for its NUL empties the field and returns 0.
 */
#include "rtmp/RtmpConnectParams.h"

#include <cstring>

namespace {

int CopyRange(char* field, const char* begin, const char* end) {
  const size_t n = static_cast<size_t>(end - begin);
  // For example, 260 characters need 261 bytes, so n = 260 fails.
  if (n >= static_cast<size_t>(kRtmpTextSize)) {
    field[0] = '\0';
    return 0;
  }
  std::memcpy(field, begin, n);
  field[n] = '\0';
  return 1;
}

}  // namespace

int CopyRtmpTcUrl(RtmpConnectParams* pParams, const char* begin, const char* end) {
  const size_t n = static_cast<size_t>(end - begin);
  if (n >= sizeof pParams->tcUrl) {
    pParams->tcUrl[0] = '\0';
    return 0;
  }
  std::memcpy(pParams->tcUrl, begin, n);
  pParams->tcUrl[n] = '\0';
  return 1;
}

int CopyRtmpText(char* field, const char* text) {
  return CopyRange(field, text, text + std::strlen(text));
}
