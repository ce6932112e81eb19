// The waits between reconnection attempts of a client that lost its peer: a
// fixed wait, or one that doubles from the first wait up to a cap. Each wait
// is drawn with jitter below its nominal value, so that many clients cut off
// by the same outage do not all come back in the same instant. An optional
// limit on attempts lets a client give up and say so.
#ifndef TVK_COMMON_RECONNECTBACKOFF_H
#define TVK_COMMON_RECONNECTBACKOFF_H

#include <cstdint>

struct ReconnectPolicy {
  unsigned firstWaitMs = 0;    // before the first retry
  unsigned maxWaitMs = 0;      // cap of the doubling; at or below firstWaitMs: a fixed wait
  unsigned maxAttempts = 0;    // retries after a loss before giving up; 0: never give up
  unsigned jitterPercent = 0;  // 0-100: each wait is drawn from [nominal * (1 - j), nominal]
};

class CReconnectBackoff {
 public:
  // seed: any value; clients seeded apart spread their retries apart.
  explicit CReconnectBackoff(const ReconnectPolicy& policy = ReconnectPolicy(), uint32_t seed = 1);

  void SetPolicy(const ReconnectPolicy& policy);
  const ReconnectPolicy& GetPolicy() const { return m_policy; }

  // The wait before the next attempt, counting it; false (and no wait) once
  // maxAttempts retries have been used since the last Reset.
  bool NextWait(unsigned* pWaitMs);
  // A connection succeeded: the next loss starts from the first wait again.
  void Reset() { m_nAttempts = 0; }
  // Retries counted since the last Reset.
  unsigned GetAttempts() const { return m_nAttempts; }

  // The wait before retry number attempt (0-based) without jitter.
  unsigned NominalWait(unsigned attempt) const;

 private:
  uint32_t NextRandom();

  ReconnectPolicy m_policy;
  unsigned m_nAttempts;
  uint32_t m_nRandomState;  // xorshift32; never 0
};

#endif  // TVK_COMMON_RECONNECTBACKOFF_H
