// The media side of the RTMP client: the video and audio formats, the
// packer of each codec, the messages' timestamps (frame counters or the
// host's clock), metadata and sequence headers, and the decision to send or
// drop each frame under the latency bound. It owns no socket and reads the
// time through the clock it is given; messages go to its sink. Not locked
// itself: the client calls it under its media lock, from the host's thread
// and the worker.
#ifndef TVK_RTMP_RTMPMEDIAWRITER_H
#define TVK_RTMP_RTMPMEDIAWRITER_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "rtmp/RtmpAacPacker.h"
#include "rtmp/RtmpConnectParams.h"
#include "rtmp/RtmpDropPolicy.h"
#include "rtmp/RtmpHostClock.h"
#include "rtmp/RtmpRefusal.h"
#include "rtmp/RtmpStats.h"
#include "rtmp/RtmpVideoPacker.h"
#include "tavik.h"

class CRtmpMediaWriter {
 public:
  typedef uint64_t (*ClockMs)();  // the statistics' monotonic milliseconds

  // Where the writer's messages go, and the publishing state they depend on.
  class ISink {
   public:
    // One media message on the media message stream, built now; false when
    // it cannot be queued (the frame is then lost).
    virtual bool SendMedia(uint8_t messageType, const RtmpBodyPart* parts, int partCount,
                           uint32_t timestamp, int32_t chunkStreamId, uint8_t headerType,
                           RtmpFrameKind kind, uint32_t mediaTime) = 0;
    virtual RtmpState State() = 0;
    virtual void SetState(RtmpState state) = 0;

   protected:
    ~ISink() = default;
  };

  CRtmpMediaWriter(CRtmpStats* stats, ClockMs clock);
  CRtmpMediaWriter(const CRtmpMediaWriter&) = delete;
  CRtmpMediaWriter& operator=(const CRtmpMediaWriter&) = delete;

  // At creation.
  void Configure(RtmpConnectParams* params, bool hostTimestamps, uint32_t maxTimestampJumpMs,
                 uint64_t maxQueueBytes);
  // Latency bound in milliseconds of queued media; 0: none. Any thread.
  void SetMaxLatency(uint32_t ms) { m_nMaxLatencyMs = ms; }
  uint32_t MaxLatencyMs() const { return m_nMaxLatencyMs; }
  // Timestamps come from the frame records (any thread).
  bool UsesHostTimestamps() const { return m_bHostTimestamps; }

  // codec is a TVK_VIDEO_CODEC: false for an unknown one, or another codec
  // once a video frame has gone out. *fourCc: the Enhanced RTMP codec for
  // connect (0 for H.264).
  bool SetVideoFormat(int codec, int width, int height, int frameDuration, int keyFrameInterval,
                      uint32_t* fourCc);
  // objectType 0 means AAC-LC; config, when given, is the AudioSpecificConfig
  // (rate and channels 0 are then read from it).
  bool SetAudioFormat(int sampleRate, int channels, int samplesPerFrame, int objectType,
                      const uint8_t* config, size_t configLength);

  // A new connection: counters, clocks and headers start again.
  void ResetConnection();
  // "Publish start": metadata and the sequence headers; true when every
  // header could be built (else the video header waits for parameter sets).
  bool SendStreamStart(ISink* sink);
  // Each returns 0 for a frame refused; every frame taken (1) counts as
  // accepted, and as dropped when it is left out.
  int WriteVideo(const unsigned char* data, int length, const TVK_FRAME_INFO& info, ISink* sink);
  int WriteAudio(const unsigned char* data, int length, const TVK_FRAME_INFO& info, ISink* sink);
  // 0, counted, and logged the first time for its reason.
  int Refuse(RtmpRefusal reason);
  bool IsKeyFrame(const unsigned char* data, int length, bool flagged) const;
  // A queued video frame never reached the server (any thread): video
  // resumes at a key frame.
  void VideoLost() { m_bVideoLost = true; }

 private:
  void SendMetaData(ISink* sink);
  int SendVideoHeader(ISink* sink);
  int SendAudioHeader(ISink* sink);
  bool TakeParameterSets(const unsigned char* data, int length, ISink* sink);
  // 1 sent, 0 dropped, -1 nothing in it to send.
  int SendVideoFrame(const unsigned char* data, int length, int keyFrame, uint32_t time,
                     int32_t compositionMs, ISink* sink);
  int SendAudioFrame(uint32_t time, ISink* sink);
  // 1 for a frame taken and left out before the stream can carry it.
  int TakeAndDrop(RtmpFrameKind kind);
  // The message time of a frame from the host's clock; false (and counted)
  // for a refused frame, *skip for one before the clock's origin.
  bool StampFrame(CRtmpHostClock::Kind kind, const TVK_FRAME_INFO& info,
                  CRtmpHostClock::Stamp* stamp, bool* skip);
  // The frame's bytes would take the queue past its bound.
  bool OverQueueBytes(uint64_t bytes) { return m_pStats->QueueBytes() + bytes > m_nMaxQueueBytes; }

  CRtmpStats* m_pStats;
  ClockMs m_clock;
  RtmpConnectParams* m_pParams;
  uint64_t m_nMaxQueueBytes;  // set at creation
  std::atomic<uint32_t> m_nMaxLatencyMs;
  std::unique_ptr<IRtmpVideoPacker> m_pVideoPacker;
  CRtmpAacPacker m_audioPacker;
  RtmpBodyParts m_parts;  // the body pieces of the message being built
  int m_nVideoCodec;      // a TVK_VIDEO_CODEC
  bool m_bVideoSent;      // a video frame has gone out: the codec stays
  bool m_bHostTimestampsOption;  // set at creation
  // Timestamps from the frame records: the option, or a codec that always
  // takes them (HEVC, AV1).
  std::atomic<bool> m_bHostTimestamps;
  CRtmpHostClock m_hostClock;
  bool m_bAudioHeaderSent;  // on this connection
  bool m_bVideoHeaderSent;  // on this connection
  int64_t m_nVideoFrames;
  int64_t m_nAudioFrames;
  uint32_t m_nVideoClock;  // media time of the newest frame
  uint32_t m_nAudioClock;
  // Absolute time of the last message on the video and audio chunk streams of
  // this connection: each message's header carries the delta from it, so the
  // time of frames left out goes to the next one sent.
  uint32_t m_nVideoSentTime;
  uint32_t m_nAudioSentTime;
  CRtmpRefusalLog m_refusals;
  CRtmpDropPolicy m_dropPolicy;
  std::atomic<bool> m_bVideoLost;
};

#endif  // TVK_RTMP_RTMPMEDIAWRITER_H
