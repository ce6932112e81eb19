#include "rtmp/RtmpDropPolicy.h"

CRtmpDropPolicy::Reason CRtmpDropPolicy::DecideVideo(bool keyFrame, uint32_t queueMs,
                                                     uint32_t maxLatencyMs, bool overMemory) {
  const bool overBound = maxLatencyMs != 0 && queueMs > maxLatencyMs;
  if (overBound || overMemory) {
    // A key frame dropped here takes its whole group with it: the queue
    // drains (audio only) until a later key frame finds it below the bound.
    m_bAwaitingKey = true;
    return overBound ? DROP_LATENCY : DROP_MEMORY;
  }
  if (keyFrame) {
    m_bAwaitingKey = false;
    return SEND;
  }
  return m_bAwaitingKey ? DROP_AWAITING_KEY : SEND;
}
