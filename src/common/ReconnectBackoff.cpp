/*
 * Hands out jittered waits between retries: NextWait counts the attempt, takes its doubled nominal
 * wait and subtracts a random cut of up to jitterPercent of it.
 */
#include "common/ReconnectBackoff.h"

CReconnectBackoff::CReconnectBackoff(const ReconnectPolicy& policy, uint32_t seed)
    : m_policy(policy), m_nAttempts(0), m_nRandomState(seed != 0 ? seed : 0x9E3779B9u) {
  SetPolicy(policy);
}

void CReconnectBackoff::SetPolicy(const ReconnectPolicy& policy) {
  m_policy = policy;
  if (m_policy.jitterPercent > 100) {
    m_policy.jitterPercent = 100;
  }
}

unsigned CReconnectBackoff::NominalWait(unsigned attempt) const {
  const uint64_t first = m_policy.firstWaitMs;
  if (m_policy.maxWaitMs <= first) {
    return static_cast<unsigned>(first);
  }
  // Doubling past 2^32 ms is pointless: stop shifting once the cap is reached.
  uint64_t wait = first;
  // With first 500 and cap 4000, attempt 5 doubles 500, 1000, 2000, 4000 and stops at the cap.
  for (unsigned i = 0; i < attempt && wait < m_policy.maxWaitMs; ++i) {
    wait = wait != 0 ? wait * 2 : 1;
  }
  return static_cast<unsigned>(wait < m_policy.maxWaitMs ? wait : m_policy.maxWaitMs);
}

bool CReconnectBackoff::NextWait(unsigned* pWaitMs) {
  if (m_policy.maxAttempts != 0 && m_nAttempts >= m_policy.maxAttempts) {
    return false;
  }
  const uint64_t nominal = NominalWait(m_nAttempts);
  ++m_nAttempts;
  const uint64_t spread = nominal * m_policy.jitterPercent / 100;
  // With nominal 1000 and jitter 20, spread is 200 and the wait falls in 800-1000.
  const uint64_t cut = spread != 0 ? NextRandom() % (spread + 1) : 0;
  if (pWaitMs != nullptr) {
    *pWaitMs = static_cast<unsigned>(nominal - cut);
  }
  return true;
}

uint32_t CReconnectBackoff::NextRandom() {
  uint32_t x = m_nRandomState;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  m_nRandomState = x;
  return x;
}
