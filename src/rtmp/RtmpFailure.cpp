#include "rtmp/RtmpFailure.h"

#include <cstdio>

#include "platform/ErrorName.h"

namespace {

// How each stage begins its reason, before the address or name.
const char* const kStageLead[] = {
    "lookup of",          "TCP connect to", "TLS handshake with", "RTMP handshake with",
    "connect command to", "publish to",     "publishing to",
};

// What a server closing (or resetting) the connection in a stage most often means.
const char* const kCloseHint[] = {
    "",
    "",
    " (not a TLS port? rtmp:// is plain RTMP)",
    " (a TLS port? rtmps:// is RTMP over TLS)",
    " (wrong application name, or authentication needed?)",
    " (stream name refused or already in use?)",
    "",
};

// What no answer in a stage most often means.
const char* const kTimeoutHint[] = {
    " (name server unreachable?)",
    " (firewall, or wrong port?)",
    " (not a TLS port? rtmp:// is plain RTMP)",
    " (not an RTMP server?)",
    "",
    "",
    "",
};

// What a first handshake byte other than RTMP's version says about the port.
const char* NotRtmpHint(int64_t byte) {
  if (byte == 0x15 || byte == 0x16) return " (a TLS port? rtmps:// is RTMP over TLS)";
  if (byte == 'H') return " (an HTTP port?)";
  return "";
}

}  // namespace

void FormatRtmpFailure(char* text, std::size_t size, RtmpStage stage, RtmpFailureKind kind,
                       const char* where, int64_t detail, const char* tlsText) {
  if (size == 0) return;
  const int s = stage >= RTMP_STAGE_LOOKUP && stage <= RTMP_STAGE_SESSION ? stage : RTMP_STAGE_TCP;
  const char* lead = kStageLead[s];
  if (where == nullptr) where = "?";
  switch (kind) {
    case RTMP_FAILURE_TIMEOUT:
      std::snprintf(text, size, "%s %s: no answer within %lld ms%s", lead, where,
                    static_cast<long long>(detail), kTimeoutHint[s]);
      return;
    case RTMP_FAILURE_CLOSED:
      std::snprintf(text, size, "%s %s: the server closed the connection%s", lead, where,
                    kCloseHint[s]);
      return;
    case RTMP_FAILURE_NOT_RTMP:
      std::snprintf(text, size, "%s %s: the server answered 0x%02X, not RTMP version 3%s", lead,
                    where, static_cast<unsigned>(detail & 0xFF), NotRtmpHint(detail));
      return;
    case RTMP_FAILURE_DEAD_PATH:
      std::snprintf(text, size,
                    "%s %s: the server acknowledged nothing for %lld ms (the network path is "
                    "dead?)",
                    lead, where, static_cast<long long>(detail));
      return;
    case RTMP_FAILURE_NO_LOOKUP:
      std::snprintf(text, size, "%s %s: not started, too many lookups waiting", lead, where);
      return;
    case RTMP_FAILURE_ERROR:
      break;
  }
  const int code = static_cast<int>(detail);
  if (code < 0 && tlsText != nullptr) {
    std::snprintf(text, size, "%s %s: %s (-0x%04X)", lead, where, tlsText,
                  static_cast<unsigned>(-code));
    return;
  }
  char name[32];
  TvkDescribeError(code, name, sizeof name);
  // A connection the server drops in a stage says what a close there says.
  std::snprintf(text, size, "%s %s: failed (%s)%s", lead, where, name, kCloseHint[s]);
}
