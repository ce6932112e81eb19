/*
 * Holds the counters and timing of one publisher's send queue across reconnects, and derives queue
 * delay and delivery rate from them. Frame accept and drop counts are relaxed atomics; everything
 * else sits under m_cs, and the *Locked helpers expect it held. Byte and message counts balance
 * when each message is Queued and then either Written or Discarded. Written also records (end
 * byte, media time) marks, which SetUnacked trims as the system reports bytes sent.
 * ConnectionReset clears per-connection state and folds acknowledged bytes into a running base.
 */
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

// Byte and message counts cover every kind. RTMP_KIND_OTHER returns before the media counts, so
// control messages never affect the media-time span.
void CRtmpStats::Queued(RtmpFrameKind kind, int bytes, uint32_t mediaTime) {
  CTavikAutoLock lock(&m_cs);
  m_bytesQueued += static_cast<uint64_t>(bytes);
  ++m_messagesInQueue;
  if (kind == RTMP_KIND_OTHER) return;
  ++m_mediaInQueue;
  // A wrapping comparison: 5 minus 0xFFFFFFF0 is 21 as int32, so 5 counts as newer. The first
  // media message in the queue is always taken.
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
  // The rate window is a ring of kRateBuckets buckets, each kBucketMs long. A slot still holding
  // an older bucket number is zeroed before reuse. With, say, 10 buckets of 100 ms, nowMs 12345 is
  // bucket 123 in slot 3.
  const uint64_t bucket = nowMs / kBucketMs;
  const int slot = static_cast<int>(bucket % kRateBuckets);
  if (m_rateBucket[slot] != bucket) {
    m_rateBucket[slot] = bucket;
    m_rateBytes[slot] = 0;
    m_rateAudioBytes[slot] = 0;
  }
  m_rateBytes[slot] += static_cast<uint64_t>(bytes);
  m_connectionWritten += static_cast<uint64_t>(bytes);
  // Zero means unset, so a first write at time 0 is stored as 1.
  if (m_firstWriteMs == 0) m_firstWriteMs = nowMs != 0 ? nowMs : 1;
  if (kind == RTMP_KIND_OTHER) return;
  if (kind == RTMP_KIND_AUDIO) m_rateAudioBytes[slot] += static_cast<uint64_t>(bytes);
  // When the ring is full, the oldest mark is dropped to make room.
  if (m_nMarks == kMarks) {
    m_nMarkFirst = (m_nMarkFirst + 1) % kMarks;
    --m_nMarks;
  }
  m_marks[(m_nMarkFirst + m_nMarks) % kMarks] = {m_connectionWritten, mediaTime};
  ++m_nMarks;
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

// Queued, written and frame totals, m_messagesInQueue and m_mediaInQueue are kept; only
// per-connection timing, marks and acknowledgement baselines restart.
void CRtmpStats::ConnectionReset() {
  CTavikAutoLock lock(&m_cs);
  m_ackBase += m_ackThisConnection;
  m_ackThisConnection = 0;
  m_ackLast = 0;
  m_newestQueued = 0;
  m_lastWritten = 0;
  m_bWrittenSet = false;
  m_nMarkFirst = 0;
  m_nMarks = 0;
  m_connectionWritten = 0;
  m_firstWriteMs = 0;
  m_unacked = 0;
  m_latestAcked = 0;
  m_latestAckedMs = 0;
  m_bUnackedMedia = false;
  m_link.Reset();
}

void CRtmpStats::SetYoungSpanMs(uint64_t ms) {
  CTavikAutoLock lock(&m_cs);
  m_youngSpanMs = ms;
}

void CRtmpStats::SetDeliveredSoFar(uint64_t ackedBytes, uint64_t nowMs) {
  CTavikAutoLock lock(&m_cs);
  m_latestAcked = ackedBytes;
  m_latestAckedMs = nowMs;
}

// Unlike SetDeliveredSoFar, this also gives m_link a sample together with whether bytes were
// waiting.
void CRtmpStats::SetDelivered(uint64_t ackedBytes, uint64_t nowMs) {
  CTavikAutoLock lock(&m_cs);
  m_latestAcked = ackedBytes;
  m_latestAckedMs = nowMs;
  m_link.Sample(nowMs, ackedBytes, QueueBytesLocked() > 0);
}

uint64_t CRtmpStats::DeliveryRate() {
  CTavikAutoLock lock(&m_cs);
  return m_link.Capacity();
}

uint64_t CRtmpStats::DeliveryRateSoFar() {
  CTavikAutoLock lock(&m_cs);
  return DeliveryRateLocked();
}

bool CRtmpStats::Waiting() {
  CTavikAutoLock lock(&m_cs);
  return QueueBytesLocked() > 0;
}

uint64_t CRtmpStats::QueueBytesLocked() const {
  const uint64_t out = m_bytesWritten + m_bytesDiscarded;
  return m_bytesQueued > out ? m_bytesQueued - out : 0;
}

// Before m_link is Known, the rate is measured from m_link's oldest sample to the latest
// acknowledged count. It is 0 until the larger of m_youngSpanMs and kDeliveryFirstSpanMs has
// passed, or when the count went backwards.
uint64_t CRtmpStats::DeliveryRateLocked() const {
  if (m_link.Known()) return m_link.Capacity();
  // Before the first whole span: from the first sample (publish start) to
  // the latest count, once it is old enough to mean something.
  uint64_t firstMs = 0, firstBytes = 0;
  if (!m_link.Oldest(&firstMs, &firstBytes)) return 0;
  const uint64_t minSpan = m_youngSpanMs > kDeliveryFirstSpanMs ? m_youngSpanMs
                                                                 : kDeliveryFirstSpanMs;
  if (m_latestAckedMs < firstMs + minSpan || m_latestAcked < firstBytes) return 0;
  // Nothing acknowledged over that long is a link that delivers less than a
  // packet in it, not one of unknown speed.
  uint64_t delivered = m_latestAcked - firstBytes;
  // Example, with a receive window of 64000 and packet bytes of 1500: 164000 bytes over 2000 ms
  // gives 50000 B/s. 10000 bytes gives the floor: 1500 * 1000 / 2000 = 750.
  delivered = delivered > kYoungReceiveWindow ? delivered - kYoungReceiveWindow : 0;
  if (delivered < kDeliveryPacketBytes) delivered = kDeliveryPacketBytes;
  return delivered * 1000 / (m_latestAckedMs - firstMs);
}

void CRtmpStats::SetUnacked(uint64_t bytes) {
  CTavikAutoLock lock(&m_cs);
  // Clamped to this connection's written bytes. Example: with 10000 written and 3000 unacked, sent
  // is 7000. Marks ending at 6000 and 7000 are dropped, and one ending at 8000 supplies
  // m_unackedTime.
  if (bytes > m_connectionWritten) bytes = m_connectionWritten;
  m_unacked = bytes;
  // Marks that end at or before what the system has sent are behind us.
  const uint64_t sent = m_connectionWritten - bytes;
  while (m_nMarks > 0 && m_marks[m_nMarkFirst].end <= sent) {
    m_nMarkFirst = (m_nMarkFirst + 1) % kMarks;
    --m_nMarks;
  }
  m_bUnackedMedia = bytes > 0 && m_nMarks > 0;
  if (m_bUnackedMedia) m_unackedTime = m_marks[m_nMarkFirst].time;
}

void CRtmpStats::Connected() {
  CTavikAutoLock lock(&m_cs);
  ++m_connections;
}

// Text is cut to leave at least one zero byte at the end.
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

// Returns the larger of two estimates, capped at kMaxDrainMs. One is the media time the queue
// spans. The other is the time to drain queued plus unacked bytes at the delivery rate, plus
// frameBytes when a frame is weighed.
uint32_t CRtmpStats::QueueMsLocked(uint64_t nowMs, uint64_t frameBytes, bool keyFrame) const {
  uint32_t spanMs = 0;
  // With unacked media, the span runs from the oldest unacked mark's time to the newer of the
  // queued and written times.
  if (m_bUnackedMedia) {
    // Everything queued after it is newer, and so is what was written since.
    const uint32_t newest =
        m_mediaInQueue > 0 && static_cast<int32_t>(m_newestQueued - m_lastWritten) > 0
            ? m_newestQueued
            : m_lastWritten;
    const int32_t span = static_cast<int32_t>(newest - m_unackedTime);
    spanMs = span > 0 ? static_cast<uint32_t>(span) : 0;
  } else if (m_mediaInQueue > 0 && m_bWrittenSet) {
    const int32_t span = static_cast<int32_t>(m_newestQueued - m_lastWritten);
    spanMs = span > 0 ? static_cast<uint32_t>(span) : 0;
  }
  if (m_mediaInQueue <= 0 && !m_bUnackedMedia && frameBytes == 0) return spanMs;
  // What the link can carry where the system says; else what was written
  // over the last second, once the connection has written for one.
  uint64_t rate = DeliveryRateLocked();
  // With no rate and no link estimate yet, it falls back to bytes written over the rate window.
  // That fallback applies only once the connection has written for the whole window.
  if (rate == 0 && !m_link.Known()) {
    if (m_firstWriteMs == 0 || nowMs < m_firstWriteMs + kRateBuckets * kBucketMs) return spanMs;
    rate = RecentBytes(m_rateBytes, nowMs);
  }
  const uint64_t ahead = QueueBytesLocked() + m_unacked;
  const uint64_t best = m_link.Best() > rate ? m_link.Best() : rate;
  // A stalled link (nothing carried while bytes waited) gives no drain time:
  // the media time the queue spans grows as it waits. A frame behind those
  // bytes cannot arrive while it lasts.
  if (rate == 0 && m_link.Known() && ahead != 0 && frameBytes != 0) return kMaxDrainMs;
  // Example: 50000 bytes ahead at 100000 B/s is 500 ms, and a 20000-byte frame adds 200 ms, for
  // 700 ms.
  uint64_t drainMs = rate != 0 ? ahead * 1000 / rate : 0;
  // Key frames are timed at the larger of m_link.Best() and rate; other frames at rate alone.
  const uint64_t frameRate = keyFrame ? best : rate;
  if (frameRate != 0) drainMs += frameBytes * 1000 / frameRate;
  if (drainMs > kMaxDrainMs) drainMs = kMaxDrainMs;
  return drainMs > spanMs ? static_cast<uint32_t>(drainMs) : spanMs;
}

uint32_t CRtmpStats::QueueMs(uint64_t nowMs) {
  CTavikAutoLock lock(&m_cs);
  return QueueMsLocked(nowMs, 0, false);
}

uint32_t CRtmpStats::QueueMsWith(uint64_t frameBytes, uint64_t nowMs, bool keyFrame) {
  CTavikAutoLock lock(&m_cs);
  return QueueMsLocked(nowMs, frameBytes, keyFrame);
}

// Only slots whose bucket lies in the last kRateBuckets buckets up to now are summed. Slots left
// over from an idle stretch read as nothing.
uint64_t CRtmpStats::RecentBytes(const uint64_t* bytes, uint64_t nowMs) const {
  const uint64_t bucket = nowMs / kBucketMs;
  uint64_t recent = 0;
  for (int i = 0; i < kRateBuckets; ++i) {
    if (m_rateBucket[i] + kRateBuckets > bucket && m_rateBucket[i] <= bucket) {
      recent += bytes[i];
    }
  }
  return recent;
}

void CRtmpStats::SendRates(uint64_t nowMs, uint64_t* allBits, uint64_t* audioBits) {
  CTavikAutoLock lock(&m_cs);
  *allBits = RecentBytes(m_rateBytes, nowMs) * 8;
  *audioBits = RecentBytes(m_rateAudioBytes, nowMs) * 8;
}

uint64_t CRtmpStats::FramesDropped() const {
  uint64_t n = 0;
  for (const auto& dropped : m_dropped) n += dropped.load(std::memory_order_relaxed);
  return n;
}

// Unlike QueueBytesLocked, this total includes the bytes the system holds unacknowledged.
uint64_t CRtmpStats::QueueBytes() {
  CTavikAutoLock lock(&m_cs);
  const uint64_t out = m_bytesWritten + m_bytesDiscarded;
  return (m_bytesQueued > out ? m_bytesQueued - out : 0) + m_unacked;
}

void CRtmpStats::WriteProgress(uint64_t* written, uint64_t* unwritten) {
  CTavikAutoLock lock(&m_cs);
  const uint64_t out = m_bytesWritten + m_bytesDiscarded;
  *written = m_bytesWritten;
  *unwritten = m_bytesQueued > out ? m_bytesQueued - out : 0;
}

void CRtmpStats::Fill(TVK_RTMP_STATS* s, uint64_t nowMs) {
  CTavikAutoLock lock(&m_cs);
  s->bytesQueued = m_bytesQueued;
  s->bytesWritten = m_bytesWritten;
  s->bytesAcknowledged = m_ackBase + m_ackThisConnection;
  s->queueMessages = m_messagesInQueue > 0 ? static_cast<unsigned>(m_messagesInQueue) : 0;
  s->queueMs = QueueMsLocked(nowMs, 0, false);
  s->queueBytes = QueueBytesLocked() + m_unacked;
  s->unackedBytes = m_unacked;
  s->keyFramesAccepted = m_accepted[RTMP_KIND_KEY];
  s->keyFramesSent = m_sent[RTMP_KIND_KEY];
  s->keyFramesDropped = m_dropped[RTMP_KIND_KEY];
  s->videoFramesAccepted = m_accepted[RTMP_KIND_VIDEO];
  s->videoFramesSent = m_sent[RTMP_KIND_VIDEO];
  s->videoFramesDropped = m_dropped[RTMP_KIND_VIDEO];
  s->audioFramesAccepted = m_accepted[RTMP_KIND_AUDIO];
  s->audioFramesSent = m_sent[RTMP_KIND_AUDIO];
  s->audioFramesDropped = m_dropped[RTMP_KIND_AUDIO];
  // Counts connections after the first.
  s->reconnects = m_connections > 1 ? m_connections - 1 : 0;
  s->reconnectRequests = m_reconnectRequests.load();
  s->keyFlagsCorrected = m_keyFlagsCorrected.load();
  s->sendBitsPerSecond = RecentBytes(m_rateBytes, nowMs) * 8;
  s->lastError = m_lastError;
  s->lastSystemError = m_lastSystemError;
  std::memcpy(s->lastErrorText, m_lastErrorText, sizeof s->lastErrorText);
  s->framesRefused = m_refused;
}
