/* A C host publishing an H.264 (Annex-B) file and optionally an AAC (ADTS)
 * file over RTMP or RTMPS in real time, with the library's debug texts routed
 * to its own log and statistics printed every second.
 *
 *   publish_rtmps URL VIDEO.h264 [AUDIO.aac] [--ca-file CA.pem] [--fps N] [--size WxH]
 *   publish_rtmps rtmps://live.example.invalid/app/KEY clip.h264 clip.aac --size 1280x720
 *
 * Exit code 0 when every frame was sent, 1 otherwise, 2 for a bad command
 * line or file. Build: see examples/CMakeLists.txt, or
 *   cc -std=c99 publish_rtmps.c $(pkg-config --cflags --libs tavik)
 */
#define _POSIX_C_SOURCE 199309L /* nanosleep and clock_gettime (also in mingw-w64) */

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <tavik_c.h>

/* --- The library's callbacks: record, print elsewhere ---------------------- */

/* Written on the client's worker thread, read by main: callbacks must return
 * promptly, so they only count. (A C11 host would use atomics here.) */
static volatile int g_eventCounts[32];

static void OnEvent(TVK_EVENT event, void* user) {
  (void)user;
  if ((int)event >= 0 && (int)event < 32) ++g_eventCounts[event];
}

/* The library's debug texts go to our log (here standard error, prefixed);
 * called on whichever thread wrote the text. */
static void OnLog(const char* text, void* user) {
  fprintf((FILE*)user, "[tavik] %s", text);
}

/* --- Media files ---------------------------------------------------------- */

typedef struct Buffer {
  unsigned char* data;
  size_t size;
} Buffer;

static int ReadFile(const char* path, Buffer* out) {
  FILE* f = fopen(path, "rb");
  long size;
  out->data = NULL;
  out->size = 0;
  if (f == NULL) return 0;
  if (fseek(f, 0, SEEK_END) == 0 && (size = ftell(f)) > 0 && fseek(f, 0, SEEK_SET) == 0) {
    out->data = (unsigned char*)malloc((size_t)size);
    if (out->data != NULL && fread(out->data, 1, (size_t)size, f) == (size_t)size) {
      out->size = (size_t)size;
    }
  }
  fclose(f);
  return out->size > 0;
}

/* The next NAL unit at or after *pos: its start code at *begin, its header
 * byte at *header. 0 at the end. */
static int NextNal(const Buffer* b, size_t* pos, size_t* begin, size_t* header) {
  size_t i;
  for (i = *pos; i + 3 <= b->size; ++i) {
    if (b->data[i] == 0 && b->data[i + 1] == 0 && b->data[i + 2] == 1) {
      *begin = (i > 0 && b->data[i - 1] == 0) ? i - 1 : i;
      *header = i + 3;
      *pos = i + 3;
      return *header < b->size;
    }
  }
  return 0;
}

/* The next access unit from *pos: [offset, offset + length), key when it
 * holds an IDR slice. A unit starts at SEI, SPS, PPS, an access unit
 * delimiter or a first slice (first_mb_in_slice 0) after a slice. */
static int NextAccessUnit(const Buffer* b, size_t* pos, size_t* offset, size_t* length, int* key) {
  size_t scan = *pos, begin, header;
  int started = 0, sawSlice = 0;
  *key = 0;
  while (NextNal(b, &scan, &begin, &header)) {
    int type = b->data[header] & 0x1F;
    int slice = type == 1 || type == 5;
    int firstSlice = slice && header + 1 < b->size && (b->data[header + 1] & 0x80);
    if (sawSlice && (type == 6 || type == 7 || type == 8 || type == 9 || firstSlice)) {
      *length = begin - *offset;
      *pos = begin;
      return 1;
    }
    if (!started) *offset = begin;
    started = 1;
    sawSlice |= slice;
    if (type == 5) *key = 1;
  }
  if (!sawSlice) return 0;
  *length = b->size - *offset;
  *pos = b->size;
  return 1;
}

/* The next ADTS frame from *pos. */
static int NextAdtsFrame(const Buffer* b, size_t* pos, size_t* offset, size_t* length) {
  const unsigned char* h = b->data + *pos;
  size_t size;
  if (*pos + 7 > b->size || h[0] != 0xFF || (h[1] & 0xF6) != 0xF0) return 0;
  size = ((size_t)(h[3] & 0x03) << 11) | ((size_t)h[4] << 3) | (size_t)(h[5] >> 5);
  if (size < 7 || *pos + size > b->size) return 0;
  *offset = *pos;
  *length = size;
  *pos += size;
  return 1;
}

/* --- Time ----------------------------------------------------------------- */

static double NowSeconds(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static void SleepSeconds(double seconds) {
  struct timespec t;
  if (seconds <= 0) return;
  t.tv_sec = (time_t)seconds;
  t.tv_nsec = (long)((seconds - (double)t.tv_sec) * 1e9);
  nanosleep(&t, NULL);
}

static const char* StateName(int state) {
  static const char* const names[] = {"idle", "connecting", "publishing", "waiting"};
  return state >= 0 && state < 4 ? names[state] : "?";
}

static void PrintStats(void* client, double elapsed) {
  TVK_RTMP_STATS s;
  memset(&s, 0, sizeof s);
  s.cbSize = sizeof s; /* the library fills what fits in cbSize */
  if (!tvk_get_rtmp_stats(client, &s)) return;
  printf(
      "%5.1f s  %-10s  video %llu sent %llu dropped  audio %llu sent  queue %u ms  %.2f Mbit/s"
      "  rtt %.1f ms\n",
      elapsed, StateName(s.state), s.keyFramesSent + s.videoFramesSent,
      s.keyFramesDropped + s.videoFramesDropped, s.audioFramesSent, s.queueMs,
      (double)s.sendBitsPerSecond / 1e6, s.rttUs / 1000.0);
  fflush(stdout);
}

int main(int argc, char** argv) {
  const char* url = NULL;
  const char* videoPath = NULL;
  const char* audioPath = NULL;
  const char* caFile = NULL;
  int fps = 25, width = 0, height = 0, i, published = 0, ok;
  Buffer video = {NULL, 0}, audio = {NULL, 0};
  TVK_RTMP_OPTIONS options;
  TVK_RTMP_STATS stats;
  void* client;
  size_t videoPos = 0, audioPos = 0, vOffset = 0, vLength = 0, aOffset = 0, aLength = 0;
  int vKey = 0, haveVideo, haveAudio, sampleRate = 48000, channels = 2;
  long videoFrames = 0, audioFrames = 0, videoSent = 0, audioSent = 0;
  double start, nextStats;

  for (i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--ca-file") == 0 && i + 1 < argc) {
      caFile = argv[++i];
    } else if (strcmp(argv[i], "--fps") == 0 && i + 1 < argc) {
      fps = atoi(argv[++i]);
    } else if (strcmp(argv[i], "--size") == 0 && i + 1 < argc) {
      if (sscanf(argv[++i], "%dx%d", &width, &height) != 2) width = height = -1;
    } else if (url == NULL) {
      url = argv[i];
    } else if (videoPath == NULL) {
      videoPath = argv[i];
    } else if (audioPath == NULL) {
      audioPath = argv[i];
    }
  }
  if (url == NULL || videoPath == NULL || fps <= 0 || fps > 240 || width < 0 || height < 0) {
    fprintf(stderr,
            "usage: %s URL VIDEO.h264 [AUDIO.aac] [--ca-file CA.pem] [--fps N] [--size WxH]\n",
            argv[0]);
    return 2;
  }
  if (!ReadFile(videoPath, &video) || (audioPath != NULL && !ReadFile(audioPath, &audio))) {
    fprintf(stderr, "cannot read %s\n", video.size == 0 ? videoPath : audioPath);
    return 2;
  }
  if (audio.size >= 7) {
    static const int rates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                22050, 16000, 12000, 11025, 8000,  7350};
    int index = (audio.data[2] >> 2) & 0x0F;
    sampleRate = index < 13 ? rates[index] : 48000;
    channels = ((audio.data[2] & 0x01) << 2) | (audio.data[3] >> 6);
  }

  tvk_initialize();
  tvk_set_log_callback(OnLog, stderr);

  memset(&options, 0, sizeof options); /* zero: the defaults */
  options.cbSize = sizeof options;
  options.certPolicy = caFile != NULL ? TVK_CERT_VERIFY_CA_FILE : TVK_CERT_VERIFY_SYSTEM;
  options.caFile = caFile;
  options.reconnectWaitMs = 2000;
  options.connectTimeoutMs = 10000;
  client = tvk_create_rtmp_client_ex(url, &options, OnEvent, NULL);
  if (client == NULL) {
    fprintf(stderr, "the library refused %s (rtmp:// or rtmps://HOST[:PORT]/APP/STREAM)\n", url);
    tvk_set_log_callback(NULL, NULL);
    tvk_uninitialize();
    return 2;
  }
  /* Formats before "publish start": they go into the metadata and headers
   * (frame duration in 100 ns units, key frame interval in frames). */
  tvk_set_rtmp_video_format(client, width, height, 10000000 / fps, fps);
  if (audio.size > 0) tvk_set_rtmp_audio_format(client, sampleRate, channels, 1024);

  /* Wait for the server to accept the publish (15 s at most). */
  start = NowSeconds();
  while (NowSeconds() - start < 15.0) {
    memset(&stats, 0, sizeof stats);
    stats.cbSize = sizeof stats;
    if (tvk_get_rtmp_stats(client, &stats) && stats.state == TVK_RTMP_STATE_PUBLISHING) {
      published = 1;
      break;
    }
    SleepSeconds(0.05);
  }
  if (!published) {
    fprintf(stderr, "not publishing after 15 s: %s\n", stats.lastErrorText);
  }

  /* Frames in real time: video frame n at n/fps seconds, audio frame m at
   * m*1024/rate seconds; timestamps in 90 kHz units. */
  start = NowSeconds();
  nextStats = 1.0;
  haveVideo = published && NextAccessUnit(&video, &videoPos, &vOffset, &vLength, &vKey);
  haveAudio = published && NextAdtsFrame(&audio, &audioPos, &aOffset, &aLength);
  while (haveVideo || haveAudio) {
    double videoTime = (double)videoFrames / fps;
    double audioTime = (double)audioFrames * 1024.0 / sampleRate;
    TVK_FRAME_INFO info;
    memset(&info, 0, sizeof info);
    if (haveVideo && (!haveAudio || videoTime <= audioTime)) {
      SleepSeconds(videoTime - (NowSeconds() - start));
      info.keyFrame = vKey;
      info.pts = info.dts = videoFrames * 90000LL / fps;
      videoSent += tvk_write_rtmp_data(client, 1, video.data + vOffset, (int)vLength,
                                       (const unsigned char*)&info, (int)sizeof info);
      ++videoFrames;
      haveVideo = NextAccessUnit(&video, &videoPos, &vOffset, &vLength, &vKey);
    } else {
      SleepSeconds(audioTime - (NowSeconds() - start));
      info.pts = info.dts = audioFrames * 1024LL * 90000 / sampleRate;
      audioSent += tvk_write_rtmp_data(client, 0, audio.data + aOffset, (int)aLength,
                                       (const unsigned char*)&info, (int)sizeof info);
      ++audioFrames;
      haveAudio = NextAdtsFrame(&audio, &audioPos, &aOffset, &aLength);
    }
    if (NowSeconds() - start >= nextStats) {
      PrintStats(client, NowSeconds() - start);
      nextStats += 1.0;
    }
  }

  /* Let the queue drain (10 s at most), then the summary. */
  if (published) tvk_flush_rtmp_data(client, 10000);
  PrintStats(client, NowSeconds() - start);
  memset(&stats, 0, sizeof stats);
  stats.cbSize = sizeof stats;
  tvk_get_rtmp_stats(client, &stats);
  ok = published && videoSent == videoFrames && audioSent == audioFrames &&
       stats.keyFramesSent + stats.videoFramesSent == (unsigned long long)videoFrames &&
       stats.audioFramesSent == (unsigned long long)audioFrames;
  printf(
      "video %ld of %ld frames sent, audio %ld of %ld; events: connected %d, connect failed %d,"
      " disconnected %d, publish denied %d\n",
      (long)(stats.keyFramesSent + stats.videoFramesSent), videoFrames, (long)stats.audioFramesSent,
      audioFrames, g_eventCounts[TVK_EVENT_CONNECTED], g_eventCounts[TVK_EVENT_CONNECT_FAILED],
      g_eventCounts[TVK_EVENT_DISCONNECTED], g_eventCounts[TVK_EVENT_PUBLISH_DENIED]);

  tvk_destroy_rtmp_client(client); /* unpublishes and closes; no callback after it */
  tvk_set_log_callback(NULL, NULL);
  tvk_uninitialize();
  free(video.data);
  free(audio.data);
  return ok ? 0 : 1;
}
