// Per-track state of a multitrack stream for the drop policy: each track
// waits for its own key frame after a loss, so a drop in one rendition never
// leaves another undecodable, and keeps its own counters (frames handed in,
// sent and dropped, bytes for its bitrate). A fixed table, no allocation:
// it is consulted for every frame.
#ifndef TVK_RTMP_RTMPTRACKSTATES_H
#define TVK_RTMP_RTMPTRACKSTATES_H

#include <cstddef>
#include <cstdint>

#include "rtmp/RtmpDropPolicy.h"
#include "rtmp/RtmpTrack.h"

struct RtmpTrackCounters {
  uint64_t framesAccepted;  // handed in by the host
  uint64_t framesSent;      // queued on the connection
  uint64_t framesDropped;   // by the policy, or lost after it said send
  uint64_t bytesAccepted;
  uint64_t bytesSent;
};

class CRtmpTrackStates {
 public:
  static constexpr int kMaxTracks = 16;  // video and audio together

  CRtmpTrackStates() : m_count(0), m_tracks() {}

  // Registers a track; false when it is there already or the table is full.
  bool Add(RtmpTrackKind kind, uint8_t trackId);
  bool Has(RtmpTrackKind kind, uint8_t trackId) const { return Find(kind, trackId) != nullptr; }

  // A video frame of bytes the host hands in: counted, then decided by the
  // track's own policy (see CRtmpDropPolicy::DecideVideo). False, with
  // nothing counted, for a track not registered.
  bool DecideVideo(uint8_t trackId, bool keyFrame, size_t bytes, uint32_t queueMs,
                   uint32_t maxLatencyMs, bool overMemory, CRtmpDropPolicy::Reason* reason);
  // An audio frame handed in: counted. Audio never waits; the caller drops
  // it with Dropped when it must.
  bool AcceptAudio(uint8_t trackId, size_t bytes);
  // The frame went out: counted as sent.
  void Sent(RtmpTrackKind kind, uint8_t trackId, size_t bytes);
  // An accepted frame that does not go out after all (decided send, then
  // lost; or an audio frame the caller drops): counted as dropped, and a
  // video track then waits for its next key frame.
  void Dropped(RtmpTrackKind kind, uint8_t trackId);
  // A new connection: every video track starts again at a key frame.
  void WaitForKeyFrames();

  bool IsAwaitingKey(uint8_t trackId) const;
  // The track's counters; null for a track not registered.
  const RtmpTrackCounters* Counters(RtmpTrackKind kind, uint8_t trackId) const;

 private:
  struct Track {
    RtmpTrackKind kind;
    uint8_t id;
    CRtmpDropPolicy policy;
    RtmpTrackCounters counters;
  };
  Track* Find(RtmpTrackKind kind, uint8_t trackId);
  const Track* Find(RtmpTrackKind kind, uint8_t trackId) const;

  int m_count;
  Track m_tracks[kMaxTracks];
};

#endif  // TVK_RTMP_RTMPTRACKSTATES_H
