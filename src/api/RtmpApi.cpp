// The RTMP publishing exports: thin forwarders to CRTMPClient.
#include "tavik.h"

#include <cstring>

#include "api/ApiGuard.h"
#include "rtmp/RTMPClient.h"

TVK_API void* TVK_CreateRTMPClient(const char* url, const char* user, const char* password,
                                   unsigned long reserved, void (*callback)(TVK_EVENT, void*),
                                   void* userData) {
  (void)reserved;
  RtmpOpenOptions options;
  options.user = user;
  options.password = password;
  options.classicUrl = true;
  return TvkCreateHandle<CRTMPClient>(
      [&](CRTMPClient& client) { return client.Open(url, options, callback, userData); });
}

TVK_API void* TVK_CreateRTMPClientEx(const char* url, const TVK_RTMP_OPTIONS* options,
                                     void (*callback)(TVK_EVENT, void*), void* userData) {
  // Only the fields inside the host's cbSize are read; the rest stay zero.
  TVK_RTMP_OPTIONS given;
  std::memset(&given, 0, sizeof given);
  if (options != nullptr) {
    if (options->cbSize < sizeof(unsigned int)) return nullptr;
    std::memcpy(&given, options, options->cbSize < sizeof given ? options->cbSize : sizeof given);
  }
  if (given.certPolicy < TVK_CERT_VERIFY_SYSTEM || given.certPolicy > TVK_CERT_NO_VERIFY) {
    return nullptr;
  }
  RtmpOpenOptions open;
  open.user = given.user != nullptr && given.user[0] != '\0' ? given.user : nullptr;
  open.password = given.password;
  open.certPolicy = given.certPolicy;
  open.caFile = given.caFile;
  open.reconnectWaitMs = given.reconnectWaitMs;
  open.maxLatencyMs = given.maxLatencyMs;
  open.connectTimeoutMs = given.connectTimeoutMs;
  open.hostTimestamps = given.hostTimestamps != 0;
  open.maxTimestampJumpMs = given.maxTimestampJumpMs;
  if (given.closeLingerMs != 0) open.closeLingerMs = given.closeLingerMs;
  if (given.reconnectJitterPercent > 100) return nullptr;
  open.videoBitsPerSecond = given.videoBitsPerSecond;
  open.minVideoBitsPerSecond = given.minVideoBitsPerSecond;
  open.reconnectMaxWaitMs = given.reconnectMaxWaitMs;
  open.reconnectMaxAttempts = given.reconnectMaxAttempts;
  open.reconnectJitterPercent = given.reconnectJitterPercent;
  open.bitrateEvents = given.bitrateEvents != 0;
  open.deadPathTimeoutMs = given.deadPathTimeoutMs;
  open.maxQueueBytes = given.maxQueueBytes;
  return TvkCreateHandle<CRTMPClient>(
      [&](CRTMPClient& client) { return client.Open(url, open, callback, userData); });
}

TVK_API void TVK_DestroyRTMPClient(void* handle) {
  TvkDestroyHandle<CRTMPClient>(handle, [](CRTMPClient& client) { client.Shutdown(); });
}

TVK_API int TVK_SetRTMPVideoFormat(void* handle, int width, int height, int frameDuration,
                                   int keyFrameInterval) {
  return TvkWithHandle<CRTMPClient>(handle, 0, [&](CRTMPClient& client) {
    return client.SetVideoFormat(TVK_VIDEO_CODEC_H264, width, height, frameDuration,
                                 keyFrameInterval);
  });
}

TVK_API int TVK_SetRTMPVideoFormatEx(void* handle, const TVK_RTMP_VIDEO_FORMAT* format) {
  if (format == nullptr || format->cbSize < sizeof(unsigned int)) return 0;
  // Only the fields inside the host's cbSize are read; the rest stay zero.
  TVK_RTMP_VIDEO_FORMAT given;
  std::memset(&given, 0, sizeof given);
  std::memcpy(&given, format, format->cbSize < sizeof given ? format->cbSize : sizeof given);
  return TvkWithHandle<CRTMPClient>(handle, 0, [&](CRTMPClient& client) {
    return client.SetVideoFormat(given.codec, given.width, given.height, given.frameDuration,
                                 given.keyFrameInterval);
  });
}

TVK_API int TVK_SetRTMPAudioFormat(void* handle, int sampleRate, int channels,
                                   int samplesPerFrame) {
  return TvkWithHandle<CRTMPClient>(handle, 0, [&](CRTMPClient& client) {
    return client.SetAudioFormat(sampleRate, channels, samplesPerFrame);
  });
}

TVK_API int TVK_SetRTMPAudioFormatEx(void* handle, const TVK_RTMP_AUDIO_FORMAT* format) {
  if (format == nullptr || format->cbSize < sizeof(unsigned int)) return 0;
  // Only the fields inside the host's cbSize are read; the rest stay zero.
  TVK_RTMP_AUDIO_FORMAT given;
  std::memset(&given, 0, sizeof given);
  std::memcpy(&given, format, format->cbSize < sizeof given ? format->cbSize : sizeof given);
  if (given.configLength > sizeof given.config || given.sampleRate < 0 || given.channels < 0 ||
      given.samplesPerFrame < 0 || given.objectType < 0) {
    return 0;
  }
  // Without configuration bytes the rate and channel count describe the stream.
  if (given.configLength == 0 && (given.sampleRate == 0 || given.channels == 0)) return 0;
  const int samples = given.samplesPerFrame != 0 ? given.samplesPerFrame : 1024;
  return TvkWithHandle<CRTMPClient>(handle, 0, [&](CRTMPClient& client) {
    return client.SetAudioFormatEx(given.sampleRate, given.channels, samples, given.objectType,
                                   given.configLength != 0 ? given.config : nullptr,
                                   given.configLength);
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
  return TvkWithHandle<CRTMPClient>(handle, 0, [&](CRTMPClient& client) {
    return client.WriteData(isVideo, data, length, frameInfo, frameInfoLength);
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

TVK_API int TVK_FlushRTMPData(void* handle, unsigned int timeoutMs) {
  return TvkWithHandle<CRTMPClient>(handle, 0, [&](CRTMPClient& client) {
    return client.Flush(timeoutMs) ? 1 : 0;
  });
}
