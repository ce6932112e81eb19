/*
 * Maps a reject code to an error kind and fixed text: named libsrt codes first, then the
 * peer-overload code, then ranges of the peer application's codes, with anything else a plain
 * refusal.
 */
#include "srt/SrtRejectReason.h"

#include "srt/SrtLinkSet.h"

SrtRejectReason JudgeSrtRejectReason(int code) {
  switch (code) {
    case kSrtRejUnknown:
    case kSrtRejTimeout:
      return {SrtLinkStats::kTimeout, "no answer within the connect time limit"};
    case kSrtRejBadSecret:
      return {SrtLinkStats::kPassphrase, "the peer refused the passphrase"};
    case kSrtRejUnsecure:
      return {SrtLinkStats::kPassphrase, "passphrase on one side only"};
    case kSrtRejSystem:
      return {SrtLinkStats::kSystem, "a system call failed"};
    case kSrtRejBacklog:
      return {SrtLinkStats::kRejected, "the peer's listener is full"};
    case kSrtRejClose:
      return {SrtLinkStats::kRejected, "the peer is closing"};
    default:
      break;
  }
  // Tested before the 14xx range, which 1402 falls in, so overload is not reported as a refused
  // stream id.
  if (code == kSrtRejPeerOverload) {
    return {SrtLinkStats::kRejected, "the peer is overloaded or busy"};
  }
  // 1000-1003 are SRT's own stream id codes; 1400-1499 the request (the
  // stream id and what it asks for) refused, as HTTP's 4xx.
  if ((code >= kSrtRejPeerFirst && code <= 1003) || (code >= 1400 && code <= 1499)) {
    return {SrtLinkStats::kStreamId, "the peer refused the stream id"};
  }
  // Codes 1004-1399 and from 1500 up land here, e.g. 1200.
  if (code >= kSrtRejPeerFirst) {
    return {SrtLinkStats::kRejected, "the peer's application refused the connection"};
  }
  return {SrtLinkStats::kRejected, "the peer refused the connection"};
}
