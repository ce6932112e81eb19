#include "rtmp/RtmpDropPolicy.h"

CRtmpDropPolicy::Reason CRtmpDropPolicy::DecideVideo(bool keyFrame, uint32_t queueMs,
                                                     uint32_t maxLatencyMs) {
  const bool overBound = maxLatencyMs != 0 && queueMs > maxLatencyMs;
  if (overBound) {
    // A key frame dropped here takes its whole group with it: the queue
    // drains (audio only) until a later key frame finds it below the bound.
    m_bAwaitingKey = true;
    return DROP_LATENCY;
  }
  if (keyFrame) {
    m_bAwaitingKey = false;
    return SEND;
  }
  return m_bAwaitingKey ? DROP_AWAITING_KEY : SEND;
}
