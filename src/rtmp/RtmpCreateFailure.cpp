/*
 * Records the first reason an RTMP create failed, then copies it into the host's error record,
 * which is sized by its own cbSize field.
 */
#include "rtmp/RtmpCreateFailure.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

void RtmpCreateFailure::Set(int why, const char* format, ...) {
  if (Failed()) return;
  reason = why;
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
}

void WriteRtmpCreateError(TVK_RTMP_CREATE_ERROR* record, const RtmpCreateFailure& failure) {
  if (record == nullptr || record->cbSize < sizeof(record->cbSize)) return;
  TVK_RTMP_CREATE_ERROR full;
  std::memset(&full, 0, sizeof full);
  // cbSize is echoed back as the host gave it.
  full.cbSize = record->cbSize;
  full.code = failure.reason;
  full.systemError = failure.systemError;
  std::memcpy(full.text, failure.text, sizeof full.text);
  // This forces a NUL even when the source fills every byte.
  full.text[sizeof full.text - 1] = '\0';
  // Only the bytes the host declared are written. A smaller record gets the leading fields, and
  // any bytes of a larger one past this struct are left untouched.
  std::memcpy(record, &full, record->cbSize < sizeof full ? record->cbSize : sizeof full);
}
