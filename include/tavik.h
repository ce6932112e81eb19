// Tavik: live H.264 + AAC publishing over RTMP, MPEG-TS over UDP and SRT, an upgrade
// check and a TCP connection test, behind seventeen flat TVK_ functions, with
// extended creation, statistics and log routing as further exports beside them.
//
// This header serves C++ hosts: the TVK_ functions are C++ exports (decorated
// names on Windows). Its records, enums and callback types are plain C, and
// tavik_c.h declares the same functions for C and every other language as
// undecorated tvk_ exports (tvk_initialize, tvk_create_rtmp_client, ...) over
// these types; a C compiler reading this header gets those. Both sets live in
// one library and one C++ host may include both headers.
//
// Records passed to the extended calls start with their own size (cbSize):
// set it to sizeof the record as this header declares it. The library reads
// (options) or writes (statistics) only the fields that fit in cbSize, so a
// host built against an older header keeps working when records grow.
//
// Threading: TVK_Initialize / TVK_InitializeCore / TVK_Uninitialize are called
// from one thread. Events of a TCP client arrive on that client's own worker
// thread (TVK_EVENT_SEND_DISCARDED on the thread that destroys it). A callback
// must return promptly and must never destroy the client that called it.
#ifndef TAVIK_H
#define TAVIK_H

#include <stddef.h>

// The version of this header; TVK_GetVersion gives the library's own.
#define TAVIK_VERSION_MAJOR 0
#define TAVIK_VERSION_MINOR 1
#define TAVIK_VERSION_PATCH 0
// The number in the Linux library's SONAME (libtavik.so.1). It changes only
// when an existing export stops working as before; new exports and record
// fields appended behind cbSize leave it as it is.
#define TAVIK_ABI_VERSION 1

// Windows exports are listed in a generated module-definition file (the TVK_
// functions under their Microsoft-decorated names, the tvk_ ones as they are),
// so the declarations carry no dllexport there.
#if defined(_WIN32)
#if defined(TVK_BUILDING_LIBRARY)
#define TVK_C_API
#else
#define TVK_C_API __declspec(dllimport)
#endif
#else
#if defined(TVK_BUILDING_LIBRARY)
#define TVK_C_API __attribute__((visibility("default")))
#else
#define TVK_C_API
#endif
#endif

// TVK_ functions are declared for C++ only, inside `#if defined(__cplusplus)`;
// a C compiler that meets one outside such a block stops at this name.
#if defined(__cplusplus)
#define TVK_API TVK_C_API
#else
#define TVK_API TVK_API_declares_a_cxx_function_put_it_inside_an_if_defined_cplusplus_block
#endif

// Layout checks that hold in C++, C11 and C99 alike.
#if defined(__cplusplus)
#define TVK_STATIC_ASSERT(condition, text) static_assert(condition, text)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define TVK_STATIC_ASSERT(condition, text) _Static_assert(condition, text)
#else
// C99 has no static assertion: an array of negative size stops the compile.
#define TVK_STATIC_ASSERT_NAME_(line) tvk_static_assert_##line
#define TVK_STATIC_ASSERT_LINE_(line) TVK_STATIC_ASSERT_NAME_(line)
#define TVK_STATIC_ASSERT(condition, text) \
  typedef char TVK_STATIC_ASSERT_LINE_(__LINE__)[(condition) ? 1 : -1]
#endif

// Event codes passed, with the user pointer given at creation, to the event callback.
typedef enum TVK_EVENT {
  TVK_EVENT_CONNECT_FAILED = 0,
  TVK_EVENT_CONNECTED = 1,
  TVK_EVENT_TIMER = 2,
  TVK_EVENT_SEND_FAILED = 3,
  TVK_EVENT_RECEIVE_FAILED = 4,
  TVK_EVENT_DISCONNECTED = 5,
  TVK_EVENT_DISCONNECTED_ERROR = 6,
  TVK_EVENT_SEND_DISCARDED = 7,
  TVK_EVENT_KEYFRAME_REQUEST = 8,
  TVK_EVENT_SEND_COMPLETE = 9,
  TVK_EVENT_AUTH_REQUIRED = 10,
  TVK_EVENT_AUTH_FAILED = 11,
  TVK_EVENT_AUTH_NO_SUCH_USER = 12,
  TVK_EVENT_AUTH_REJECTED = 13,
  TVK_EVENT_PUBLISH_DENIED = 14,
  // Only to RTMP hosts that set bitrateEvents in TVK_RTMP_OPTIONS: the
  // recommended video bitrate (TVK_RTMP_STATS::recommendedVideoBitsPerSecond)
  // moved by more than a step since the last time this event was raised.
  TVK_EVENT_RTMP_BITRATE_CHANGED = 15,
  // The events below come only from transport stream senders
  // made by TVK_CreateTSSenderEx with an event callback in their options, one
  // per srt:// destination change; TVK_GetSRTStats says which and why.
  TVK_EVENT_SRT_CONNECTED = 16,       // connected (a caller's connect, or a listener took a caller)
  TVK_EVENT_SRT_CONNECT_FAILED = 17,  // an attempt failed: no answer in time, name not found
  TVK_EVENT_SRT_REJECTED = 18,        // the peer refused: passphrase, stream id or another reason
  TVK_EVENT_SRT_DISCONNECTED = 19,    // an established connection was lost
  TVK_EVENT_SRT_RECONNECTING = 20,    // a caller starts another attempt after its wait
  TVK_EVENT_SRT_GAVE_UP = 21          // a caller stopped after its last allowed attempt
} TVK_EVENT;

// Passed by pointer with every frame to TVK_WriteRTMPData and TVK_WriteTSData.
typedef struct TVK_FRAME_INFO {
  int keyFrame;      // nonzero marks a video key frame (RTMP video; TS senders with srt://)
  int reserved;      // not read
  long long pts;     // presentation time, 90 kHz units
  long long dts;     // decoding time, 90 kHz units
} TVK_FRAME_INFO;

// Request record of the upgrade check, read during TVK_SendUpgradeData only.
typedef struct tag_TVK_UPGRADE_SEND_INFO {
  int nameId;
  char deviceId[16];                 // zero-terminated, at most 15 characters
  unsigned short softwareVersion[3]; // installed major, minor, build
} tag_TVK_UPGRADE_SEND_INFO;

// Result record of the upgrade check; valid only during the result callback.
typedef struct tag_TVK_UPGRADE_RECEIVE_INFO {
  unsigned short softwareVersion[3]; // offered major, minor, build
  char urlConn[260];
  char addTime[266];
} tag_TVK_UPGRADE_RECEIVE_INFO;

typedef tag_TVK_UPGRADE_SEND_INFO TVK_UPGRADE_SEND_INFO;
typedef tag_TVK_UPGRADE_RECEIVE_INFO TVK_UPGRADE_RECEIVE_INFO;

// Event callback: (event, user pointer given at creation).
typedef void (*TVK_EVENT_CALLBACK)(TVK_EVENT, void*);
// Upgrade result callback: (result record, user pointer given to TVK_SendUpgradeData).
typedef void (*TVK_UPGRADE_RESULT_CALLBACK)(tag_TVK_UPGRADE_RECEIVE_INFO* const, void*);

TVK_STATIC_ASSERT(sizeof(TVK_EVENT) == 4, "TVK_EVENT is 32-bit");
TVK_STATIC_ASSERT(sizeof(TVK_FRAME_INFO) == 24, "TVK_FRAME_INFO layout");
TVK_STATIC_ASSERT(offsetof(TVK_FRAME_INFO, pts) == 8, "TVK_FRAME_INFO.pts");
TVK_STATIC_ASSERT(offsetof(TVK_FRAME_INFO, dts) == 16, "TVK_FRAME_INFO.dts");
TVK_STATIC_ASSERT(sizeof(tag_TVK_UPGRADE_SEND_INFO) == 28, "upgrade send record layout");
TVK_STATIC_ASSERT(offsetof(tag_TVK_UPGRADE_SEND_INFO, deviceId) == 4, "deviceId");
TVK_STATIC_ASSERT(offsetof(tag_TVK_UPGRADE_SEND_INFO, softwareVersion) == 20, "version");
TVK_STATIC_ASSERT(sizeof(tag_TVK_UPGRADE_RECEIVE_INFO) == 532, "upgrade receive record layout");
TVK_STATIC_ASSERT(offsetof(tag_TVK_UPGRADE_RECEIVE_INFO, urlConn) == 6, "urlConn");
TVK_STATIC_ASSERT(offsetof(tag_TVK_UPGRADE_RECEIVE_INFO, addTime) == 266, "addTime");

#if defined(__cplusplus)
// Lifecycle and connection test.
TVK_API int TVK_Initialize();
TVK_API int TVK_InitializeCore();
TVK_API void TVK_Uninitialize();
TVK_API int TVK_TestConnect(const char* url, unsigned long timeoutMs);

// RTMP publishing. The classic create takes rtmp://ADDRESS:PORT/APP/STREAM
// with a dotted IPv4 address and a port of 1-65535 (it has no TLS: rtmps://
// needs TVK_CreateRTMPClientEx); null, and the reason in the log, for
// anything else.
TVK_API void* TVK_CreateRTMPClient(const char* url, const char* user, const char* password,
                                   unsigned long reserved, void (*callback)(TVK_EVENT, void*),
                                   void* userData);
TVK_API void TVK_DestroyRTMPClient(void* handle);
// frameDuration: one video frame's duration in 100-nanosecond units (333333
// for 30 frames per second, 400000 for 25), 41666 (240 per second) to
// 100000000 (10 s); width and height 0-65535, keyFrameInterval 0 or more
// (frames). 0, with a log line, for a value outside those ranges (25 or 40
// are frame rates or milliseconds, not durations).
TVK_API int TVK_SetRTMPVideoFormat(void* handle, int width, int height, int frameDuration,
                                   int keyFrameInterval);
// AAC-LC: sampleRate 1000-192000 Hz, channels 1-8 (8 is 7.1), samplesPerFrame
// 120-4096 (1024 for AAC-LC, 960, 2048 for HE-AAC, 480 and 512 for AAC-LD).
// 0, with a log line, for a value outside those ranges.
TVK_API int TVK_SetRTMPAudioFormat(void* handle, int sampleRate, int channels,
                                   int samplesPerFrame);
TVK_API int TVK_SetRTMPMetaData(void* handle, const char* name, const char* value);
TVK_API void TVK_SetRTMPAutoReconnect(void* handle, int value);
// 1 when the frame is taken: it is then accepted in TVK_RTMP_STATS and sent,
// queued or dropped. 0 before "publish start", and for a frame that can
// never be sent (counted in framesRefused, the reason logged once).
TVK_API int TVK_WriteRTMPData(void* handle, int isVideo, const unsigned char* data, int length,
                              const unsigned char* frameInfo, int frameInfoLength);

// MPEG transport stream over UDP.
TVK_API void* TVK_CreateTSSender(const char* destinations, int hasAudio);
TVK_API void TVK_DestroyTSSender(void* handle);
// Audio must be whole ADTS frames (the stream declares ADTS): anything else
// is refused (0, TVK_TS_STATS::framesRefused).
TVK_API int TVK_WriteTSData(void* handle, int isVideo, const unsigned char* data, int length,
                            const unsigned char* frameInfo, int frameInfoLength);

// Upgrade check.
TVK_API void* TVK_CreateUpgradeClient(const char* url, unsigned long reserved,
                                      void (*callback)(TVK_EVENT, void*), void* userData);
TVK_API void TVK_DestroyUpgradeClient(void* handle);
TVK_API int TVK_SendUpgradeData(void* handle, tag_TVK_UPGRADE_SEND_INFO* const info,
                                void (*onReceive)(tag_TVK_UPGRADE_RECEIVE_INFO* const, void*),
                                void* userData);

#endif  // __cplusplus

// ---------------------------------------------------------------------------
// Extended interface. Same conventions: 1 for success and 0 for failure, or a
// handle that is null on failure; a null handle yields 0.

// Certificate policy of an rtmps:// connection.
typedef enum TVK_CERT_POLICY {
  TVK_CERT_VERIFY_SYSTEM = 0,   // verify against the system's trusted roots (default)
  TVK_CERT_VERIFY_CA_FILE = 1,  // verify against the PEM file in caFile only
  TVK_CERT_NO_VERIFY = 2        // no verification: only when the host asks for it by name
} TVK_CERT_POLICY;

// Why TVK_CreateRTMPClientEx (or TVK_CreateRTMPClient, which logs it) refused
// to create a client (TVK_RTMP_CREATE_ERROR::code).
typedef enum TVK_RTMP_CREATE_REASON {
  TVK_RTMP_CREATE_OK = 0,
  TVK_RTMP_CREATE_URL = 1,        // no URL, or its host, application or stream name cannot be read
  TVK_RTMP_CREATE_SCHEME = 2,     // not rtmp:// or rtmps://
  TVK_RTMP_CREATE_PORT = 3,       // a port outside 1-65535
  TVK_RTMP_CREATE_OPTION = 4,     // an option out of range, or a user name or password too long
  TVK_RTMP_CREATE_NO_TLS = 5,     // rtmps://, and this build has no TLS
  TVK_RTMP_CREATE_TLS_SETUP = 6,  // the CA file or the system's root certificates cannot be read
  TVK_RTMP_CREATE_SYSTEM = 7      // the system refused memory, a thread or an event
} TVK_RTMP_CREATE_REASON;

// Filled by TVK_CreateRTMPClientEx when its options point at one: code 0 on
// success, else the reason the create returned null.
typedef struct TVK_RTMP_CREATE_ERROR {
  unsigned int cbSize;  // sizeof(TVK_RTMP_CREATE_ERROR)
  int code;             // a TVK_RTMP_CREATE_REASON
  int systemError;      // TLS library code (negative) behind TLS_SETUP; 0 if none
  char text[192];       // the field at fault and why, zero-terminated; never holds a password
} TVK_RTMP_CREATE_ERROR;

// Options of TVK_CreateRTMPClientEx. A zeroed record with cbSize set gives the
// behaviour of TVK_CreateRTMPClient(url, nullptr, nullptr, ...) for the URLs
// that call takes (it looks up no names and needs an explicit port).
typedef struct TVK_RTMP_OPTIONS {
  unsigned int cbSize;       // sizeof(TVK_RTMP_OPTIONS)
  int certPolicy;            // a TVK_CERT_POLICY
  const char* user;          // Adobe authentication; null or empty: none
  const char* password;
  const char* caFile;        // PEM bundle, with TVK_CERT_VERIFY_CA_FILE
  int reconnectWaitMs;       // auto-reconnect wait as TVK_SetRTMPAutoReconnect; 0 leaves it off
  int maxLatencyMs;          // latency bound as TVK_SetRTMPMaxLatency; 0: none
  unsigned int connectTimeoutMs;  // each attempt, from the lookup to publish start; 0: 10,000
  unsigned int reserved[8];  // zero
  // Offset 76 was the record's tail padding, which older hosts may leave
  // unset: it is never read.
  unsigned int padding;
  // Timestamps from the host: nonzero makes every message's timestamp the
  // frame record's dts and its composition time pts - dts (milliseconds from
  // the first frame sent, video and audio on that one clock). 0 keeps the
  // frame counters of the classic create.
  int hostTimestamps;
  // With hostTimestamps: a frame whose dts runs backwards, or ahead of the
  // previous one of its kind (video, audio) by more than this, is refused.
  // 0: 10000.
  unsigned int maxTimestampJumpMs;
  // How long destroy waits for queued commands and media to be written
  // before it closes: 0 gives the default (300 ms), a negative value none
  // (queued buffers are discarded at once).
  int closeLingerMs;
  // The encoder's configured video bitrate, bits per second: the ceiling of
  // the recommendation in TVK_RTMP_STATS. 0: no recommendation is made.
  unsigned long long videoBitsPerSecond;
  // The recommendation's floor; 0: a tenth of videoBitsPerSecond.
  unsigned long long minVideoBitsPerSecond;
  // Reconnect backoff: the wait starts at reconnectWaitMs (or the value of
  // TVK_SetRTMPAutoReconnect) and doubles after every failed attempt up to
  // this cap. 0 (or a cap at or below the wait): the same wait every time.
  unsigned int reconnectMaxWaitMs;
  // Reconnection attempts (those after the first connection's attempt) that
  // may fail in a row before the client stops reconnecting (state
  // TVK_RTMP_STATE_STOPPED); 0: no limit. With 2 and a server that never
  // answers, the create's attempt and two more each raise CONNECT_FAILED.
  unsigned int reconnectMaxAttempts;
  // 0-100: each wait is drawn from [wait * (1 - percent / 100), wait]; 0: exact.
  unsigned int reconnectJitterPercent;
  // Nonzero: the callback also receives TVK_EVENT_RTMP_BITRATE_CHANGED.
  int bitrateEvents;
  // A dead path (no answer and no reset, e.g. a router that lost the flow):
  // once bytes have waited this long with none of them acknowledged by the
  // server (or, on an idle connection, keep-alive probes went unanswered over
  // about this long), the connection ends as a reset ends it:
  // TVK_EVENT_DISCONNECTED_ERROR, lastError TVK_RTMP_ERROR_DEAD_PATH, then a
  // reconnect when auto-reconnect is on. 0: 15,000 (the classic create's
  // limit too); negative: none (the system's own, about 15 minutes).
  int deadPathTimeoutMs;
  unsigned int reserved2;  // zero
  // The most bytes the send queue holds (TVK_RTMP_STATS::queueBytes), with
  // or without a latency bound: a video frame that would pass it is dropped
  // with the rest of its group of pictures (then whole groups until a key
  // frame fits), an audio frame alone; each is counted as dropped.
  // 0: 67,108,864 (64 MiB, the classic create's bound too).
  unsigned long long maxQueueBytes;
  // Where a failed create says why; null: nowhere.
  TVK_RTMP_CREATE_ERROR* error;
} TVK_RTMP_OPTIONS;

// Connection states reported in TVK_RTMP_STATS::state.
typedef enum TVK_RTMP_STATE {
  TVK_RTMP_STATE_IDLE = 0,        // not connected, no attempt running
  TVK_RTMP_STATE_CONNECTING = 1,  // resolving, TCP or TLS connect, handshake, commands
  TVK_RTMP_STATE_PUBLISHING = 2,  // "NetStream.Publish.Start" received
  TVK_RTMP_STATE_WAITING = 3,     // waiting to reconnect
  TVK_RTMP_STATE_STOPPED = 4      // gave up after reconnectMaxAttempts failed reconnection attempts
} TVK_RTMP_STATE;

// Why the last connection attempt or connection failed (TVK_RTMP_STATS::lastError).
typedef enum TVK_RTMP_ERROR {
  TVK_RTMP_ERROR_NONE = 0,
  TVK_RTMP_ERROR_RESOLVE = 1,         // the host name did not resolve
  TVK_RTMP_ERROR_CONNECT = 2,         // no address accepted the TCP connection
  TVK_RTMP_ERROR_TLS_HANDSHAKE = 3,   // the TLS handshake failed or was refused
  TVK_RTMP_ERROR_TLS_UNTRUSTED = 4,   // the certificate chain is not trusted
  TVK_RTMP_ERROR_TLS_NAME = 5,        // the certificate is for another host name
  TVK_RTMP_ERROR_PROTOCOL = 6,        // the server broke the RTMP handshake or commands, or did
                                      // not answer them within the attempt's time limit
  TVK_RTMP_ERROR_CLOSED = 7,          // the server closed or reset the connection
  TVK_RTMP_ERROR_DEAD_PATH = 8        // the server acknowledged nothing of waiting bytes (or
                                      // answered no keep-alive probe) within deadPathTimeoutMs
} TVK_RTMP_ERROR;

// Statistics of an RTMP client, filled by TVK_GetRTMPStats. Counters run from
// creation and survive reconnects; queue figures describe the moment of the call.
typedef struct TVK_RTMP_STATS {
  unsigned int cbSize;                  // sizeof(TVK_RTMP_STATS)
  int state;                            // a TVK_RTMP_STATE
  unsigned long long bytesQueued;       // bytes handed to the send queue
  unsigned long long bytesWritten;      // bytes written to the socket
  unsigned long long bytesAcknowledged; // from the server's Acknowledgement messages; 0 if none
  unsigned int queueMessages;           // messages waiting to be written
  // How long the newest of them waits, milliseconds (an estimate): the media
  // time they span or, where the link is slower than the stream, the time
  // they take at the rate it has shown, at most 30,000; while the link
  // carries nothing, the media time alone.
  unsigned int queueMs;
  unsigned long long queueBytes;        // bytes waiting to be written
  unsigned long long keyFramesAccepted;
  unsigned long long keyFramesSent;
  unsigned long long keyFramesDropped;
  unsigned long long videoFramesAccepted;  // other (non-key) video frames
  unsigned long long videoFramesSent;
  unsigned long long videoFramesDropped;
  unsigned long long audioFramesAccepted;
  unsigned long long audioFramesSent;
  unsigned long long audioFramesDropped;
  unsigned int reconnects;              // connections made after the first
  unsigned int rttUs;                   // round-trip time from the OS's TCP information; 0 if unknown
  unsigned long long sendBitsPerSecond; // bytes written over the last second, times 8
  int lastError;                        // a TVK_RTMP_ERROR
  int lastSystemError;                  // socket code (Winsock numbers on every system) or TLS
                                        // library code (negative) behind it; 0 if none
  char lastErrorText[128];              // stage, address, what happened and the system's name
                                        // of the error, zero-terminated; never certificate text
  // Frames TVK_WriteRTMPData refused (result 0) for what they carry or when
  // they came: video before a video format or not in the codec's form
  // (Annex-B: no start code, length-prefixed, no NAL unit), a frame record
  // too short, a dts that runs backwards or jumps (hostTimestamps), audio
  // before an audio format, an ADTS header cut short or that disagrees with
  // the first one. Frames taken (result 1) but left out before the stream
  // can start (video before the first parameter sets, audio before the
  // first video frame) count as accepted and dropped instead.
  unsigned long long framesRefused;
  // Reconnects the server asked for (Enhanced RTMP's
  // "NetConnection.Connect.ReconnectRequest"); each is in reconnects too.
  unsigned int reconnectRequests;
  // HEVC and AV1 frames whose keyFrame flag the bitstream contradicted (an
  // IRAP picture or a shown AV1 key frame decides what is sent as a key frame).
  unsigned int keyFlagsCorrected;
  // The video bitrate the link carries now, bits per second, for an encoder
  // that can follow it: between the options' floor and videoBitsPerSecond;
  // 0 when the host gave no videoBitsPerSecond.
  unsigned long long recommendedVideoBitsPerSecond;
  // Of queueBytes, the bytes written to the connection that the server has
  // not acknowledged yet, unsent or on the way (their media time is in
  // queueMs too); 0 where the system cannot say (Windows).
  unsigned long long unackedBytes;
  // Reconnection attempts started, successful or not (reconnects counts the
  // successful ones).
  unsigned int reconnectAttempts;
} TVK_RTMP_STATS;

// The AAC stream description of TVK_SetRTMPAudioFormatEx. The classic
// TVK_SetRTMPAudioFormat(h, rate, channels, samples) is this record with
// objectType 2 (AAC-LC) and no configuration bytes.
typedef struct TVK_RTMP_AUDIO_FORMAT {
  unsigned int cbSize;          // sizeof(TVK_RTMP_AUDIO_FORMAT)
  int sampleRate;               // Hz, 1000-192000; 0: taken from config
  int channels;                 // 1-8; 0: taken from config
  int samplesPerFrame;          // samples in one AAC frame, 120-4096; 0: 1024
  int objectType;               // MPEG-4 audio object type; 0: 2 (AAC-LC)
  unsigned int configLength;    // bytes in config; 0: built from objectType, sampleRate, channels
  unsigned char config[64];     // the AudioSpecificConfig, as the encoder gave it
  unsigned int reserved[4];     // zero
} TVK_RTMP_AUDIO_FORMAT;

// Video codecs of TVK_SetRTMPVideoFormatEx and TVK_TS_OPTIONS::videoCodec.
typedef enum TVK_VIDEO_CODEC {
  TVK_VIDEO_CODEC_H264 = 0,  // Annex-B access units (the classic calls)
  TVK_VIDEO_CODEC_HEVC = 1,  // H.265 Annex-B access units; Enhanced RTMP FourCC 'hvc1'
  TVK_VIDEO_CODEC_AV1 = 2    // one temporal unit of low-overhead OBUs per frame; 'av01' (RTMP only)
} TVK_VIDEO_CODEC;

// The video stream description of TVK_SetRTMPVideoFormatEx. The classic
// TVK_SetRTMPVideoFormat(h, width, height, duration, interval) is this record
// with codec TVK_VIDEO_CODEC_H264.
typedef struct TVK_RTMP_VIDEO_FORMAT {
  unsigned int cbSize;   // sizeof(TVK_RTMP_VIDEO_FORMAT)
  int codec;             // a TVK_VIDEO_CODEC
  int width;             // pixels, for the metadata
  int height;
  int frameDuration;     // 100-nanosecond units (333333 for 30 frames per second), 41666-100000000
  int keyFrameInterval;  // frames, for the metadata
  unsigned int reserved[4];  // zero
} TVK_RTMP_VIDEO_FORMAT;

#define TVK_TS_MAX_DESTINATION_STATS 16

typedef struct TVK_TS_DESTINATION_STATS {
  unsigned long long datagramsSent;
  unsigned long long datagramsRefused;  // refused by the system; not retried
} TVK_TS_DESTINATION_STATS;

// Statistics of a transport stream sender, filled by TVK_GetTSStats.
typedef struct TVK_TS_STATS {
  unsigned int cbSize;                  // sizeof(TVK_TS_STATS)
  unsigned int destinationCount;        // destinations of the sender (all of them)
  unsigned long long framesWritten;
  unsigned long long packetsWritten;    // 188-byte packets, per destination
  TVK_TS_DESTINATION_STATS destinations[TVK_TS_MAX_DESTINATION_STATS];  // first ones, in list order
  // Frames TVK_WriteTSData refused (result 0): audio that is not whole ADTS
  // frames (raw AAC, or anything else).
  unsigned long long framesRefused;
} TVK_TS_STATS;

// How an srt:// destination connects (TVK_SRT_OPTIONS::mode, or mode= in its URL).
typedef enum TVK_SRT_MODE {
  TVK_SRT_MODE_CALLER = 0,     // connects to HOST:PORT (reconnects by itself)
  TVK_SRT_MODE_LISTENER = 1,   // waits on PORT (of HOST, or every address) for one caller at a time
  TVK_SRT_MODE_RENDEZVOUS = 2  // both sides connect to each other from and to PORT
} TVK_SRT_MODE;

// Defaults for every srt:// destination of a sender; what a destination's URL
// query says wins. A zeroed record with cbSize set gives the defaults below.
typedef struct TVK_SRT_OPTIONS {
  unsigned int cbSize;               // sizeof(TVK_SRT_OPTIONS)
  int mode;                          // a TVK_SRT_MODE (mode=caller|listener|rendezvous)
  int latencyMs;                     // 0: 120; the receiver's delay, the budget for retransmission (latency=)
  const char* passphrase;            // 10-79 characters: AES encryption; null or empty: none (passphrase=)
  int keyLength;                     // AES key bytes 16, 24 or 32; 0: 16 (pbkeylen=)
  const char* streamId;              // sent to the listener, e.g. "#!::r=live/key,m=publish" (streamid=)
  unsigned int connectTimeoutMs;     // one attempt's limit; 0: 3000 (conntimeo=)
  int payloadSize;                   // bytes per SRT message, a multiple of 188; 0: 1316 (payloadsize=)
  unsigned int reconnectWaitMs;      // caller: wait before the first retry; 0: 1000
  unsigned int reconnectMaxWaitMs;   // caller: the wait doubles up to this; 0: 30000
  int reconnectMaxAttempts;          // caller: retries before it gives up; 0: no limit, -1: none
  unsigned int reserved[8];          // zero
} TVK_SRT_OPTIONS;

// Why TVK_CreateTSSenderEx failed (TVK_TS_CREATE_ERROR::code).
typedef enum TVK_TS_ERROR {
  TVK_TS_ERROR_NONE = 0,
  TVK_TS_ERROR_DESTINATION = 1,  // an entry of the destination list cannot be read
  TVK_TS_ERROR_PORT = 2,         // a port outside 1-65535
  TVK_TS_ERROR_OPTION = 3,       // an option (record field or srt:// query) unknown or out of range
  TVK_TS_ERROR_NO_SRT = 4,       // srt:// destinations, and this build has no SRT
  TVK_TS_ERROR_SYSTEM = 5        // the system refused a socket, an option, an address or a thread
} TVK_TS_ERROR;

// Filled by TVK_CreateTSSenderEx when its options point at one: code 0 on
// success, else the reason the create returned null.
typedef struct TVK_TS_CREATE_ERROR {
  unsigned int cbSize;   // sizeof(TVK_TS_CREATE_ERROR)
  int code;              // a TVK_TS_ERROR
  int entry;             // 1-based number of the destination entry at fault; 0: none in particular
  int systemError;       // Winsock or libsrt code behind TVK_TS_ERROR_SYSTEM; 0 if none
  char text[192];        // the reason in words, zero-terminated; never holds a passphrase
} TVK_TS_CREATE_ERROR;

// Options of TVK_CreateTSSenderEx. A zeroed record with cbSize set gives the
// behaviour of TVK_CreateTSSender for every list that call reads in full.
typedef struct TVK_TS_OPTIONS {
  unsigned int cbSize;              // sizeof(TVK_TS_OPTIONS)
  int ttl;                          // IP time-to-live (unicast) and multicast hops; 0: system default
  const char* multicastInterface;   // IPv4 address of the outgoing interface; null: default
  int dscp;                         // DiffServ code point 0-63 in the IP header; 0: none
  int packetsPerDatagram;           // 1 (0 means 1) or 7 (1,316-byte datagrams, null-padded at frame ends)
  int rtp;                          // nonzero: RTP (payload type 33) around each datagram
  int pacing;                       // nonzero: spread each frame's datagrams over its duration
  unsigned int reserved[8];         // zero
  void (*callback)(TVK_EVENT, void*);  // events 16 and up of srt:// destinations; null: none
  void* userData;                      // passed to the callback
  const TVK_SRT_OPTIONS* srt;          // defaults of the srt:// destinations; null: built-in ones
  TVK_TS_CREATE_ERROR* error;          // where a failed create says why; null: nowhere
  // The video of TVK_WriteTSData: TVK_VIDEO_CODEC_H264 (0) or
  // TVK_VIDEO_CODEC_HEVC (stream type 0x24); AV1 makes the create fail.
  int videoCodec;
  unsigned int padding;             // not read
} TVK_TS_OPTIONS;

// What an srt:// destination is doing (TVK_SRT_STATS::state).
typedef enum TVK_SRT_STATE {
  TVK_SRT_STATE_CONNECTING = 0,  // looking up the host or connecting
  TVK_SRT_STATE_LISTENING = 1,   // a listener waiting for a caller
  TVK_SRT_STATE_CONNECTED = 2,   // frames go out
  TVK_SRT_STATE_WAITING = 3,     // a caller waiting before its next attempt
  TVK_SRT_STATE_STOPPED = 4      // a caller that gave up (or does not reconnect)
} TVK_SRT_STATE;

// Why the last attempt or connection of an srt:// destination failed.
typedef enum TVK_SRT_ERROR {
  TVK_SRT_ERROR_NONE = 0,
  TVK_SRT_ERROR_RESOLVE = 1,     // the host name did not resolve
  TVK_SRT_ERROR_TIMEOUT = 2,     // no answer within the connect time limit
  TVK_SRT_ERROR_PASSPHRASE = 3,  // the peer refused our passphrase (or its absence)
  TVK_SRT_ERROR_STREAM_ID = 4,   // the peer refused the stream id (a 14xx code from its application)
  TVK_SRT_ERROR_REJECTED = 5,    // the peer refused for another reason
  TVK_SRT_ERROR_PEER_LOST = 6,   // the connection broke: the peer closed it or went silent
  TVK_SRT_ERROR_SYSTEM = 7       // a socket error on our side
} TVK_SRT_ERROR;

// One srt:// destination, filled by TVK_GetSRTStats. Counters run from the
// create call across reconnects; rates and buffers describe the moment (they
// are refreshed about every 250 ms and are 0 while not connected).
typedef struct TVK_SRT_STATS {
  unsigned int cbSize;                        // sizeof(TVK_SRT_STATS)
  int state;                                  // a TVK_SRT_STATE
  int lastError;                              // a TVK_SRT_ERROR
  int lastRejectReason;                       // libsrt's reject code behind it; 1000 and up: the peer's
  char lastErrorText[128];                    // short reason, zero-terminated
  unsigned int connections;                   // connections made: the first and every later one
  unsigned int latencyMs;                     // agreed with the peer
  unsigned int rttUs;                         // round-trip time
  unsigned int sendBufferMs;                  // unacknowledged media in libsrt's send buffer
  unsigned long long sendBitsPerSecond;       // what libsrt sends, retransmissions included
  unsigned long long bandwidthBitsPerSecond;  // libsrt's estimate of the link's capacity
  unsigned long long recommendedBitsPerSecond;  // a stream bitrate (video, audio, TS overhead) the
                                                // link carries; 0: no estimate yet
  unsigned long long packetsSent;             // SRT data packets, retransmissions included
  unsigned long long packetsLost;             // reported lost by the receiver
  unsigned long long packetsRetransmitted;
  unsigned long long packetsDropped;          // dropped by libsrt: too late for the latency
  unsigned long long framesDropped;           // frames never handed to SRT (link down, over the budget,
                                              // or waiting for a key frame)
  unsigned int reserved[8];
} TVK_SRT_STATS;

TVK_STATIC_ASSERT(sizeof(TVK_RTMP_OPTIONS) == 152, "TVK_RTMP_OPTIONS layout");
TVK_STATIC_ASSERT(offsetof(TVK_RTMP_OPTIONS, deadPathTimeoutMs) == 128, "deadPathTimeoutMs");
TVK_STATIC_ASSERT(offsetof(TVK_RTMP_OPTIONS, maxQueueBytes) == 136, "maxQueueBytes");
TVK_STATIC_ASSERT(offsetof(TVK_RTMP_OPTIONS, error) == 144, "TVK_RTMP_OPTIONS.error");
TVK_STATIC_ASSERT(sizeof(TVK_RTMP_CREATE_ERROR) == 204, "TVK_RTMP_CREATE_ERROR layout");
TVK_STATIC_ASSERT(offsetof(TVK_RTMP_OPTIONS, videoBitsPerSecond) == 96, "videoBitsPerSecond");
TVK_STATIC_ASSERT(offsetof(TVK_RTMP_OPTIONS, bitrateEvents) == 124, "bitrateEvents");
TVK_STATIC_ASSERT(offsetof(TVK_RTMP_OPTIONS, hostTimestamps) == 80, "hostTimestamps");
TVK_STATIC_ASSERT(sizeof(TVK_RTMP_STATS) == 312, "TVK_RTMP_STATS layout");
TVK_STATIC_ASSERT(offsetof(TVK_RTMP_STATS, recommendedVideoBitsPerSecond) == 288,
                  "recommendedVideoBitsPerSecond");
TVK_STATIC_ASSERT(offsetof(TVK_RTMP_STATS, reconnectAttempts) == 304, "reconnectAttempts");
TVK_STATIC_ASSERT(offsetof(TVK_RTMP_STATS, lastErrorText) == 144, "lastErrorText");
TVK_STATIC_ASSERT(offsetof(TVK_RTMP_STATS, framesRefused) == 272, "framesRefused");
TVK_STATIC_ASSERT(offsetof(TVK_RTMP_STATS, reconnectRequests) == 280, "reconnectRequests");
TVK_STATIC_ASSERT(sizeof(TVK_RTMP_AUDIO_FORMAT) == 104, "TVK_RTMP_AUDIO_FORMAT layout");
TVK_STATIC_ASSERT(sizeof(TVK_RTMP_VIDEO_FORMAT) == 40, "TVK_RTMP_VIDEO_FORMAT layout");
TVK_STATIC_ASSERT(sizeof(TVK_TS_STATS) == 288, "TVK_TS_STATS layout");
TVK_STATIC_ASSERT(sizeof(TVK_TS_OPTIONS) == 104, "TVK_TS_OPTIONS layout");
TVK_STATIC_ASSERT(offsetof(TVK_TS_OPTIONS, callback) == 64, "TVK_TS_OPTIONS.callback");
TVK_STATIC_ASSERT(sizeof(TVK_SRT_OPTIONS) == 96, "TVK_SRT_OPTIONS layout");
TVK_STATIC_ASSERT(sizeof(TVK_TS_CREATE_ERROR) == 208, "TVK_TS_CREATE_ERROR layout");
TVK_STATIC_ASSERT(sizeof(TVK_SRT_STATS) == 256, "TVK_SRT_STATS layout");
TVK_STATIC_ASSERT(offsetof(TVK_TS_OPTIONS, videoCodec) == 96, "TVK_TS_OPTIONS.videoCodec");

// Options of TVK_TestConnectEx. Null options, or a zeroed record with cbSize
// set, give the default time limit.
typedef struct TVK_CONNECT_TEST_OPTIONS {
  unsigned int cbSize;       // sizeof(TVK_CONNECT_TEST_OPTIONS)
  unsigned int timeoutMs;    // for the lookup and every connect together; 0: 5000, 0xFFFFFFFF: none
  unsigned int reserved[6];  // zero
} TVK_CONNECT_TEST_OPTIONS;

TVK_STATIC_ASSERT(sizeof(TVK_CONNECT_TEST_OPTIONS) == 32, "TVK_CONNECT_TEST_OPTIONS layout");

// Log callback: one fixed debug text of the library (zero-terminated, usually
// ending in a newline), with the user pointer given to TVK_SetLogCallback.
// Called on whichever thread wrote the text; it must return promptly.
typedef void (*TVK_LOG_CALLBACK)(const char* text, void* user);

// Feature bits of TVK_GetFeatures: the optional parts this build of the library has.
typedef enum TVK_FEATURE {
  TVK_FEATURE_TLS = 1,            // rtmps:// (RTMP over TLS)
  TVK_FEATURE_SRT = 2,            // SRT destinations of the transport stream sender
  TVK_FEATURE_ENHANCED_RTMP = 4   // HEVC and AV1 over Enhanced RTMP (set in every build)
} TVK_FEATURE;

#if defined(__cplusplus)
// RTMP publishing to rtmp:// and rtmps:// URLs with host names, IPv6 literals
// and default ports; the handle works with every RTMP call above. Null when
// the URL or an option is unusable: options->error (and the log) says why.
TVK_API void* TVK_CreateRTMPClientEx(const char* url, const TVK_RTMP_OPTIONS* options,
                                     void (*callback)(TVK_EVENT, void*), void* userData);
TVK_API int TVK_GetRTMPStats(void* handle, TVK_RTMP_STATS* stats);
// Latency bound in milliseconds of queued media: above it non-key video frames
// are dropped first, then whole groups of pictures. 0 turns it off (default).
TVK_API int TVK_SetRTMPMaxLatency(void* handle, int milliseconds);
// The audio format with the AAC object type and, optionally, the
// AudioSpecificConfig bytes themselves (which must be readable and of that
// object type). 0 for a record it cannot use.
TVK_API int TVK_SetRTMPAudioFormatEx(void* handle, const TVK_RTMP_AUDIO_FORMAT* format);
// The video format with its codec. HEVC and AV1 go out over Enhanced RTMP
// and always take their timestamps from the frame records (pts and dts, as
// with TVK_RTMP_OPTIONS::hostTimestamps). The codec can change until the
// first video frame is sent; 0 for a record it cannot use.
TVK_API int TVK_SetRTMPVideoFormatEx(void* handle, const TVK_RTMP_VIDEO_FORMAT* format);
// Waits up to timeoutMs for everything queued so far to be written to the
// connection: 1 when the queue is empty, 0 when the time ran out first. Never
// from the client's own event callback (its worker writes the queue).
TVK_API int TVK_FlushRTMPData(void* handle, unsigned int timeoutMs);

// Transport stream sender with options; the handle works with every TS call above.
// The destination list is read in full or the create fails (options->error
// says why); it also takes srt://HOST:PORT?OPTIONS destinations.
TVK_API void* TVK_CreateTSSenderEx(const char* destinations, int hasAudio,
                                   const TVK_TS_OPTIONS* options);
TVK_API int TVK_GetTSStats(void* handle, TVK_TS_STATS* stats);
// The srt:// destination at 0-based position `destination` of the sender's
// list (the order of TVK_TS_STATS::destinations); 0 for a UDP destination.
TVK_API int TVK_GetSRTStats(void* handle, unsigned int destination, TVK_SRT_STATS* stats);

// Connection test of SCHEME://HOST:PORT[/...] with HOST a name, a dotted IPv4
// address or a bracketed IPv6 literal: 1 when a TCP connection to one of the
// host's addresses, tried in turn, opens within the time limit. A lookup that
// outlasts the limit is abandoned, not waited for.
TVK_API int TVK_TestConnectEx(const char* url, const TVK_CONNECT_TEST_OPTIONS* options);

// Process-wide: the library's debug texts go to the callback instead of
// standard output and the debugger channel; null restores the default.
TVK_API int TVK_SetLogCallback(TVK_LOG_CALLBACK callback, void* user);

// The library's own version (which may be newer than this header's): 1, or 0
// with nothing written when a pointer is null.
TVK_API int TVK_GetVersion(int* major, int* minor, int* patch);

// The TVK_FEATURE bits of this build: 1, or 0 for a null pointer.
TVK_API int TVK_GetFeatures(unsigned int* features);
#endif  // __cplusplus

// A C compiler gets the tvk_ functions.
#if !defined(__cplusplus)
#include "tavik_c.h"
#endif

#endif  // TAVIK_H
