// Why a connection attempt or a connection failed, in words a user acts on:
// the stage that failed (lookup, TCP, TLS, RTMP handshake, connect command,
// publish, or the running session), where (the address or name), what
// happened, and the system's own name for its error code.
#ifndef TVK_RTMP_RTMPFAILURE_H
#define TVK_RTMP_RTMPFAILURE_H

#include <cstddef>
#include <cstdint>

enum RtmpStage {
  RTMP_STAGE_LOOKUP = 0,     // the host name is being looked up
  RTMP_STAGE_TCP = 1,        // the TCP connection is being made
  RTMP_STAGE_TLS = 2,        // the TLS handshake runs
  RTMP_STAGE_HANDSHAKE = 3,  // C0/C1 sent, waiting for S0/S1/S2
  RTMP_STAGE_CONNECT = 4,    // connect sent, waiting for its _result
  RTMP_STAGE_PUBLISH = 5,    // createStream and publish sent, waiting for "publish start"
  RTMP_STAGE_SESSION = 6,    // publishing
};

// What ended the stage.
enum RtmpFailureKind {
  RTMP_FAILURE_ERROR = 0,      // the system reported an error (its code is given)
  RTMP_FAILURE_TIMEOUT = 1,    // the attempt's time limit passed in this stage
  RTMP_FAILURE_CLOSED = 2,     // the server closed the connection
  RTMP_FAILURE_NOT_RTMP = 3,   // the server's first handshake byte was not RTMP's version
  RTMP_FAILURE_NO_LOOKUP = 4,  // no lookup could start (too many waiting)
  RTMP_FAILURE_DEAD_PATH = 5,  // the peer stopped answering for the time limit
};

// "<stage> <where>: <what> (<error name>)<hint>", cut to fit the buffer. detail
// is the failed byte (NOT_RTMP), the time limit in ms (TIMEOUT, DEAD_PATH) or the error
// code (ERROR: a Winsock code, named as the system names it; negative codes
// belong to the TLS library and tlsText says what they mean).
void FormatRtmpFailure(char* text, std::size_t size, RtmpStage stage, RtmpFailureKind kind,
                       const char* where, int64_t detail, const char* tlsText = nullptr);

#endif  // TVK_RTMP_RTMPFAILURE_H
