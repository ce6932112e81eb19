/* A C host (C99): calls every export of the library through its undecorated
 * tvk_ name from tavik_c.h, with arguments whose effect it can see, so a C
 * name bound to the wrong function, an argument passed in the wrong place or
 * a record laid out differently shows. Runs natively and, against the DLL,
 * under wine. Needs no peer: it uses a refused loopback port and a UDP port
 * nobody reads. Exit code 0 when every check held; each failed check is
 * printed. */
#define _POSIX_C_SOURCE 199309L /* nanosleep, also in mingw-w64's time.h */

#include <stdio.h>
#include <string.h>
#include <time.h>

#include "tavik_c.h"

static int g_failures = 0;

#define CHECK(condition)                                               \
  do {                                                                 \
    if (!(condition)) {                                                \
      printf("c host: FAILED at line %d: %s\n", __LINE__, #condition); \
      ++g_failures;                                                    \
    }                                                                  \
  } while (0)

/* Events per client, written by its worker thread, polled by main. */
typedef struct EventCounts {
  volatile int count[32];
  volatile int other;
} EventCounts;

static void OnEvent(TVK_EVENT event, void* user) {
  EventCounts* counts = (EventCounts*)user;
  if ((int)event >= 0 && (int)event < 32) {
    ++counts->count[event];
  } else {
    ++counts->other;
  }
}

/* The log texts, as one string. */
typedef struct LogText {
  char text[4096];
  volatile int calls;
} LogText;

static void OnLog(const char* text, void* user) {
  LogText* log = (LogText*)user;
  size_t used = strlen(log->text);
  if (used + strlen(text) < sizeof log->text) {
    strcat(log->text, text);
  }
  ++log->calls;
}

static void OnUpgradeResult(TVK_UPGRADE_RECEIVE_INFO* const info, void* user) {
  (void)info;
  (void)user;
}

static void SleepMs(long ms) {
  struct timespec wait;
  wait.tv_sec = ms / 1000;
  wait.tv_nsec = (ms % 1000) * 1000000L;
  nanosleep(&wait, NULL);
}

/* Waits up to 20 s (a hang guard) for an event to be counted. */
static int WaitForEvent(const EventCounts* counts, TVK_EVENT event) {
  int i;
  for (i = 0; i < 2000 && counts->count[event] == 0; ++i) {
    SleepMs(10);
  }
  return counts->count[event] > 0;
}

/* One IDR slice behind a start code; enough for the multiplexer. */
static const unsigned char kIdr[] = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00, 0x33};
/* One ADTS frame (AAC-LC, 48 kHz, stereo) of 9 bytes: header and 2 bytes. */
static const unsigned char kAdts[] = {0xFF, 0xF1, 0x4C, 0x80, 0x01, 0x3F, 0xFC, 0x21, 0x10};

static void CheckVersionAndFeatures(unsigned int* features) {
  int major = -1, minor = -1, patch = -1;
  CHECK(tvk_get_version(&major, &minor, &patch) == 1);
  CHECK(major == TAVIK_VERSION_MAJOR && minor == TAVIK_VERSION_MINOR &&
        patch == TAVIK_VERSION_PATCH);
  major = -1;
  CHECK(tvk_get_version(&major, &minor, NULL) == 0);
  CHECK(major == -1);
  *features = 0xFFFFFFFFu;
  CHECK(tvk_get_features(features) == 1);
  CHECK((*features &
         ~(unsigned int)(TVK_FEATURE_TLS | TVK_FEATURE_SRT | TVK_FEATURE_ENHANCED_RTMP)) == 0);
  CHECK(tvk_get_features(NULL) == 0);
}

static void CheckTransportStream(void) {
  TVK_FRAME_INFO info = {1, 0, 90000, 90000};
  TVK_TS_OPTIONS options;
  TVK_TS_CREATE_ERROR error;
  TVK_TS_STATS stats;
  LogText log;
  void* sender;

  /* The sender's one debug text arrives through the callback, with the user
   * pointer, on this thread, and says what hasAudio was. */
  memset(&log, 0, sizeof log);
  CHECK(tvk_set_log_callback(OnLog, &log) == 1);
  sender = tvk_create_ts_sender("127.0.0.1:9;127.0.0.1:19", 1);
  CHECK(sender != NULL);
  CHECK(tvk_set_log_callback(NULL, NULL) == 1);
  CHECK(log.calls == 1 && strstr(log.text, "bHasAudio = 1") != NULL);

  CHECK(tvk_write_ts_data(sender, 1, kIdr, (int)sizeof kIdr, (const unsigned char*)&info,
                          (int)sizeof info) == 1);
  /* Audio must be ADTS: one frame of 9 bytes is taken, raw AAC is refused. */
  CHECK(tvk_write_ts_data(sender, 0, kAdts, (int)sizeof kAdts, (const unsigned char*)&info,
                          (int)sizeof info) == 1);
  CHECK(tvk_write_ts_data(sender, 0, kAdts + 7, 2, (const unsigned char*)&info,
                          (int)sizeof info) == 0);
  memset(&stats, 0, sizeof stats);
  stats.cbSize = sizeof stats;
  CHECK(tvk_get_ts_stats(sender, &stats) == 1);
  CHECK(stats.destinationCount == 2 && stats.framesWritten == 2 && stats.packetsWritten >= 4);
  CHECK(stats.framesRefused == 1);
  tvk_destroy_ts_sender(sender);

  /* The options record is read: a DSCP out of range refuses the create, and
   * seven packets per datagram pad the frame to a multiple of seven. */
  memset(&options, 0, sizeof options);
  options.cbSize = sizeof options;
  options.dscp = 64;
  CHECK(tvk_create_ts_sender_ex("127.0.0.1:9", 0, &options) == NULL);
  options.dscp = 0;
  options.packetsPerDatagram = 7;
  sender = tvk_create_ts_sender_ex("127.0.0.1:9", 0, &options);
  CHECK(sender != NULL);
  CHECK(tvk_write_ts_data(sender, 1, kIdr, (int)sizeof kIdr, (const unsigned char*)&info,
                          (int)sizeof info) == 1);
  memset(&stats, 0, sizeof stats);
  stats.cbSize = sizeof stats;
  CHECK(tvk_get_ts_stats(sender, &stats) == 1);
  CHECK(stats.packetsWritten > 0 && stats.packetsWritten % 7 == 0);
  tvk_destroy_ts_sender(sender);

  /* A failed create says why in the error record the options point at. */
  memset(&options, 0, sizeof options);
  memset(&error, 0, sizeof error);
  options.cbSize = sizeof options;
  error.cbSize = sizeof error;
  options.error = &error;
  CHECK(tvk_create_ts_sender_ex("127.0.0.1:9;127.0.0.1:99999", 0, &options) == NULL);
  CHECK(error.code == TVK_TS_ERROR_PORT && error.entry == 2 && error.text[0] != '\0');

  CHECK(tvk_write_ts_data(NULL, 1, kIdr, (int)sizeof kIdr, (const unsigned char*)&info,
                          (int)sizeof info) == 0);
  CHECK(tvk_get_ts_stats(NULL, &stats) == 0);
  tvk_destroy_ts_sender(NULL);
}

/* srt:// destinations: statistics per destination position, a UDP one has
 * none; a build without SRT refuses the list and says so. */
static void CheckSrt(unsigned int features) {
  TVK_TS_OPTIONS options;
  TVK_TS_CREATE_ERROR error;
  TVK_SRT_STATS stats;
  void* sender;
  memset(&options, 0, sizeof options);
  memset(&error, 0, sizeof error);
  options.cbSize = sizeof options;
  error.cbSize = sizeof error;
  options.error = &error;
  sender = tvk_create_ts_sender_ex("127.0.0.1:9;srt://127.0.0.1:1?conntimeo=1000", 0, &options);
  if ((features & TVK_FEATURE_SRT) == 0) {
    CHECK(sender == NULL && error.code == TVK_TS_ERROR_NO_SRT);
    return;
  }
  CHECK(sender != NULL);
  memset(&stats, 0, sizeof stats);
  stats.cbSize = sizeof stats;
  CHECK(tvk_get_srt_stats(sender, 1, &stats) == 1);
  CHECK(stats.state == TVK_SRT_STATE_CONNECTING || stats.state == TVK_SRT_STATE_WAITING);
  CHECK(tvk_get_srt_stats(sender, 0, &stats) == 0);
  CHECK(tvk_get_srt_stats(sender, 2, &stats) == 0);
  tvk_destroy_ts_sender(sender);
  CHECK(tvk_get_srt_stats(NULL, 0, &stats) == 0);
}

static void CheckRtmp(unsigned int features) {
  TVK_FRAME_INFO info = {1, 0, 0, 0};
  TVK_RTMP_OPTIONS options;
  TVK_RTMP_AUDIO_FORMAT audio;
  TVK_RTMP_STATS stats;
  TVK_RTMP_VIDEO_FORMAT video;
  TVK_RTMP_CREATE_ERROR error;
  EventCounts events;
  LogText log;
  void* client;

  /* Classic create: the URL needs a port. */
  memset(&events, 0, sizeof events);
  CHECK(tvk_create_rtmp_client("rtmp://127.0.0.1/live/c", NULL, NULL, 0, OnEvent, &events) == NULL);
  client =
      tvk_create_rtmp_client("rtmp://127.0.0.1:1/live/c", "user", "password", 0, OnEvent, &events);
  CHECK(client != NULL);
  tvk_set_rtmp_auto_reconnect(client, -1);
  CHECK(tvk_set_rtmp_video_format(client, 640, 360, 400000, 25) == 1);
  /* The codec of the video-format record: HEVC is taken, an unknown one not. */
  memset(&video, 0, sizeof video);
  video.cbSize = sizeof video;
  video.width = 640;
  video.height = 360;
  video.frameDuration = 400000;
  video.codec = 9;
  CHECK(tvk_set_rtmp_video_format_ex(client, &video) == 0);
  video.codec = TVK_VIDEO_CODEC_HEVC;
  CHECK(tvk_set_rtmp_video_format_ex(client, &video) == 1);
  CHECK(tvk_set_rtmp_audio_format(client, 48000, 2, 1024) == 1);
  /* The extended audio format reads its record: AAC-LC at 44.1 kHz mono is
   * taken, a configuration longer than the record's array is refused. */
  memset(&audio, 0, sizeof audio);
  audio.cbSize = sizeof audio;
  audio.sampleRate = 44100;
  audio.channels = 1;
  audio.objectType = 2;
  CHECK(tvk_set_rtmp_audio_format_ex(client, &audio) == 1);
  audio.configLength = sizeof audio.config + 1;
  CHECK(tvk_set_rtmp_audio_format_ex(client, &audio) == 0);
  CHECK(tvk_set_rtmp_meta_data(client, "title", "c host") == 1);
  CHECK(tvk_set_rtmp_max_latency(client, 500) == 1);
  /* Nothing is published yet, so a frame is refused. */
  CHECK(tvk_write_rtmp_data(client, 1, kIdr, (int)sizeof kIdr, (const unsigned char*)&info,
                            (int)sizeof info) == 0);
  /* Port 1 refuses: the event arrives with the user pointer given. */
  CHECK(WaitForEvent(&events, TVK_EVENT_CONNECT_FAILED));
  CHECK(events.other == 0);
  memset(&stats, 0, sizeof stats);
  stats.cbSize = sizeof stats;
  CHECK(tvk_get_rtmp_stats(client, &stats) == 1);
  CHECK(stats.lastError == TVK_RTMP_ERROR_CONNECT && stats.lastErrorText[0] != '\0');
  /* A record too short for the state is refused. */
  stats.cbSize = 4;
  CHECK(tvk_get_rtmp_stats(client, &stats) == 0);
  /* Nothing is queued: the flush has nothing to wait for. */
  CHECK(tvk_flush_rtmp_data(client, 5000) == 1);
  tvk_destroy_rtmp_client(client);

  /* The classic create refuses a port above 65535 and logs why. */
  memset(&log, 0, sizeof log);
  CHECK(tvk_set_log_callback(OnLog, &log) == 1);
  CHECK(tvk_create_rtmp_client("rtmp://127.0.0.1:84971/live/c", NULL, NULL, 0, OnEvent,
                               &events) == NULL);
  CHECK(tvk_set_log_callback(NULL, NULL) == 1);
  CHECK(strstr(log.text, "refused") != NULL && strstr(log.text, "65535") != NULL);

  /* Extended create: the options record is read (an unknown certificate
   * policy refuses the create, and the error record says which field);
   * host names are looked up. */
  memset(&options, 0, sizeof options);
  memset(&error, 0, sizeof error);
  options.cbSize = sizeof options;
  error.cbSize = sizeof error;
  options.error = &error;
  options.certPolicy = 7;
  CHECK(tvk_create_rtmp_client_ex("rtmp://127.0.0.1:1/live/c", &options, OnEvent, &events) == NULL);
  CHECK(error.code == TVK_RTMP_CREATE_OPTION && strstr(error.text, "certPolicy") != NULL);
  options.certPolicy = TVK_CERT_VERIFY_SYSTEM;
  CHECK(tvk_create_rtmp_client_ex("http://127.0.0.1:1/live/c", &options, OnEvent, &events) == NULL);
  CHECK(error.code == TVK_RTMP_CREATE_SCHEME && error.text[0] != '\0');
  options.error = NULL;
  options.connectTimeoutMs = 10000;
  memset(&events, 0, sizeof events);
  client = tvk_create_rtmp_client_ex("rtmp://localhost:1/live/c", &options, OnEvent, &events);
  CHECK(client != NULL);
  CHECK(WaitForEvent(&events, TVK_EVENT_CONNECT_FAILED));
  tvk_destroy_rtmp_client(client);

  /* rtmps:// is taken exactly when the build says it has TLS. */
  memset(&events, 0, sizeof events);
  client = tvk_create_rtmp_client_ex("rtmps://127.0.0.1:1/live/c", NULL, OnEvent, &events);
  CHECK((client != NULL) == ((features & TVK_FEATURE_TLS) != 0));
  tvk_destroy_rtmp_client(client);

  CHECK(tvk_set_rtmp_video_format(NULL, 640, 360, 400000, 25) == 0);
  CHECK(tvk_set_rtmp_video_format_ex(NULL, &video) == 0);
  CHECK(tvk_set_rtmp_audio_format(NULL, 48000, 2, 1024) == 0);
  CHECK(tvk_set_rtmp_meta_data(NULL, NULL, NULL) == 1);
  CHECK(tvk_set_rtmp_max_latency(NULL, 500) == 0);
  CHECK(tvk_set_rtmp_audio_format_ex(NULL, &audio) == 0);
  CHECK(tvk_flush_rtmp_data(NULL, 0) == 0);
  CHECK(tvk_get_rtmp_stats(NULL, &stats) == 0);
  CHECK(tvk_write_rtmp_data(NULL, 1, kIdr, (int)sizeof kIdr, (const unsigned char*)&info,
                            (int)sizeof info) == 0);
  tvk_set_rtmp_auto_reconnect(NULL, 1000);
  tvk_destroy_rtmp_client(NULL);
}

static void CheckConnectionTest(void) {
  TVK_CONNECT_TEST_OPTIONS options;
  memset(&options, 0, sizeof options);
  options.cbSize = sizeof options;
  options.timeoutMs = 5000;
  CHECK(tvk_test_connect("tcp://127.0.0.1:1", 5000) == 0);
  CHECK(tvk_test_connect_ex("tcp://127.0.0.1:1", &options) == 0);
  CHECK(tvk_test_connect_ex("no url", NULL) == 0);
}

static void CheckUpgrade(void) {
  TVK_UPGRADE_SEND_INFO info;
  EventCounts events;
  void* client;
  memset(&info, 0, sizeof info);
  memset(&events, 0, sizeof events);
  info.nameId = 7;
  strcpy(info.deviceId, "CHOST");
  client = tvk_create_upgrade_client("http://127.0.0.1:1/upgrade", 0, OnEvent, &events);
  CHECK(client != NULL);
  CHECK(WaitForEvent(&events, TVK_EVENT_CONNECT_FAILED));
  /* Without a connection nothing is sent. */
  CHECK(tvk_send_upgrade_data(client, &info, OnUpgradeResult, NULL) == 0);
  tvk_destroy_upgrade_client(client);
  CHECK(tvk_send_upgrade_data(NULL, &info, OnUpgradeResult, NULL) == 0);
  tvk_destroy_upgrade_client(NULL);
}

int main(void) {
  unsigned int features = 0;
  CheckVersionAndFeatures(&features);
  CHECK(tvk_initialize() == 1);
  CHECK(tvk_initialize_core() == 1);
  CheckTransportStream();
  CheckSrt(features);
  CheckRtmp(features);
  CheckConnectionTest();
  CheckUpgrade();
  tvk_uninitialize();
  tvk_uninitialize();
  if (g_failures != 0) {
    printf("c host: %d checks failed\n", g_failures);
    return 1;
  }
  printf("c host: every export called through its C name: ok (features 0x%x)\n", features);
  return 0;
}
