#include "rtmp/RtmpMediaWriter.h"

#include <cstring>
#include <new>

#include "common/DebugText.h"
#include "rtmp/RtmpAv1Packer.h"
#include "rtmp/RtmpAvcPacker.h"
#include "rtmp/RtmpCommands.h"
#include "rtmp/RtmpHevcPacker.h"
#include "rtmp/RtmpMedia.h"
#include "rtmp/RtmpPacket.h"
#include "video/AnnexBScanner.h"

namespace {

// The video packer of a TVK_VIDEO_CODEC; null for an unknown one.
IRtmpVideoPacker* NewVideoPacker(int codec) {
  switch (codec) {
    case TVK_VIDEO_CODEC_H264:
      return new (std::nothrow) CRtmpAvcPacker();
    case TVK_VIDEO_CODEC_HEVC:
      return new (std::nothrow) CRtmpHevcPacker();
    case TVK_VIDEO_CODEC_AV1:
      return new (std::nothrow) CRtmpAv1Packer();
    default:
      return nullptr;
  }
}

}  // namespace

CRtmpMediaWriter::CRtmpMediaWriter(CRtmpStats* stats, ClockMs clock)
    : m_pStats(stats),
      m_clock(clock),
      m_pParams(nullptr),
      m_nMaxQueueBytes(0),
      m_nMaxLatencyMs(0),
      m_pVideoPacker(new CRtmpAvcPacker()),
      m_nVideoCodec(TVK_VIDEO_CODEC_H264),
      m_bVideoSent(false),
      m_bHostTimestampsOption(false),
      m_bHostTimestamps(false),
      m_bAudioHeaderSent(false),
      m_bVideoHeaderSent(false),
      m_nVideoFrames(0),
      m_nAudioFrames(0),
      m_nVideoClock(0),
      m_nAudioClock(0),
      m_nVideoSentTime(0),
      m_nAudioSentTime(0),
      m_bVideoLost(false) {}

void CRtmpMediaWriter::Configure(RtmpConnectParams* params, bool hostTimestamps,
                                 uint32_t maxTimestampJumpMs, uint64_t maxQueueBytes) {
  m_pParams = params;
  m_bHostTimestampsOption = hostTimestamps;
  m_bHostTimestamps = hostTimestamps;
  m_hostClock.SetMaxJump(maxTimestampJumpMs);
  m_nMaxQueueBytes = maxQueueBytes;
}

bool CRtmpMediaWriter::SetVideoFormat(int codec, int width, int height, int frameDuration,
                                      int keyFrameInterval, uint32_t* fourCc) {
  if (codec != m_nVideoCodec) {
    // A decoder that has seen one codec's frames takes no other's.
    if (m_bVideoSent) return false;
    IRtmpVideoPacker* packer = NewVideoPacker(codec);
    if (packer == nullptr) return false;
    m_pVideoPacker.reset(packer);
    m_nVideoCodec = codec;
    m_bVideoHeaderSent = false;
    // Encoders of these codecs reorder frames by default: the frame records'
    // times are the only ones that fit.
    m_bHostTimestamps = m_bHostTimestampsOption || codec != TVK_VIDEO_CODEC_H264;
  }
  *fourCc = m_pVideoPacker->IsEnhanced() ? m_pVideoPacker->FourCc() : 0;
  RtmpConnectParams& p = *m_pParams;
  p.width = width;
  p.height = height;
  p.frameDuration = frameDuration;
  p.keyFrameInterval = keyFrameInterval;
  p.hasVideo = 1;
  return true;
}

bool CRtmpMediaWriter::SetAudioFormat(int sampleRate, int channels, int samplesPerFrame,
                                      int objectType, const uint8_t* config,
                                      size_t configLength) {
  RtmpConnectParams& p = *m_pParams;
  char before[kRtmpAacHeaderMaxSize];
  const size_t nBefore = m_audioPacker.BuildSequenceHeader(p.audioTagHeader, before, sizeof before);
  // Without configuration bytes nothing can fail: a rate no configuration
  // carries still sets the format, and the sequence header then waits for
  // the first ADTS header.
  if (!m_audioPacker.SetFormat(objectType, sampleRate, channels, config, configLength) &&
      config != nullptr) {
    return false;
  }
  AacFormat format;
  if (config != nullptr && m_audioPacker.GetFormat(&format)) {
    if (sampleRate == 0) sampleRate = format.sampleRate;
    if (channels == 0) channels = AacChannelsOf(format.channelConfig);
  }
  p.sampleRate = sampleRate;
  p.channels = channels;
  p.samplesPerFrame = samplesPerFrame;
  p.audioTagHeader = RtmpAudioTagHeader(sampleRate, channels);
  p.hasAudio = 1;
  // A changed format reaches the decoder in a new sequence header.
  char after[kRtmpAacHeaderMaxSize];
  const size_t nAfter = m_audioPacker.BuildSequenceHeader(p.audioTagHeader, after, sizeof after);
  if (nAfter != nBefore || std::memcmp(before, after, nAfter) != 0) m_bAudioHeaderSent = false;
  return true;
}

void CRtmpMediaWriter::ResetConnection() {
  m_nVideoFrames = 0;
  m_nAudioFrames = 0;
  m_bAudioHeaderSent = false;
  m_bVideoHeaderSent = false;
  m_nVideoClock = 0;
  m_nAudioClock = 0;
  m_nVideoSentTime = 0;
  m_nAudioSentTime = 0;
}

bool CRtmpMediaWriter::IsKeyFrame(const unsigned char* data, int length, bool flagged) const {
  return data != nullptr && length > 0 &&
         m_pVideoPacker->IsKeyFrame(data, static_cast<size_t>(length), flagged);
}

// ---------------------------------------------------------------------------
// Metadata and sequence headers

bool CRtmpMediaWriter::SendStreamStart(ISink* sink) {
  SendMetaData(sink);
  bool ok = true;
  if (m_pParams->hasVideo && !SendVideoHeader(sink)) ok = false;
  if (m_pParams->hasAudio && !SendAudioHeader(sink)) ok = false;
  return ok;
}

void CRtmpMediaWriter::SendMetaData(ISink* sink) {
  char body[kRtmpMetaDataSize];
  const int n = BuildMetaDataBody(*m_pParams, m_pVideoPacker->FourCc(),
                                  m_pVideoPacker->IsEnhanced(), body);
  const RtmpBodyPart part{body, static_cast<size_t>(n)};
  sink->SendMedia(RTMP_MSG_DATA, &part, 1, 0, RTMP_CSID_VIDEO, 0, RTMP_KIND_OTHER, 0);
}

int CRtmpMediaWriter::SendVideoHeader(ISink* sink) {
  char body[kRtmpVideoSequenceHeaderMaxSize];
  const size_t n = m_pVideoPacker->BuildSequenceHeader(body, sizeof body);
  if (n == 0) return 0;
  const RtmpBodyPart part{body, n};
  // At the time of the last video message (0 at a connection's start): a
  // configuration that changes mid-stream keeps the timeline going forward.
  if (sink->SendMedia(RTMP_MSG_VIDEO, &part, 1, m_nVideoSentTime, RTMP_CSID_VIDEO, 0,
                      RTMP_KIND_OTHER, 0)) {
    m_bVideoHeaderSent = true;
  }
  return 1;
}

int CRtmpMediaWriter::SendAudioHeader(ISink* sink) {
  char body[kRtmpAacHeaderMaxSize];
  const size_t n = m_audioPacker.BuildSequenceHeader(m_pParams->audioTagHeader, body, sizeof body);
  // Without a configuration yet (a rate no table has) the first ADTS header
  // gives it, and the header goes out in front of that frame.
  if (n == 0) return 1;
  const RtmpBodyPart part{body, n};
  if (sink->SendMedia(RTMP_MSG_AUDIO, &part, 1, m_nAudioSentTime, RTMP_CSID_AUDIO, 0,
                      RTMP_KIND_OTHER, 0)) {
    m_bAudioHeaderSent = true;
  }
  return 1;
}

// ---------------------------------------------------------------------------
// Frames

bool CRtmpMediaWriter::StampFrame(CRtmpHostClock::Kind kind, const TVK_FRAME_INFO& info,
                                  CRtmpHostClock::Stamp* stamp, bool* skip) {
  *skip = false;
  const CRtmpHostClock::Result r = m_hostClock.Take(kind, info.pts, info.dts, stamp);
  if (r == CRtmpHostClock::STAMP_OK) return true;
  // Audio from before the first video frame is left out, as audio that
  // arrives before it always is.
  if (r == CRtmpHostClock::STAMP_BEFORE_ORIGIN && kind == CRtmpHostClock::KIND_AUDIO) {
    *skip = true;
    return true;
  }
  Refuse(RTMP_REFUSE_TIMESTAMP);
  // Later frames may reference the refused one: video resumes at a key frame.
  if (kind == CRtmpHostClock::KIND_VIDEO) m_bVideoLost = true;
  return false;
}

int CRtmpMediaWriter::WriteVideo(const unsigned char* data, int length,
                                 const TVK_FRAME_INFO& info, ISink* sink) {
  RtmpConnectParams& p = *m_pParams;
  if (!p.hasVideo) return Refuse(RTMP_REFUSE_NO_VIDEO_FORMAT);
  if (data == nullptr || length < 1) return Refuse(RTMP_REFUSE_EMPTY);
  // H.264 and HEVC come in Annex-B form, starting with a start code.
  if (m_nVideoCodec != TVK_VIDEO_CODEC_AV1 &&
      !CAnnexBScanner::BeginsWithStartCode(data, static_cast<size_t>(length))) {
    return Refuse(RTMP_REFUSE_NOT_ANNEXB);
  }
  if (m_nVideoCodec != TVK_VIDEO_CODEC_AV1 &&
      !CAnnexBScanner::BeginsWithUnit(data, static_cast<size_t>(length))) {
    return Refuse(RTMP_REFUSE_NO_UNITS);
  }
  // Until the parameter sets have come nothing can be decoded: the frame is
  // taken and dropped, as frames before a key frame are after a reconnect.
  if ((!m_pVideoPacker->HasConfiguration() && !TakeParameterSets(data, length, sink)) ||
      sink->State() != RTMP_STATE_PUBLISHING) {
    const bool key =
        m_pVideoPacker->IsKeyFrame(data, static_cast<size_t>(length), info.keyFrame != 0);
    return TakeAndDrop(key ? RTMP_KIND_KEY : RTMP_KIND_VIDEO);
  }
  uint32_t time;
  int32_t composition = 0;
  if (m_bHostTimestamps) {
    CRtmpHostClock::Stamp stamp;
    bool skip;
    if (!StampFrame(CRtmpHostClock::KIND_VIDEO, info, &stamp, &skip)) return 0;
    time = stamp.timestampMs;
    composition = stamp.compositionMs;
  } else {
    time = m_nVideoClock + RtmpVideoDelta(p.frameDuration, m_nVideoFrames);
  }
  const int sent = SendVideoFrame(data, length, info.keyFrame, time, composition, sink);
  ++m_nVideoFrames;
  return sent < 0 ? Refuse(RTMP_REFUSE_NO_UNITS) : 1;
}

bool CRtmpMediaWriter::TakeParameterSets(const unsigned char* data, int length, ISink* sink) {
  if (!m_pVideoPacker->TakeConfiguration(data, static_cast<size_t>(length))) return false;
  if (sink->State() == RTMP_STATE_PUBLISH_STARTED) {
    SendVideoHeader(sink);
    m_nVideoFrames = 0;
    m_nAudioFrames = 0;
    sink->SetState(RTMP_STATE_PUBLISHING);
  }
  return true;
}

int CRtmpMediaWriter::SendVideoFrame(const unsigned char* data, int length, int keyFrame,
                                     uint32_t time, int32_t compositionMs, ISink* sink) {
  // A buffer without a single NAL unit (or OBU) is the host's mistake: refused.
  RtmpFrameFacts facts;
  if (!m_pVideoPacker->PackFrame(data, static_cast<size_t>(length), keyFrame != 0, compositionMs,
                                 &m_parts, &facts)) {
    return -1;
  }
  // HEVC and AV1 packers judge key frames from the bitstream; a host flag
  // that says otherwise is counted, not followed.
  if (facts.keyFrame != (keyFrame != 0)) m_pStats->KeyFlagCorrected();
  if (facts.newConfiguration) m_bVideoHeaderSent = false;
  const RtmpFrameKind kind = facts.keyFrame ? RTMP_KIND_KEY : RTMP_KIND_VIDEO;
  m_pStats->FrameAccepted(kind);
  m_bVideoSent = true;
  m_nVideoClock = time;
  if (m_bVideoLost.exchange(false)) m_dropPolicy.VideoLost();
  const uint32_t bound = m_nMaxLatencyMs;
  // The frame is judged by when it would be at the server whole: the
  // queue ahead of it and its own bytes.
  const uint32_t queueMs =
      bound != 0 ? m_pStats->QueueMsWith(static_cast<uint64_t>(length), m_clock(), facts.keyFrame)
                 : 0;
  if (m_dropPolicy.DecideVideo(facts.keyFrame, queueMs, bound,
                               OverQueueBytes(static_cast<uint64_t>(length))) !=
      CRtmpDropPolicy::SEND) {
    m_pStats->FrameDropped(kind);
    return 0;
  }
  // A video format set after "NetStream.Publish.Start" missed the header sent
  // there, and new parameters in the stream need a new one: either way the
  // decoder needs it before this frame.
  if (!m_bVideoHeaderSent) SendVideoHeader(sink);
  // The header carries the delta from the last message sent on the chunk
  // stream, so a dropped frame's time goes to the next one and the timeline
  // stays whole; nothing changes on the wire while nothing is dropped.
  if (!sink->SendMedia(RTMP_MSG_VIDEO, m_parts.data(), static_cast<int>(m_parts.size()),
                       time - m_nVideoSentTime, RTMP_CSID_VIDEO, 1, kind, time)) {
    m_dropPolicy.VideoLost();
    m_pStats->FrameDropped(kind);
    return 0;
  }
  m_nVideoSentTime = time;
  return 1;
}

int CRtmpMediaWriter::WriteAudio(const unsigned char* data, int length,
                                 const TVK_FRAME_INFO& info, ISink* sink) {
  RtmpConnectParams& p = *m_pParams;
  if (!p.hasAudio) return Refuse(RTMP_REFUSE_NO_AUDIO_FORMAT);
  if (!p.hasVideo) return Refuse(RTMP_REFUSE_AUDIO_WITHOUT_VIDEO);
  if (data == nullptr || length < 1) return Refuse(RTMP_REFUSE_EMPTY);
  // Audio starts with the first video frame of the connection.
  if (sink->State() != RTMP_STATE_PUBLISHING || m_nVideoFrames <= 0) {
    return TakeAndDrop(RTMP_KIND_AUDIO);
  }
  bool newConfig = false;
  const CRtmpAacPacker::PackResult packed = m_audioPacker.PackFrame(
      data, static_cast<size_t>(length), p.audioTagHeader, &m_parts, &newConfig);
  if (packed == CRtmpAacPacker::PACK_REFUSED) return Refuse(RTMP_REFUSE_ADTS_CHANGED);
  uint32_t time;
  if (m_bHostTimestamps) {
    if (packed == CRtmpAacPacker::PACK_NOTHING) return Refuse(RTMP_REFUSE_ADTS_SHORT);
    CRtmpHostClock::Stamp stamp;
    bool skip;
    if (!StampFrame(CRtmpHostClock::KIND_AUDIO, info, &stamp, &skip)) return 0;
    if (skip) return TakeAndDrop(RTMP_KIND_AUDIO);
    time = stamp.timestampMs;
  } else {
    time = m_nAudioClock + RtmpAudioDelta(p.samplesPerFrame, p.sampleRate, m_nAudioFrames);
    ++m_nAudioFrames;  // the time of a refused frame goes to the next one
    if (packed == CRtmpAacPacker::PACK_NOTHING) return Refuse(RTMP_REFUSE_ADTS_SHORT);
  }
  // The first ADTS header may have replaced the configuration announced at
  // publish start; a format set after it missed that header. Either way the
  // decoder needs the right one before this frame.
  if (newConfig) m_bAudioHeaderSent = false;
  if (!m_bAudioHeaderSent) SendAudioHeader(sink);
  SendAudioFrame(time, sink);
  return 1;
}

int CRtmpMediaWriter::SendAudioFrame(uint32_t time, ISink* sink) {
  m_pStats->FrameAccepted(RTMP_KIND_AUDIO);
  m_nAudioClock = time;
  // Audio is dropped only when the table or the queue's bytes are full.
  uint64_t bytes = 0;
  for (const RtmpBodyPart& part : m_parts) bytes += part.nLength;
  if (OverQueueBytes(bytes) ||
      !sink->SendMedia(RTMP_MSG_AUDIO, m_parts.data(), static_cast<int>(m_parts.size()),
                       time - m_nAudioSentTime, RTMP_CSID_AUDIO, 1, RTMP_KIND_AUDIO, time)) {
    m_pStats->FrameDropped(RTMP_KIND_AUDIO);
    return 0;
  }
  m_nAudioSentTime = time;
  return 1;
}

int CRtmpMediaWriter::Refuse(RtmpRefusal reason) {
  m_pStats->FrameRefused();
  if (m_refusals.First(reason)) {
    TvkDebugPrintf("RTMP frame refused: %s\n", RtmpRefusalText(reason));
  }
  return 0;
}

int CRtmpMediaWriter::TakeAndDrop(RtmpFrameKind kind) {
  m_pStats->FrameAccepted(kind);
  m_pStats->FrameDropped(kind);
  return 1;
}
