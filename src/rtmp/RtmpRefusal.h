// Why TVK_WriteRTMPData refused a frame (result 0, counted in framesRefused),
// and a note of the reasons already logged: each is logged once per client.
#ifndef TVK_RTMP_RTMPREFUSAL_H
#define TVK_RTMP_RTMPREFUSAL_H

#include <atomic>
#include <cstdint>

enum RtmpRefusal : uint32_t {
  RTMP_REFUSE_RECORD = 0,          // the frame record is too short for what the frame needs
  RTMP_REFUSE_NO_VIDEO_FORMAT,     // video before any video format
  RTMP_REFUSE_EMPTY,               // no bytes
  RTMP_REFUSE_NOT_ANNEXB,          // H.264 or HEVC that does not begin with a start code
  RTMP_REFUSE_NO_UNITS,            // no NAL unit (or AV1 OBU) in the bytes
  RTMP_REFUSE_TIMESTAMP,           // a dts that runs backwards or jumps
  RTMP_REFUSE_NO_AUDIO_FORMAT,     // audio before any audio format
  RTMP_REFUSE_AUDIO_WITHOUT_VIDEO, // audio of a client without a video format: never sent
  RTMP_REFUSE_ADTS_SHORT,          // an ADTS header cut short
  RTMP_REFUSE_ADTS_CHANGED,        // an ADTS header unreadable or unlike the first one
  RTMP_REFUSE_COUNT
};

// The reason in words, for the log.
const char* RtmpRefusalText(RtmpRefusal reason);

class CRtmpRefusalLog {
 public:
  // True the first time a reason is given (from any thread).
  bool First(RtmpRefusal reason) {
    const uint32_t bit = 1u << reason;
    return (m_logged.fetch_or(bit) & bit) == 0;
  }

 private:
  std::atomic<uint32_t> m_logged{0};
};

#endif  // TVK_RTMP_RTMPREFUSAL_H
