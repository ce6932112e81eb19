// Why the last connection attempt or connection of an RTMP client failed: a
// TVK_RTMP_ERROR, the socket or TLS library code behind it and a short text.
// Written on the client's worker, read by the host's thread.
#ifndef TVK_RTMP_RTMPCONNECTERROR_H
#define TVK_RTMP_RTMPCONNECTERROR_H

#include "platform/Platform.h"

class CRtmpConnectError {
 public:
  enum { kTextSize = 128 };

  struct Snapshot {
    int code;         // a TVK_RTMP_ERROR
    int systemError;  // 0 if none
    char text[kTextSize];
  };

  CRtmpConnectError();
  ~CRtmpConnectError();
  CRtmpConnectError(const CRtmpConnectError&) = delete;
  CRtmpConnectError& operator=(const CRtmpConnectError&) = delete;

  // text is cut to fit; it must never carry certificate contents.
  void Set(int code, int systemError, const char* text);
  Snapshot Get() const;

 private:
  mutable CRITICAL_SECTION m_cs;  // guards m_value; taken alone
  Snapshot m_value;
};

#endif  // TVK_RTMP_RTMPCONNECTERROR_H
