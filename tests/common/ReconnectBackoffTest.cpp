/*
 * Tests CReconnectBackoff, which hands out one wait per NextWait call from a ReconnectPolicy. The
 * first wait doubles on each attempt up to the cap. The number of attempts can be limited, and
 * jitter can shorten each wait. Reset after a success starts the doubling again and restarts the
 * attempt count.
 */
#include "common/ReconnectBackoff.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

ReconnectPolicy Policy(unsigned first, unsigned max, unsigned attempts, unsigned jitter) {
  ReconnectPolicy policy;
  policy.firstWaitMs = first;
  policy.maxWaitMs = max;
  policy.maxAttempts = attempts;
  policy.jitterPercent = jitter;
  return policy;
}

// Stops at the first NextWait that returns false, so a vector shorter than count shows that the
// attempt limit was reached.
std::vector<unsigned> Waits(CReconnectBackoff& backoff, int count) {
  std::vector<unsigned> waits;
  unsigned wait = 0;
  for (int i = 0; i < count && backoff.NextWait(&wait); ++i) {
    waits.push_back(wait);
  }
  return waits;
}

TEST(ReconnectBackoff, NominalWaitsWithoutJitter) {
  struct Case {
    const char* what;
    ReconnectPolicy policy;
    std::vector<unsigned> expected;
  } cases[] = {
      {"fixed: cap not above the first wait", Policy(2000, 0, 0, 0), {2000, 2000, 2000, 2000}},
      {"fixed: cap equal to the first wait", Policy(500, 500, 0, 0), {500, 500, 500}},
      {"doubling up to the cap",
       Policy(1000, 30000, 0, 0),
       {1000, 2000, 4000, 8000, 16000, 30000, 30000}},
      {"doubling from zero starts at 1 ms", Policy(0, 5, 0, 0), {0, 1, 2, 4, 5, 5}},
      {"huge cap does not overflow",
       Policy(0x80000000u, 0xFFFFFFFFu, 0, 0),
       {0x80000000u, 0xFFFFFFFFu, 0xFFFFFFFFu}},
      {"attempt limit", Policy(100, 1000, 3, 0), {100, 200, 400}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CReconnectBackoff backoff(c.policy);
    // Two extra waits are requested when a limit is set, so the list only matches if NextWait
    // refuses past the limit: with a limit of 3, five are requested and three come back.
    EXPECT_EQ(c.expected, Waits(backoff, static_cast<int>(c.expected.size()) +
                                             2 * (c.policy.maxAttempts != 0)));
  }
}

TEST(ReconnectBackoff, LimitIsCountedFromTheLastSuccess) {
  CReconnectBackoff backoff(Policy(100, 800, 2, 0));
  unsigned wait = 0;
  EXPECT_TRUE(backoff.NextWait(&wait));
  EXPECT_TRUE(backoff.NextWait(&wait));
  EXPECT_EQ(200u, wait);
  EXPECT_FALSE(backoff.NextWait(&wait)) << "third retry after two failed ones";
  EXPECT_EQ(2u, backoff.GetAttempts());
  backoff.Reset();
  EXPECT_TRUE(backoff.NextWait(&wait));
  EXPECT_EQ(100u, wait) << "a success starts the doubling again";
}

TEST(ReconnectBackoff, JitterStaysBelowTheNominalWaitAndSpreadsClients) {
  const ReconnectPolicy policy = Policy(1000, 60000, 0, 50);
  std::vector<unsigned> firstWaits;
  for (uint32_t seed = 1; seed <= 64; ++seed) {
    // Each client gets a different seed so that their jittered waits can be compared.
    CReconnectBackoff backoff(policy, seed * 2654435761u);
    for (unsigned attempt = 0; attempt < 12; ++attempt) {
      unsigned wait = 0;
      ASSERT_TRUE(backoff.NextWait(&wait));
      const unsigned nominal = backoff.NominalWait(attempt);
      EXPECT_LE(wait, nominal);
      // With 50 percent jitter each wait lies between half the nominal wait and the nominal wait:
      // on attempt 2 the nominal 4000 ms allows 2000 to 4000.
      EXPECT_GE(wait, nominal / 2);
      if (attempt == 0) {
        firstWaits.push_back(wait);
      }
    }
  }
  std::sort(firstWaits.begin(), firstWaits.end());
  // After sort and unique only the distinct first waits remain, and more than half of the 64 must
  // differ.
  firstWaits.erase(std::unique(firstWaits.begin(), firstWaits.end()), firstWaits.end());
  EXPECT_GT(firstWaits.size(), 32u) << "64 clients seeded apart should rarely pick the same wait";
}

}  // namespace
