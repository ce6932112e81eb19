// The RTMP publishing exports: thin forwarders to CRTMPClient.
#include "tavik.h"

#include <cstring>

#include "api/ApiGuard.h"
#include "common/DebugText.h"
#include "rtmp/RTMPClient.h"
#include "rtmp/RtmpFormatCheck.h"

namespace {

// Opens a client, or says in *failure (and in the log) why it could not.
void* CreateClient(const char* url, const RtmpOpenOptions& options,
                   void (*callback)(TVK_EVENT, void*), void* userData,
                   RtmpCreateFailure* failure) {
  // TvkCreateHandle keeps the client only when Open returns true. A refused Open, or a throw,
  // leaves handle null with the client already deleted.
  void* handle = TvkCreateHandle<CRTMPClient>([&](CRTMPClient& client) {
    return client.Open(url, options, callback, userData, failure);
  });
  // A null handle covers both a refused Open and an allocation that failed before Open ran. The
  // system code and out-of-memory text are handed to Set so the second case also carries a reason,
  // and the log line is guarded so printing cannot throw out of the export.
  if (handle == nullptr) {
    failure->Set(TVK_RTMP_CREATE_SYSTEM, "out of memory");
    TvkGuardVoid([&] { TvkDebugPrintf("RTMP client refused: %s\n", failure->text); });
  }
  return handle;
}

// The options record into the client's; false and why for a value out of range.
bool ReadRtmpOptions(const TVK_RTMP_OPTIONS& given, RtmpOpenOptions* open,
                     RtmpCreateFailure* failure) {
  // The policy must lie between the first and last TVK_CERT_POLICY values, so this check relies on
  // that enumeration being contiguous in that order.
  if (given.certPolicy < TVK_CERT_VERIFY_SYSTEM || given.certPolicy > TVK_CERT_NO_VERIFY) {
    failure->Set(TVK_RTMP_CREATE_OPTION, "certPolicy: %d is not a TVK_CERT_POLICY",
                 given.certPolicy);
    return false;
  }
  // Values 0 to 100 pass; 101 or more is refused, with the reason written into failure.
  if (given.reconnectJitterPercent > 100) {
    failure->Set(TVK_RTMP_CREATE_OPTION, "reconnectJitterPercent: %u is above 100",
                 given.reconnectJitterPercent);
    return false;
  }
  // An empty user name is passed on as null, the same as giving none.
  open->user = given.user != nullptr && given.user[0] != '\0' ? given.user : nullptr;
  open->password = given.password;
  open->certPolicy = given.certPolicy;
  open->caFile = given.caFile;
  open->reconnectWaitMs = given.reconnectWaitMs;
  open->maxLatencyMs = given.maxLatencyMs;
  open->connectTimeoutMs = given.connectTimeoutMs;
  open->hostTimestamps = given.hostTimestamps != 0;
  open->maxTimestampJumpMs = given.maxTimestampJumpMs;
  // A value of 0 keeps the closeLingerMs that RtmpOpenOptions starts with. Every other field is
  // copied as given, zero included.
  if (given.closeLingerMs != 0) open->closeLingerMs = given.closeLingerMs;
  open->videoBitsPerSecond = given.videoBitsPerSecond;
  open->minVideoBitsPerSecond = given.minVideoBitsPerSecond;
  open->reconnectMaxWaitMs = given.reconnectMaxWaitMs;
  open->reconnectMaxAttempts = given.reconnectMaxAttempts;
  open->reconnectJitterPercent = given.reconnectJitterPercent;
  open->bitrateEvents = given.bitrateEvents != 0;
  open->deadPathTimeoutMs = given.deadPathTimeoutMs;
  open->maxQueueBytes = given.maxQueueBytes;
  return true;
}

// A format call's refusal: 0, and a log line saying which value and why.
int RefuseFormat(const char* kind, const char* why) {
  TvkGuardVoid([&] { TvkDebugPrintf("RTMP %s format refused: %s\n", kind, why); });
  return 0;
}

}  // namespace

// The first creation call ignores reserved, puts the user and password into default options and
// sets classicUrl. Its failure record is dropped once CreateClient has logged any refusal.
TVK_API void* TVK_CreateRTMPClient(const char* url, const char* user, const char* password,
                                   unsigned long reserved, void (*callback)(TVK_EVENT, void*),
                                   void* userData) {
  (void)reserved;
  RtmpOpenOptions options;
  options.user = user;
  options.password = password;
  options.classicUrl = true;
  RtmpCreateFailure failure;
  return CreateClient(url, options, callback, userData, &failure);
}

TVK_API void* TVK_CreateRTMPClientEx(const char* url, const TVK_RTMP_OPTIONS* options,
                                     void (*callback)(TVK_EVENT, void*), void* userData) {
  // Only the fields inside the host's cbSize are read; the rest stay zero.
  TVK_RTMP_OPTIONS given;
  // Zeroing first means that with options null, or with a short record, every missing field reads
  // as 0.
  std::memset(&given, 0, sizeof given);
  RtmpCreateFailure failure;
  if (options != nullptr) {
    // Nothing can be read below the size field itself. This early refusal is logged, but no error
    // record is written, because given.error has not been copied yet.
    if (options->cbSize < sizeof(unsigned int)) {
      failure.Set(TVK_RTMP_CREATE_OPTION, "cbSize: %u is too small", options->cbSize);
      TvkDebugPrintf("RTMP client refused: %s\n", failure.text);
      return nullptr;
    }
    // Example: a record from an older header with a smaller cbSize has only those bytes copied. A
    // larger cbSize from a newer header is cut to sizeof given.
    std::memcpy(&given, options, options->cbSize < sizeof given ? options->cbSize : sizeof given);
  }
  RtmpOpenOptions open;
  void* handle = nullptr;
  // An option out of range skips allocation entirely; in both branches failure holds the reason.
  if (ReadRtmpOptions(given, &open, &failure)) {
    handle = CreateClient(url, open, callback, userData, &failure);
  } else {
    TvkDebugPrintf("RTMP client refused: %s\n", failure.text);
  }
  // given.error is the host's error pointer only when its cbSize reaches that field; otherwise it
  // is the zero left by memset. The record is written whether or not creation succeeded.
  TvkGuardVoid([&] { WriteRtmpCreateError(given.error, failure); });
  return handle;
}

TVK_API void TVK_DestroyRTMPClient(void* handle) {
  // Shutdown runs before the delete; a null handle is ignored.
  TvkDestroyHandle<CRTMPClient>(handle, [](CRTMPClient& client) { client.Shutdown(); });
}

// The older signature is turned into a full H.264 record, so both calls share the checks in
// TVK_SetRTMPVideoFormatEx.
TVK_API int TVK_SetRTMPVideoFormat(void* handle, int width, int height, int frameDuration,
                                   int keyFrameInterval) {
  TVK_RTMP_VIDEO_FORMAT format;
  std::memset(&format, 0, sizeof format);
  format.cbSize = sizeof format;
  format.codec = TVK_VIDEO_CODEC_H264;
  format.width = width;
  format.height = height;
  format.frameDuration = frameDuration;
  format.keyFrameInterval = keyFrameInterval;
  return TVK_SetRTMPVideoFormatEx(handle, &format);
}

TVK_API int TVK_SetRTMPVideoFormatEx(void* handle, const TVK_RTMP_VIDEO_FORMAT* format) {
  // The record is checked before the handle, so a bad record and a null handle both give 0 without
  // a log line.
  if (format == nullptr || format->cbSize < sizeof(unsigned int)) return 0;
  // Only the fields inside the host's cbSize are read; the rest stay zero.
  TVK_RTMP_VIDEO_FORMAT given;
  std::memset(&given, 0, sizeof given);
  std::memcpy(&given, format, format->cbSize < sizeof given ? format->cbSize : sizeof given);
  if (handle == nullptr) return 0;
  // Codecs from H264 through AV1 inclusive are accepted, which relies on those enumerators being
  // consecutive.
  if (given.codec < TVK_VIDEO_CODEC_H264 || given.codec > TVK_VIDEO_CODEC_AV1) {
    return RefuseFormat("video", "codec is not a TVK_VIDEO_CODEC");
  }
  // CheckRtmpVideoFormat returns null when the values are acceptable; otherwise it returns the
  // reason that goes to the log.
  const char* invalid = CheckRtmpVideoFormat(given.width, given.height, given.frameDuration,
                                             given.keyFrameInterval);
  if (invalid != nullptr) return RefuseFormat("video", invalid);
  return TvkWithHandle<CRTMPClient>(handle, 0, [&](CRTMPClient& client) {
    return client.SetVideoFormat(given.codec, given.width, given.height, given.frameDuration,
                                 given.keyFrameInterval);
  });
}

TVK_API int TVK_SetRTMPAudioFormat(void* handle, int sampleRate, int channels,
                                   int samplesPerFrame) {
  if (handle == nullptr) return 0;
  // false tells the check that no configuration bytes come with the format, so the rate and
  // channels must describe the stream by themselves.
  const char* invalid = CheckRtmpAudioFormat(sampleRate, channels, samplesPerFrame, false);
  if (invalid != nullptr) return RefuseFormat("audio", invalid);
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
  if (handle == nullptr) return 0;
  // configLength may not exceed the config array, because the bytes are forwarded from that array.
  if (given.configLength > sizeof given.config) {
    return RefuseFormat("audio", "configLength is above 64");
  }
  if (given.objectType < 0) return RefuseFormat("audio", "objectType must be 0 or more");
  // Example: a record with samplesPerFrame 0 is checked and forwarded with 1024.
  const int samples = given.samplesPerFrame != 0 ? given.samplesPerFrame : 1024;
  // Without configuration bytes the rate and channel count describe the stream.
  const char* invalid =
      CheckRtmpAudioFormat(given.sampleRate, given.channels, samples, given.configLength != 0);
  if (invalid != nullptr) return RefuseFormat("audio", invalid);
  return TvkWithHandle<CRTMPClient>(handle, 0, [&](CRTMPClient& client) {
    // The config pointer is null when configLength is 0, so the client sees no configuration
    // rather than an empty array.
    return client.SetAudioFormatEx(given.sampleRate, given.channels, samples, given.objectType,
                                   given.configLength != 0 ? given.config : nullptr,
                                   given.configLength);
  });
}

TVK_API int TVK_SetRTMPMetaData(void* handle, const char* name, const char* value) {
  // Accepted and ignored: the metadata keeps its default title and author.
  (void)handle, (void)name, (void)value;
  // Returns 1 for any handle, null included.
  return 1;
}

TVK_API void TVK_SetRTMPAutoReconnect(void* handle, int value) {
  // The 0 only gives the guard a return type. The export returns nothing, so a null handle or a
  // throw passes silently.
  TvkWithHandle<CRTMPClient>(handle, 0, [&](CRTMPClient& client) {
    client.SetAutoReconnect(value);
    return 0;
  });
}

TVK_API int TVK_WriteRTMPData(void* handle, int isVideo, const unsigned char* data, int length,
                              const unsigned char* frameInfo, int frameInfoLength) {
  // Gives 0 for a null handle or a throw; otherwise WriteData's own result.
  return TvkWithHandle<CRTMPClient>(handle, 0, [&](CRTMPClient& client) {
    return client.WriteData(isVideo, data, length, frameInfo, frameInfoLength);
  });
}

TVK_API int TVK_GetRTMPStats(void* handle, TVK_RTMP_STATS* stats) {
  return TvkWithHandle<CRTMPClient>(handle, 0,
                                    [&](CRTMPClient& client) { return client.GetStats(stats); });
}

TVK_API int TVK_SetRTMPMaxLatency(void* handle, int milliseconds) {
  // Any live handle reports 1; the value is not checked here.
  return TvkWithHandle<CRTMPClient>(handle, 0, [&](CRTMPClient& client) {
    client.SetMaxLatency(milliseconds);
    return 1;
  });
}

TVK_API int TVK_FlushRTMPData(void* handle, unsigned int timeoutMs) {
  return TvkWithHandle<CRTMPClient>(handle, 0, [&](CRTMPClient& client) {
    // The client's bool becomes 1 or 0; a null handle or a throw also gives 0.
    return client.Flush(timeoutMs) ? 1 : 0;
  });
}
