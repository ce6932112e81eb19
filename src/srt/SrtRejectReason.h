// What a refused or failed SRT connection means to the host: libsrt's reject
// code (its own below 1000, the peer application's from 1000 on, HTTP-like
// 14xx for a refused request) as one of the statistics' error kinds and a
// short text.
#ifndef TVK_SRT_SRTREJECTREASON_H
#define TVK_SRT_SRTREJECTREASON_H

struct SrtRejectReason {
  int error;         // an SrtLinkStats::Error
  const char* text;  // static text
};

// libsrt's codes this judgement relies on (srt.h's SRT_REJ_* values; the
// libsrt build checks that they agree).
const int kSrtRejUnknown = 0;
const int kSrtRejSystem = 1;
const int kSrtRejBacklog = 5;
const int kSrtRejClose = 7;
const int kSrtRejBadSecret = 10;
const int kSrtRejUnsecure = 11;
const int kSrtRejTimeout = 16;
const int kSrtRejPeerFirst = 1000;  // SRT_REJC_PREDEFINED: codes of the peer's application
const int kSrtRejPeerOverload = 1402;

SrtRejectReason JudgeSrtRejectReason(int code);

#endif  // TVK_SRT_SRTREJECTREASON_H
