// The counters behind TVK_GetRTMPStats: what was queued, written and
// acknowledged, the queue's depth in bytes, messages and media time, frames
// by kind, and the write rate over the last second. Fed from the host's
// thread and the worker; every method takes the object's own lock briefly.
#ifndef TVK_RTMP_RTMPSTATS_H
#define TVK_RTMP_RTMPSTATS_H

#include <atomic>
#include <cstdint>

#include "platform/Platform.h"
#include "rtmp/RtmpLinkRate.h"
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
  // The first bytes of a connection are acknowledged as fast as the peer's
  // receive buffer takes them, whatever the link behind it: a young rate
  // counts only what was acknowledged beyond this (the window of a common
  // server's default buffer).
  static constexpr uint64_t kYoungReceiveWindow = 64 * 1024;
  // A drain estimate beyond this is a link all but stalled, whatever its
  // figure; a frame behind waiting bytes on a stalled link is judged so.
  static constexpr uint32_t kMaxDrainMs = 30000;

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

  // What the peer has not acknowledged of the bytes written on this
  // connection (unsent or on the way): counted in the queue's bytes, and the
  // oldest media among them starts the queue's media time.
  void SetUnacked(uint64_t bytes);
  // The system's count of bytes the peer acknowledged on this connection,
  // sampled by the link timer: the rate over the last spans in which bytes
  // waited in our queue is what the link can carry, the pace at which the
  // bytes ahead of a new frame leave (CRtmpLinkRate: a second in which the
  // host gave less, such as audio alone, only raises it). (The
  // write rate says less: the system takes bytes faster than a slow link
  // carries them until its buffer is full.)
  void SetDelivered(uint64_t ackedBytes, uint64_t nowMs);
  // Bytes a second the link can carry by what it has shown lately; 0 while
  // unknown or stalled. (The queue's time also judges the first second of
  // media by what the connection delivered since that media began.)
  uint64_t DeliveryRate();
  // A count of acknowledged bytes between the timer's samples, taken while
  // no rate is known yet (the first half second of a publish): from the
  // first sample to it, a young connection's rate.
  void SetDeliveredSoFar(uint64_t ackedBytes, uint64_t nowMs);
  // The young rate needs at least this span too (two round trips: before
  // the first acknowledgement of the media can come back, no count says
  // anything of the link).
  void SetYoungSpanMs(uint64_t ms);
  // DeliveryRate, or before it is known the young connection's rate (as the
  // queue's time takes it).
  uint64_t DeliveryRateSoFar();
  // Bytes wait in our own queue: the system would take no more of them, so
  // whatever paces the link holds them back.
  bool Waiting();
  // How long the newest queued message will wait, in milliseconds: the media
  // time between it and the oldest one not yet acknowledged (where the system
  // says; else the last one written), or, when longer, the time the bytes
  // ahead of it take at the rate the link has shown (at most kMaxDrainMs;
  // none while the link is stalled, when the media time alone grows). A
  // link slower than the stream fills with more bytes than its media time
  // says.
  uint32_t QueueMs() { return QueueMs(GetTickCount64()); }
  uint32_t QueueMs(uint64_t nowMs);
  // How long a frame of frameBytes queued now would take to reach the peer
  // whole: as QueueMs, its own bytes added to those ahead. A large key frame
  // on a slow link takes much of the bound by itself. A key frame's own
  // bytes go at the best rate the connection has shown: one that finds the
  // queue empty is the probe that shows the link has room again.
  uint32_t QueueMsWith(uint64_t frameBytes, uint64_t nowMs, bool keyFrame = false);
  // Written over the last second, in bits per second: all of it, and audio.
  void SendRates(uint64_t nowMs, uint64_t* allBits, uint64_t* audioBits);
  // Frames dropped so far, of every kind.
  uint64_t FramesDropped() const;
  // The queue's bytes as TVK_RTMP_STATS::queueBytes counts them.
  uint64_t QueueBytes();
  // Bytes the socket has taken so far, and the queue's bytes it has not.
  void WriteProgress(uint64_t* written, uint64_t* unwritten);
  // Everything but state and round-trip time; cbSize is left alone.
  void Fill(TVK_RTMP_STATS* stats, uint64_t nowMs);

 private:
  uint32_t QueueMsLocked(uint64_t nowMs, uint64_t frameBytes, bool keyFrame) const;
  uint64_t QueueBytesLocked() const;
  uint64_t RecentBytes(const uint64_t* bytes, uint64_t nowMs) const;
  // DeliveryRate, or before it is known the young connection's rate.
  uint64_t DeliveryRateLocked() const;

  // The end, in bytes written on this connection, and the media time of the
  // last media messages written: what the peer has not acknowledged is
  // matched against them. Oldest first; a full ring forgets its oldest.
  struct WrittenMark {
    uint64_t end;
    uint32_t time;
  };
  static constexpr unsigned kMarks = 256;
  // Before a rate is known, the young connection's rate counts from this age on; less
  // than a packet acknowledged by then counts as one.
  static constexpr uint64_t kDeliveryFirstSpanMs = 100;
  static constexpr uint64_t kDeliveryPacketBytes = 1460;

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
  uint64_t m_rateAudioBytes[kRateBuckets] = {};
  WrittenMark m_marks[kMarks] = {};
  unsigned m_nMarkFirst = 0;
  unsigned m_nMarks = 0;
  uint64_t m_connectionWritten = 0;  // bytes written on this connection
  uint64_t m_firstWriteMs = 0;       // of this connection; 0: none yet
  uint64_t m_unacked = 0;
  uint64_t m_latestAcked = 0;  // the latest acknowledged count, and when
  uint64_t m_latestAckedMs = 0;
  uint64_t m_youngSpanMs = 0;
  bool m_bUnackedMedia = false;  // m_unackedTime: the oldest unacknowledged media's
  uint32_t m_unackedTime = 0;
  CRtmpLinkRate m_link;  // from the acknowledged count
  int m_lastError = 0;
  int m_lastSystemError = 0;
  char m_lastErrorText[sizeof(TVK_RTMP_STATS::lastErrorText)] = {};
};

#endif  // TVK_RTMP_RTMPSTATS_H
