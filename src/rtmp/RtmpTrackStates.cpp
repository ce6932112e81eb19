/*
 * Keeps a fixed table of up to kMaxTracks tracks, each keyed by kind and id, with its own drop
 * policy and counters. Add registers a track. DecideVideo or AcceptAudio then counts each frame as
 * it is handed in, and Sent or Dropped count what became of it. Every entry point finds its track
 * with a linear search and does nothing, or returns false or null, for a track that is not
 * registered.
 */
#include "rtmp/RtmpTrackStates.h"

CRtmpTrackStates::Track* CRtmpTrackStates::Find(RtmpTrackKind kind, uint8_t trackId) {
  for (int i = 0; i < m_count; ++i) {
    if (m_tracks[i].kind == kind && m_tracks[i].id == trackId) return &m_tracks[i];
  }
  return nullptr;
}

const CRtmpTrackStates::Track* CRtmpTrackStates::Find(RtmpTrackKind kind, uint8_t trackId) const {
  // Shares the one search loop; the cast only lets the lookup run, and nothing is written through
  // it.
  return const_cast<CRtmpTrackStates*>(this)->Find(kind, trackId);
}

bool CRtmpTrackStates::Add(RtmpTrackKind kind, uint8_t trackId) {
  // Kind is part of the key, so one id may be registered once as video and once as audio.
  if (m_count >= kMaxTracks || Find(kind, trackId) != nullptr) return false;
  m_tracks[m_count++] = Track{kind, trackId, CRtmpDropPolicy(), RtmpTrackCounters{}};
  return true;
}

bool CRtmpTrackStates::DecideVideo(uint8_t trackId, bool keyFrame, size_t bytes, uint32_t queueMs,
                                   uint32_t maxLatencyMs, bool overMemory,
                                   CRtmpDropPolicy::Reason* reason) {
  Track* t = Find(RTMP_TRACK_VIDEO, trackId);
  if (t == nullptr) return false;
  // Counted before the policy decides, so framesAccepted also includes the frames the policy
  // drops.
  ++t->counters.framesAccepted;
  t->counters.bytesAccepted += bytes;
  *reason = t->policy.DecideVideo(keyFrame, queueMs, maxLatencyMs, overMemory);
  // Any reason other than SEND is counted as a drop here; Dropped is for a frame that was decided
  // SEND and then lost.
  if (*reason != CRtmpDropPolicy::SEND) ++t->counters.framesDropped;
  return true;
}

bool CRtmpTrackStates::AcceptAudio(uint8_t trackId, size_t bytes) {
  Track* t = Find(RTMP_TRACK_AUDIO, trackId);
  if (t == nullptr) return false;
  ++t->counters.framesAccepted;
  t->counters.bytesAccepted += bytes;
  return true;
}

void CRtmpTrackStates::Sent(RtmpTrackKind kind, uint8_t trackId, size_t bytes) {
  Track* t = Find(kind, trackId);
  if (t == nullptr) return;
  ++t->counters.framesSent;
  t->counters.bytesSent += bytes;
}

void CRtmpTrackStates::Dropped(RtmpTrackKind kind, uint8_t trackId) {
  Track* t = Find(kind, trackId);
  if (t == nullptr) return;
  ++t->counters.framesDropped;
  // Only a video policy is told of the loss, so it waits for the track's next key frame; an audio
  // drop is only counted.
  if (kind == RTMP_TRACK_VIDEO) t->policy.VideoLost();
}

void CRtmpTrackStates::WaitForKeyFrames() {
  for (int i = 0; i < m_count; ++i) {
    if (m_tracks[i].kind == RTMP_TRACK_VIDEO) m_tracks[i].policy.VideoLost();
  }
}

bool CRtmpTrackStates::IsAwaitingKey(uint8_t trackId) const {
  const Track* t = Find(RTMP_TRACK_VIDEO, trackId);
  return t != nullptr && t->policy.IsAwaitingKey();
}

const RtmpTrackCounters* CRtmpTrackStates::Counters(RtmpTrackKind kind, uint8_t trackId) const {
  const Track* t = Find(kind, trackId);
  return t != nullptr ? &t->counters : nullptr;
}
