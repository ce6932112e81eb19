/* Tavik for C (C99 or later) and for every language that binds C symbols
 * (Python's ctypes, C#'s P/Invoke, Rust's FFI).
 *
 * Each tvk_ function is the undecorated twin of the TVK_ function of tavik.h
 * with the same words (tvk_create_rtmp_client_ex is TVK_CreateRTMPClientEx):
 * the same arguments, records, events and callbacks, the same code behind it,
 * so tavik.h documents both. Results: 1 for success and 0 for failure, or a
 * handle that is null on failure; a null handle gives 0 or does nothing.
 *
 * Frame information goes by pointer, as the C++ calls take it:
 *   TVK_FRAME_INFO info = {1, 0, pts, dts};
 *   tvk_write_rtmp_data(client, 1, data, size, (const unsigned char*)&info, sizeof info);
 *
 * Every declaration here has its TVK_ twin in tavik.h and the other way
 * round: the library's build derives its C exports from this list and stops
 * when a name or a type does not match. A new TVK_ export gets its twin here,
 * in one line, with named arguments and callback types by their typedef. */
#ifndef TAVIK_C_H
#define TAVIK_C_H

#include "tavik.h"

#if defined(__cplusplus)
extern "C" {
#endif

/* One declaration per line: the build reads this list. */
/* clang-format off */

/* Lifecycle and connection test. */
TVK_C_API int tvk_initialize(void);
TVK_C_API int tvk_initialize_core(void);
TVK_C_API void tvk_uninitialize(void);
TVK_C_API int tvk_test_connect(const char* url, unsigned long timeoutMs);

/* RTMP publishing. */
TVK_C_API void* tvk_create_rtmp_client(const char* url, const char* user, const char* password, unsigned long reserved, TVK_EVENT_CALLBACK callback, void* userData);
TVK_C_API void tvk_destroy_rtmp_client(void* handle);
TVK_C_API int tvk_set_rtmp_video_format(void* handle, int width, int height, int frameDuration, int keyFrameInterval);
TVK_C_API int tvk_set_rtmp_audio_format(void* handle, int sampleRate, int channels, int samplesPerFrame);
TVK_C_API int tvk_set_rtmp_meta_data(void* handle, const char* name, const char* value);
TVK_C_API void tvk_set_rtmp_auto_reconnect(void* handle, int value);
TVK_C_API int tvk_write_rtmp_data(void* handle, int isVideo, const unsigned char* data, int length, const unsigned char* frameInfo, int frameInfoLength);

/* MPEG transport stream over UDP. */
TVK_C_API void* tvk_create_ts_sender(const char* destinations, int hasAudio);
TVK_C_API void tvk_destroy_ts_sender(void* handle);
TVK_C_API int tvk_write_ts_data(void* handle, int isVideo, const unsigned char* data, int length, const unsigned char* frameInfo, int frameInfoLength);

/* Upgrade check. */
TVK_C_API void* tvk_create_upgrade_client(const char* url, unsigned long reserved, TVK_EVENT_CALLBACK callback, void* userData);
TVK_C_API void tvk_destroy_upgrade_client(void* handle);
TVK_C_API int tvk_send_upgrade_data(void* handle, TVK_UPGRADE_SEND_INFO* info, TVK_UPGRADE_RESULT_CALLBACK onReceive, void* userData);

/* Extended interface. */
TVK_C_API void* tvk_create_rtmp_client_ex(const char* url, const TVK_RTMP_OPTIONS* options, TVK_EVENT_CALLBACK callback, void* userData);
TVK_C_API int tvk_get_rtmp_stats(void* handle, TVK_RTMP_STATS* stats);
TVK_C_API int tvk_set_rtmp_max_latency(void* handle, int milliseconds);
TVK_C_API int tvk_set_rtmp_audio_format_ex(void* handle, const TVK_RTMP_AUDIO_FORMAT* format);
TVK_C_API int tvk_set_rtmp_video_format_ex(void* handle, const TVK_RTMP_VIDEO_FORMAT* format);
TVK_C_API int tvk_flush_rtmp_data(void* handle, unsigned int timeoutMs);
TVK_C_API void* tvk_create_ts_sender_ex(const char* destinations, int hasAudio, const TVK_TS_OPTIONS* options);
TVK_C_API int tvk_get_ts_stats(void* handle, TVK_TS_STATS* stats);
TVK_C_API int tvk_get_srt_stats(void* handle, unsigned int destination, TVK_SRT_STATS* stats);
TVK_C_API int tvk_test_connect_ex(const char* url, const TVK_CONNECT_TEST_OPTIONS* options);
TVK_C_API int tvk_set_log_callback(TVK_LOG_CALLBACK callback, void* user);
TVK_C_API int tvk_get_version(int* major, int* minor, int* patch);
TVK_C_API int tvk_get_features(unsigned int* features);

/* clang-format on */

#if defined(__cplusplus)
}
#endif

#endif /* TAVIK_C_H */
