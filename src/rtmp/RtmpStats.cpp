#include "rtmp/RtmpStats.h"

#include <cstring>

#include "common/TavikAutoLock.h"

CRtmpStats::CRtmpStats() {
  InitializeCriticalSection(&m_cs);
}

CRtmpStats::~CRtmpStats() {
  DeleteCriticalSection(&m_cs);
}

void CRtmpStats::FrameAccepted(RtmpFrameKind kind) {
  m_accepted[kind].fetch_add(1, std::memory_order_relaxed);
}

void CRtmpStats::FrameDropped(RtmpFrameKind kind) {
  m_dropped[kind].fetch_add(1, std::memory_order_relaxed);
}

void CRtmpStats::Queued(RtmpFrameKind kind, int bytes, uint32_t mediaTime) {
  CTavikAutoLock lock(&m_cs);
  m_bytesQueued += static_cast<uint64_t>(bytes);
  ++m_messagesInQueue;
  if (kind == RTMP_KIND_OTHER) return;
  ++m_mediaInQueue;
  if (static_cast<int32_t>(mediaTime - m_newestQueued) > 0 || m_mediaInQueue == 1) {
    m_newestQueued = mediaTime;
  }
  // Until a message of this connection is written, the queue is measured
  // from the first one queued.
  if (!m_bWrittenSet) {
    m_lastWritten = mediaTime;
    m_bWrittenSet = true;
  }
}

void CRtmpStats::Written(RtmpFrameKind kind, int bytes, uint32_t mediaTime, uint64_t nowMs) {
  CTavikAutoLock lock(&m_cs);
  m_bytesWritten += static_cast<uint64_t>(bytes);
  --m_messagesInQueue;
  const uint64_t bucket = nowMs / kBucketMs;
  const int slot = static_cast<int>(bucket % kRateBuckets);
  if (m_rateBucket[slot] != bucket) {
    m_rateBucket[slot] = bucket;
    m_rateBytes[slot] = 0;
  }
  m_rateBytes[slot] += static_cast<uint64_t>(bytes);
  if (kind == RTMP_KIND_OTHER) return;
  --m_mediaInQueue;
  ++m_sent[kind];
  // Audio and video interleave with small steps back: keep the latest time.
  if (!m_bWrittenSet || static_cast<int32_t>(mediaTime - m_lastWritten) > 0) {
    m_lastWritten = mediaTime;
    m_bWrittenSet = true;
  }
}

void CRtmpStats::Discarded(RtmpFrameKind kind, int bytes) {
  CTavikAutoLock lock(&m_cs);
  m_bytesDiscarded += static_cast<uint64_t>(bytes);
  --m_messagesInQueue;
  if (kind == RTMP_KIND_OTHER) return;
  --m_mediaInQueue;
  m_dropped[kind].fetch_add(1, std::memory_order_relaxed);
}

void CRtmpStats::Acknowledged(uint32_t sequence) {
  CTavikAutoLock lock(&m_cs);
  // The sequence number wraps at 2^32; each step forward counts.
  m_ackThisConnection += static_cast<uint32_t>(sequence - m_ackLast);
  m_ackLast = sequence;
}

void CRtmpStats::ConnectionReset() {
  CTavikAutoLock lock(&m_cs);
  m_ackBase += m_ackThisConnection;
  m_ackThisConnection = 0;
  m_ackLast = 0;
  m_newestQueued = 0;
  m_lastWritten = 0;
  m_bWrittenSet = false;
}

void CRtmpStats::Connected() {
  CTavikAutoLock lock(&m_cs);
  ++m_connections;
}

void CRtmpStats::SetLastError(int reason, int systemError, const char* text) {
  CTavikAutoLock lock(&m_cs);
  m_lastError = reason;
  m_lastSystemError = systemError;
  std::memset(m_lastErrorText, 0, sizeof m_lastErrorText);
  if (text != nullptr) {
    const size_t n = std::strlen(text);
    std::memcpy(m_lastErrorText, text, n < sizeof m_lastErrorText ? n : sizeof m_lastErrorText - 1);
  }
}

uint32_t CRtmpStats::QueueMsLocked() const {
  if (m_mediaInQueue <= 0 || !m_bWrittenSet) return 0;
  const int32_t span = static_cast<int32_t>(m_newestQueued - m_lastWritten);
  return span > 0 ? static_cast<uint32_t>(span) : 0;
}

uint32_t CRtmpStats::QueueMs() {
  CTavikAutoLock lock(&m_cs);
  return QueueMsLocked();
}

void CRtmpStats::Fill(TVK_RTMP_STATS* s, uint64_t nowMs) {
  CTavikAutoLock lock(&m_cs);
  s->bytesQueued = m_bytesQueued;
  s->bytesWritten = m_bytesWritten;
  s->bytesAcknowledged = m_ackBase + m_ackThisConnection;
  s->queueMessages = m_messagesInQueue > 0 ? static_cast<unsigned>(m_messagesInQueue) : 0;
  s->queueMs = QueueMsLocked();
  const uint64_t out = m_bytesWritten + m_bytesDiscarded;
  s->queueBytes = m_bytesQueued > out ? m_bytesQueued - out : 0;
  s->keyFramesAccepted = m_accepted[RTMP_KIND_KEY];
  s->keyFramesSent = m_sent[RTMP_KIND_KEY];
  s->keyFramesDropped = m_dropped[RTMP_KIND_KEY];
  s->videoFramesAccepted = m_accepted[RTMP_KIND_VIDEO];
  s->videoFramesSent = m_sent[RTMP_KIND_VIDEO];
  s->videoFramesDropped = m_dropped[RTMP_KIND_VIDEO];
  s->audioFramesAccepted = m_accepted[RTMP_KIND_AUDIO];
  s->audioFramesSent = m_sent[RTMP_KIND_AUDIO];
  s->audioFramesDropped = m_dropped[RTMP_KIND_AUDIO];
  s->reconnects = m_connections > 1 ? m_connections - 1 : 0;
  s->reconnectRequests = m_reconnectRequests.load();
  s->keyFlagsCorrected = m_keyFlagsCorrected.load();
  const uint64_t bucket = nowMs / kBucketMs;
  uint64_t recent = 0;
  for (int i = 0; i < kRateBuckets; ++i) {
    if (m_rateBucket[i] + kRateBuckets > bucket && m_rateBucket[i] <= bucket) {
      recent += m_rateBytes[i];
    }
  }
  s->sendBitsPerSecond = recent * 8;
  s->lastError = m_lastError;
  s->lastSystemError = m_lastSystemError;
  std::memcpy(s->lastErrorText, m_lastErrorText, sizeof s->lastErrorText);
  s->framesRefused = m_refused;
}
