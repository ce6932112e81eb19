// The RTMP publishing exports: thin forwarders to CRTMPClient.
#include "tavik.h"

#include "api/ApiGuard.h"
#include "rtmp/RTMPClient.h"

TVK_API void* TVK_CreateRTMPClient(const char* url, const char* user, const char* password,
                                   unsigned long reserved, void (*callback)(TVK_EVENT, void*),
                                   void* userData) {
  (void)reserved;
  return TvkCreateHandle<CRTMPClient>(
      [&](CRTMPClient& client) { return client.Open(url, user, password, callback, userData); });
}

TVK_API void TVK_DestroyRTMPClient(void* handle) {
  TvkDestroyHandle<CRTMPClient>(handle, [](CRTMPClient& client) { client.Shutdown(); });
}

TVK_API int TVK_SetRTMPVideoFormat(void* handle, int width, int height, int frameDuration,
                                   int keyFrameInterval) {
  return TvkWithHandle<CRTMPClient>(handle, 0, [&](CRTMPClient& client) {
    return client.SetVideoFormat(width, height, frameDuration, keyFrameInterval);
  });
}

TVK_API int TVK_SetRTMPAudioFormat(void* handle, int sampleRate, int channels,
                                   int samplesPerFrame) {
  return TvkWithHandle<CRTMPClient>(handle, 0, [&](CRTMPClient& client) {
    return client.SetAudioFormat(sampleRate, channels, samplesPerFrame);
  });
}

TVK_API int TVK_SetRTMPMetaData(void* handle, const char* name, const char* value) {
  // Accepted and ignored: the metadata keeps its default title and author.
  (void)handle, (void)name, (void)value;
  return 1;
}

TVK_API void TVK_SetRTMPAutoReconnect(void* handle, int value) {
  TvkWithHandle<CRTMPClient>(handle, 0, [&](CRTMPClient& client) {
    client.SetAutoReconnect(value);
    return 0;
  });
}

TVK_API int TVK_WriteRTMPData(void* handle, int isVideo, const unsigned char* data, int length,
                              const unsigned char* frameInfo, int frameInfoLength) {
  (void)frameInfoLength;
  return TvkWithHandle<CRTMPClient>(handle, 0, [&](CRTMPClient& client) {
    return client.WriteData(isVideo, data, length, frameInfo);
  });
}

TVK_API int TVK_GetRTMPStats(void* handle, TVK_RTMP_STATS* stats) {
  return TvkWithHandle<CRTMPClient>(handle, 0,
                                    [&](CRTMPClient& client) { return client.GetStats(stats); });
}

TVK_API int TVK_SetRTMPMaxLatency(void* handle, int milliseconds) {
  return TvkWithHandle<CRTMPClient>(handle, 0, [&](CRTMPClient& client) {
    client.SetMaxLatency(milliseconds);
    return 1;
  });
}
