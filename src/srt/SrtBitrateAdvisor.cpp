#include "srt/SrtBitrateAdvisor.h"

uint64_t CSrtBitrateAdvisor::Update(const Sample& sample) {
  if (sample.bandwidthBitsPerSecond == 0) {
    return m_nRecommended;
  }
  // The share of sending spent on retransmissions, in thousandths, at most half.
  uint64_t lossPermille = 0;
  if (sample.packetsSent != 0) {
    lossPermille = sample.packetsRetransmitted * 1000 / sample.packetsSent;
    if (lossPermille > 500) lossPermille = 500;
  }
  uint64_t target = sample.bandwidthBitsPerSecond / 4 * 3 / 1000 * (1000 - lossPermille);
  const bool congested = sample.framesDropped || sample.sendBufferMs * 2 > sample.budgetMs;
  if (congested) {
    const uint64_t carried = sample.sendBitsPerSecond / 4 * 3;
    if (carried < target) target = carried;
  }
  // Never 0 once there is an estimate: 0 means "no figure yet".
  if (target < kMinStepBitsPerSecond) target = kMinStepBitsPerSecond;
  if (m_nRecommended == 0 || target <= m_nRecommended) {
    m_nRecommended = target;
  } else {
    uint64_t step = m_nRecommended / 10;
    if (step < kMinStepBitsPerSecond) step = kMinStepBitsPerSecond;
    m_nRecommended = target - m_nRecommended < step ? target : m_nRecommended + step;
  }
  return m_nRecommended;
}
