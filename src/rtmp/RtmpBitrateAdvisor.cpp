/*
 * Configure sets the ceiling, the floor and a starting recommendation equal to the ceiling; each
 * Update then picks an aim from one second's sample, clamps it between floor and ceiling, and
 * moves the kept recommendation toward it through TvkStepBitrate.
 */
#include "rtmp/RtmpBitrateAdvisor.h"

#include "common/BitrateStep.h"

void CRtmpBitrateAdvisor::Configure(uint64_t ceiling, uint64_t floor) {
  m_nCeiling = ceiling;
  m_nFloor = floor != 0 ? floor : ceiling / 10;
  if (m_nFloor > m_nCeiling) m_nFloor = m_nCeiling;
  m_nRecommended = ceiling;
}

uint64_t CRtmpBitrateAdvisor::Update(const Sample& sample) {
  if (m_nCeiling == 0) return 0;
  const uint64_t reference = sample.boundMs != 0 ? sample.boundMs : kDefaultReferenceMs;
  const uint64_t queueMs = sample.queueMs;
  uint64_t target = m_nRecommended;
  if (sample.framesDropped || queueMs * 2 > reference) {
    // Example: 2,000,000 bits/s carried gives 1,500,000; less 128,000 of audio, the aim is
    // 1,372,000, and it is raised to the floor if it falls below.
    const uint64_t carried = sample.sendBitsPerSecond / 4 * 3;
    const uint64_t video =
        carried > sample.audioBitsPerSecond ? carried - sample.audioBitsPerSecond : 0;
    target = video;
  } else if (queueMs * 4 <= reference) {
    target = m_nCeiling;
  }
  if (target < m_nFloor) target = m_nFloor;
  if (target > m_nCeiling) target = m_nCeiling;
  m_nRecommended = TvkStepBitrate(m_nRecommended, target);
  return m_nRecommended;
}
