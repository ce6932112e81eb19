// The counters behind TVK_GetRTMPStats: what was queued, written and
// acknowledged, the queue's depth in bytes, messages and media time, frames
// by kind, and the write rate over the last second. Fed from the host's
// thread and the worker; every method takes the object's own lock briefly.
#ifndef TVK_RTMP_RTMPSTATS_H
#define TVK_RTMP_RTMPSTATS_H

#include <atomic>
#include <cstdint>

#include "platform/Platform.h"
#include "tavik.h"

enum RtmpFrameKind : uint32_t {
  RTMP_KIND_OTHER = 0,  // handshake, commands, metadata, sequence headers
  RTMP_KIND_KEY = 1,
  RTMP_KIND_VIDEO = 2,  // non-key video
  RTMP_KIND_AUDIO = 3,
  RTMP_KIND_COUNT = 4,
};

class CRtmpStats {
 public:
  static constexpr int kRateBuckets = 10;  // of 100 ms: the last second
  static constexpr uint64_t kBucketMs = 100;

  CRtmpStats();
  ~CRtmpStats();
  CRtmpStats(const CRtmpStats&) = delete;
  CRtmpStats& operator=(const CRtmpStats&) = delete;

  void FrameAccepted(RtmpFrameKind kind);
  void FrameDropped(RtmpFrameKind kind);
  // A frame refused for what it carries (never accepted).
  void FrameRefused() { ++m_refused; }
  // A video frame whose key-frame flag from the host the bitstream contradicted.
  void KeyFlagCorrected() { ++m_keyFlagsCorrected; }
  // The server asked the client to reconnect (Enhanced RTMP's reconnect request).
  void ReconnectRequested() { ++m_reconnectRequests; }
  // A message the socket took; mediaTime is its timestamp on the
  // connection's media clock (milliseconds; ignored for RTMP_KIND_OTHER).
  void Queued(RtmpFrameKind kind, int bytes, uint32_t mediaTime);
  // A message the socket wrote, at nowMs on a monotonic clock.
  void Written(RtmpFrameKind kind, int bytes, uint32_t mediaTime, uint64_t nowMs);
  // A queued message the socket dropped at a close; a frame counts as dropped.
  void Discarded(RtmpFrameKind kind, int bytes);
  // The sequence number of a server Acknowledgement: bytes it received on
  // this connection, modulo 2^32.
  void Acknowledged(uint32_t sequence);
  // A new connection begins: its media clock and byte count start at zero.
  void ConnectionReset();
  void Connected();
  // Why the last attempt or connection failed (a TVK_RTMP_ERROR, the system's
  // code, a short text).
  void SetLastError(int reason, int systemError, const char* text);

  // Media time between the newest queued message and the last one written.
  uint32_t QueueMs();
  // Everything but state and round-trip time; cbSize is left alone.
  void Fill(TVK_RTMP_STATS* stats, uint64_t nowMs);

 private:
  uint32_t QueueMsLocked() const;

  CRITICAL_SECTION m_cs;
  uint64_t m_bytesQueued = 0;
  uint64_t m_bytesWritten = 0;
  uint64_t m_bytesDiscarded = 0;
  uint64_t m_ackBase = 0;  // acknowledged on earlier connections
  uint32_t m_ackLast = 0;  // last sequence on this connection
  uint64_t m_ackThisConnection = 0;
  int64_t m_messagesInQueue = 0;
  int64_t m_mediaInQueue = 0;
  uint32_t m_newestQueued = 0;
  uint32_t m_lastWritten = 0;
  bool m_bWrittenSet = false;  // m_lastWritten holds a time of this connection
  // Counted on the host's thread once per frame: without the lock.
  std::atomic<uint64_t> m_accepted[RTMP_KIND_COUNT] = {};
  uint64_t m_sent[RTMP_KIND_COUNT] = {};
  std::atomic<uint64_t> m_dropped[RTMP_KIND_COUNT] = {};
  std::atomic<uint64_t> m_refused{0};
  std::atomic<uint32_t> m_keyFlagsCorrected{0};
  std::atomic<uint32_t> m_reconnectRequests{0};
  unsigned m_connections = 0;
  uint64_t m_rateBucket[kRateBuckets] = {};
  uint64_t m_rateBytes[kRateBuckets] = {};
  int m_lastError = 0;
  int m_lastSystemError = 0;
  char m_lastErrorText[sizeof(TVK_RTMP_STATS::lastErrorText)] = {};
};

#endif  // TVK_RTMP_RTMPSTATS_H
