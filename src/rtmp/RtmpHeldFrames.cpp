/*
 * Copies frames into a bounded deque and hands them back oldest first; m_bytes counts held bytes
 * so Hold can refuse a frame before copying it, and m_bAwaitKey, set by Start or by any dropped
 * video frame, drops video until the next key frame.
 */
#include "rtmp/RtmpHeldFrames.h"

#include <new>
#include <utility>

void CRtmpHeldFrames::Start(bool awaitKey) {
  m_bAwaitKey = awaitKey;
}

CRtmpHeldFrames::Result CRtmpHeldFrames::Hold(bool video, bool key, const uint8_t* data,
                                              size_t length, const TVK_FRAME_INFO& info) {
  // Cleared first so the key frame itself is held if it fits.
  if (video && key) m_bAwaitKey = false;
  if (video && m_bAwaitKey) return DROPPED;
  // Subtracting from kMaxBytes, not adding to m_bytes, cannot overflow, since m_bytes never
  // exceeds kMaxBytes.
  if (m_frames.size() >= kMaxFrames || length > kMaxBytes - m_bytes ||
      (data == nullptr && length > 0)) {
    if (video) m_bAwaitKey = true;
    return DROPPED;
  }
  Frame frame;
  frame.video = video;
  frame.key = key;
  frame.info = info;
  try {
    frame.bytes.assign(data, data + length);
    m_frames.push_back(std::move(frame));
  } catch (const std::bad_alloc&) {
    if (video) m_bAwaitKey = true;
    return DROPPED;
  }
  m_bytes += length;
  return HELD;
}

bool CRtmpHeldFrames::Take(Frame* frame) {
  if (m_frames.empty()) return false;
  *frame = std::move(m_frames.front());
  m_frames.pop_front();
  m_bytes -= frame->bytes.size();
  return true;
}

void CRtmpHeldFrames::Clear() {
  m_frames.clear();
  m_bytes = 0;
  m_bAwaitKey = false;
}
