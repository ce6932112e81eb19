// Why an RTMP create refused: what TVK_RTMP_CREATE_ERROR carries to the host
// of the extended create and what the classic create writes to the log.
#ifndef TVK_RTMP_RTMPCREATEFAILURE_H
#define TVK_RTMP_RTMPCREATEFAILURE_H

#include "tavik.h"

struct RtmpCreateFailure {
  int reason = TVK_RTMP_CREATE_OK;  // a TVK_RTMP_CREATE_REASON
  int systemError = 0;
  char text[sizeof(TVK_RTMP_CREATE_ERROR::text)] = {};

  // Keeps the first reason given: later steps fail because of it.
  void Set(int why, const char* format, ...) __attribute__((format(printf, 3, 4)));
  bool Failed() const { return reason != TVK_RTMP_CREATE_OK; }
};

// Copies the failure into the host's record as far as its cbSize reaches;
// nothing for a null record or one too small for its size field.
void WriteRtmpCreateError(TVK_RTMP_CREATE_ERROR* record, const RtmpCreateFailure& failure);

#endif  // TVK_RTMP_RTMPCREATEFAILURE_H
