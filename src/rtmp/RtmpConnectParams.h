// The publishing state of a client and the record every command takes its
// names from.
#ifndef TVK_RTMP_RTMPCONNECTPARAMS_H
#define TVK_RTMP_RTMPCONNECTPARAMS_H

#include <cstdint>

enum RtmpState : int32_t {
  RTMP_STATE_HANDSHAKE = 0,         // TCP connected, handshake running
  RTMP_STATE_CONNECT_SENT = 1,      // handshake done, connect sent
  RTMP_STATE_STREAM_REQUESTED = 2,  // releaseStream, FCPublish, createStream sent
  RTMP_STATE_PUBLISH_SENT = 3,      // stream created, publish sent
  RTMP_STATE_PUBLISH_STARTED = 4,   // publish started, a sequence header still unsent
  RTMP_STATE_PUBLISHING = 5,        // metadata and sequence headers sent; media accepted
  RTMP_STATE_CLOSED = 8,
};

constexpr int kRtmpTextSize = 260;  // every text field: at most 259 characters and a NUL

struct RtmpConnectParams {
  int32_t streamId;  // from the createStream result; used by deleteStream only
  char url[kRtmpTextSize];
  // scheme://host[:port]/app[/instance] as the URL writes it: the connect's
  // tcUrl and swfUrl, which never carry the stream name or its query. Room
  // for a host and an application of 259 characters each.
  char tcUrl[4 * kRtmpTextSize];
  char host[kRtmpTextSize];
  int32_t port;
  char app[kRtmpTextSize];
  char streamName[kRtmpTextSize];
  char title[kRtmpTextSize];
  char author[kRtmpTextSize];
  char user[kRtmpTextSize];
  char password[kRtmpTextSize];
  char authMod[kRtmpTextSize];          // "adobe" or "llnw"
  char clientChallenge[kRtmpTextSize];  // Adobe scheme
  char response[kRtmpTextSize];         // Adobe scheme
  char opaque[kRtmpTextSize];           // the server's opaque value
  int32_t hasVideo;
  int32_t frameDuration;  // 100 ns units
  int32_t width;
  int32_t height;
  int32_t keyFrameInterval;  // frames, for the metadata
  int32_t hasAudio;
  int32_t sampleRate;
  int32_t channels;
  int32_t samplesPerFrame;
  unsigned char audioTagHeader;  // first byte of every audio message body
};

// Copies [begin, end) into the tcUrl field; 0 (field empty) when it does not fit.
int CopyRtmpTcUrl(RtmpConnectParams* pParams, const char* begin, const char* end);

// Copies a NUL-terminated text into a 260-byte field. Returns 0 (and leaves
// the field empty) when it has 260 characters or more.
int CopyRtmpText(char* field, const char* text);

#endif  // TVK_RTMP_RTMPCONNECTPARAMS_H
