// Tavik: live H.264 + AAC publishing over RTMP, MPEG-TS over UDP, an upgrade
// check and a TCP connection test, behind seventeen flat TVK_ functions.
//
// Threading: TVK_Initialize / TVK_InitializeCore / TVK_Uninitialize are called
// from one thread. Events of a TCP client arrive on that client's own worker
// thread (TVK_EVENT_SEND_DISCARDED on the thread that destroys it). A callback
// must return promptly and must never destroy the client that called it.
#ifndef TAVIK_H
#define TAVIK_H

#define TAVIK_VERSION_MAJOR 0
#define TAVIK_VERSION_MINOR 1
#define TAVIK_VERSION_PATCH 0

// Windows exports are listed in a generated module-definition file under their
// Microsoft-decorated names, so the declarations carry no dllexport there.
#if defined(_WIN32)
#if defined(TVK_BUILDING_LIBRARY)
#define TVK_API
#else
#define TVK_API __declspec(dllimport)
#endif
#else
#if defined(TVK_BUILDING_LIBRARY)
#define TVK_API __attribute__((visibility("default")))
#else
#define TVK_API
#endif
#endif

// Event codes passed, with the user pointer given at creation, to the event callback.
enum TVK_EVENT {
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
  TVK_EVENT_PUBLISH_DENIED = 14
};

// Passed by pointer with every frame to TVK_WriteRTMPData and TVK_WriteTSData.
struct TVK_FRAME_INFO {
  int keyFrame;      // nonzero marks a video key frame (RTMP video only)
  int reserved;      // not read
  long long pts;     // presentation time, 90 kHz units
  long long dts;     // decoding time, 90 kHz units
};

// Request record of the upgrade check, read during TVK_SendUpgradeData only.
struct tag_TVK_UPGRADE_SEND_INFO {
  int nameId;
  char deviceId[16];                 // zero-terminated, at most 15 characters
  unsigned short softwareVersion[3]; // installed major, minor, build
};

// Result record of the upgrade check; valid only during the result callback.
struct tag_TVK_UPGRADE_RECEIVE_INFO {
  unsigned short softwareVersion[3]; // offered major, minor, build
  char urlConn[260];
  char addTime[266];
};

typedef tag_TVK_UPGRADE_SEND_INFO TVK_UPGRADE_SEND_INFO;
typedef tag_TVK_UPGRADE_RECEIVE_INFO TVK_UPGRADE_RECEIVE_INFO;

// Event callback: (event, user pointer given at creation).
typedef void (*TVK_EVENT_CALLBACK)(TVK_EVENT, void*);
// Upgrade result callback: (result record, user pointer given to TVK_SendUpgradeData).
typedef void (*TVK_UPGRADE_RESULT_CALLBACK)(tag_TVK_UPGRADE_RECEIVE_INFO* const, void*);

static_assert(sizeof(TVK_EVENT) == 4, "TVK_EVENT is 32-bit");
static_assert(sizeof(TVK_FRAME_INFO) == 24, "TVK_FRAME_INFO layout");
static_assert(__builtin_offsetof(TVK_FRAME_INFO, pts) == 8, "TVK_FRAME_INFO.pts");
static_assert(__builtin_offsetof(TVK_FRAME_INFO, dts) == 16, "TVK_FRAME_INFO.dts");
static_assert(sizeof(tag_TVK_UPGRADE_SEND_INFO) == 28, "upgrade send record layout");
static_assert(__builtin_offsetof(tag_TVK_UPGRADE_SEND_INFO, deviceId) == 4, "deviceId");
static_assert(__builtin_offsetof(tag_TVK_UPGRADE_SEND_INFO, softwareVersion) == 20, "version");
static_assert(sizeof(tag_TVK_UPGRADE_RECEIVE_INFO) == 532, "upgrade receive record layout");
static_assert(__builtin_offsetof(tag_TVK_UPGRADE_RECEIVE_INFO, urlConn) == 6, "urlConn");
static_assert(__builtin_offsetof(tag_TVK_UPGRADE_RECEIVE_INFO, addTime) == 266, "addTime");

// Lifecycle and connection test.
TVK_API int TVK_Initialize();
TVK_API int TVK_InitializeCore();
TVK_API void TVK_Uninitialize();
TVK_API int TVK_TestConnect(const char* url, unsigned long timeoutMs);

// RTMP publishing.
TVK_API void* TVK_CreateRTMPClient(const char* url, const char* user, const char* password,
                                   unsigned long reserved, void (*callback)(TVK_EVENT, void*),
                                   void* userData);
TVK_API void TVK_DestroyRTMPClient(void* handle);
TVK_API int TVK_SetRTMPVideoFormat(void* handle, int width, int height, int frameDuration,
                                   int keyFrameInterval);
TVK_API int TVK_SetRTMPAudioFormat(void* handle, int sampleRate, int channels,
                                   int samplesPerFrame);
TVK_API int TVK_SetRTMPMetaData(void* handle, const char* name, const char* value);
TVK_API void TVK_SetRTMPAutoReconnect(void* handle, int value);
TVK_API int TVK_WriteRTMPData(void* handle, int isVideo, const unsigned char* data, int length,
                              const unsigned char* frameInfo, int frameInfoLength);

// MPEG transport stream over UDP.
TVK_API void* TVK_CreateTSSender(const char* destinations, int hasAudio);
TVK_API void TVK_DestroyTSSender(void* handle);
TVK_API int TVK_WriteTSData(void* handle, int isVideo, const unsigned char* data, int length,
                            const unsigned char* frameInfo, int frameInfoLength);

// Upgrade check.
TVK_API void* TVK_CreateUpgradeClient(const char* url, unsigned long reserved,
                                      void (*callback)(TVK_EVENT, void*), void* userData);
TVK_API void TVK_DestroyUpgradeClient(void* handle);
TVK_API int TVK_SendUpgradeData(void* handle, tag_TVK_UPGRADE_SEND_INFO* const info,
                                void (*onReceive)(tag_TVK_UPGRADE_RECEIVE_INFO* const, void*),
                                void* userData);

#endif  // TAVIK_H
