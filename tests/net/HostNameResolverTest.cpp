/*
 * Checks CHostNameResolver and ResolveHostName. Dotted addresses must be answered without a
 * lookup, and localhost must give a loopback address. Names under the invalid domain must fail
 * with WSAHOST_NOT_FOUND. A request that times out must get OnTimeout once, and its late result
 * must be ignored. A replaced request must never be called back. Resolve must refuse until Start.
 * RecordingCallback counts callbacks under a mutex so the test thread can wait for them.
 * HostLookupSetTestDelay slows lookups on purpose and TearDown clears it.
 */
#include "net/HostNameResolver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/HostLookup.h"

namespace {

// Counts each callback operation and lets the test wait for the first one.
class RecordingCallback : public CHostNameResolver::ICallback {
 public:
  void OnResolved(unsigned long address) override { Record(&m_resolved, address); }
  void OnTimeout() override { Record(&m_timeouts, 0); }
  void OnError(int error) override { Record(&m_errors, static_cast<unsigned long>(error)); }

  // Hang guard only: results normally arrive within milliseconds.
  bool WaitForAny() {
    std::unique_lock<std::mutex> lock(m_mutex);
    // Returns false only if 30 seconds pass with no callback at all.
    return m_cv.wait_for(lock, std::chrono::seconds(30), [this] { return Total() > 0; });
  }
  int Resolved() { return Get(m_resolved); }
  int Timeouts() { return Get(m_timeouts); }
  int Errors() { return Get(m_errors); }
  unsigned long LastValue() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lastValue;
  }

 private:
  void Record(int* counter, unsigned long value) {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++*counter;
    // Each callback overwrites the value, so tests that read LastValue also check that exactly one
    // call came in; OnTimeout stores 0.
    m_lastValue = value;
    m_cv.notify_all();
  }
  int Get(const int& counter) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return counter;
  }
  // Reads the counters unlocked, so it is called only from the wait predicate, which runs with
  // m_mutex held.
  int Total() const { return m_resolved + m_timeouts + m_errors; }

  std::mutex m_mutex;
  std::condition_variable m_cv;
  int m_resolved = 0, m_timeouts = 0, m_errors = 0;
  unsigned long m_lastValue = 0;
};

class HostNameResolverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WSADATA data;
    // 0x0202 asks for Winsock 2.2; the result is not checked here.
    WSAStartup(0x0202, &data);
  }
  void TearDown() override {
    // Clears the delay so a slowed lookup does not carry into the next test.
    HostLookupSetTestDelay(0);
    WSACleanup();
  }
};

bool IsLoopback(unsigned long address) {
  return (ntohl(static_cast<u_long>(address)) >> 24) == 127;
}

TEST_F(HostNameResolverTest, DottedAddressIsAnsweredWithoutLookup) {
  // A lookup delay would show if a lookup ran: the answer must not wait for it.
  HostLookupSetTestDelay(60000);
  CHostNameResolver resolver;
  ASSERT_EQ(1, resolver.Start());
  RecordingCallback callback;
  ASSERT_EQ(1, resolver.Resolve(&callback, "192.168.1.10", 60000));
  ASSERT_TRUE(callback.WaitForAny());
  EXPECT_EQ(1, callback.Resolved());
  EXPECT_EQ(static_cast<unsigned long>(inet_addr("192.168.1.10")), callback.LastValue());
  // The synchronous form also returns the inet_addr value for a dotted string within its 1000 ms
  // limit, despite the 60 s delay.
  EXPECT_EQ(static_cast<unsigned long>(inet_addr("10.1.2.3")), ResolveHostName("10.1.2.3", 1000));
}

TEST_F(HostNameResolverTest, LocalhostResolves) {
  EXPECT_TRUE(IsLoopback(ResolveHostName("localhost", 10000)));
  // The upgrade client's "no practical limit" must not expire at once.
  EXPECT_TRUE(IsLoopback(ResolveHostName("localhost", 0xFFFFFFFF)));
}

TEST_F(HostNameResolverTest, NamesUnderInvalidDomainFail) {
  for (const char* name :
       {"nosuchhost.invalid", "a.b.INVALID", "x.invalid.", "invalid", "Invalid."}) {
    CHostNameResolver resolver;
    ASSERT_EQ(1, resolver.Start());
    RecordingCallback callback;
    ASSERT_EQ(1, resolver.Resolve(&callback, name, 10000));
    ASSERT_TRUE(callback.WaitForAny()) << name;
    EXPECT_EQ(1, callback.Errors()) << name;
    EXPECT_EQ(static_cast<unsigned long>(WSAHOST_NOT_FOUND), callback.LastValue()) << name;
    // The synchronous form reports failure as 0xFFFFFFFF.
    EXPECT_EQ(0xFFFFFFFFul, ResolveHostName(name, 10000)) << name;
  }
}

TEST_F(HostNameResolverTest, TimeoutShorterThanLookupCallsOnTimeoutOnce) {
  // Returns false where lookups cannot be delayed.
  if (!HostLookupSetTestDelay(500)) {
    GTEST_SKIP() << "lookups cannot be slowed down on this platform";
  }
  CHostNameResolver resolver;
  ASSERT_EQ(1, resolver.Start());
  RecordingCallback first;
  // A 20 ms limit against a 500 ms lookup delay forces the timeout.
  ASSERT_EQ(1, resolver.Resolve(&first, "localhost", 20));
  ASSERT_TRUE(first.WaitForAny());
  EXPECT_EQ(1, first.Timeouts());
  EXPECT_EQ(0xFFFFFFFFul, ResolveHostName("localhost", 20));

  // A second request started later completes after the first lookup's late
  // result has come in; that result must have been ignored.
  RecordingCallback second;
  ASSERT_EQ(1, resolver.Resolve(&second, "localhost", 30000));
  ASSERT_TRUE(second.WaitForAny());
  EXPECT_EQ(1, second.Resolved());
  EXPECT_EQ(1, first.Timeouts());
  EXPECT_EQ(0, first.Resolved() + first.Errors());
}

TEST_F(HostNameResolverTest, ReplacedRequestIsNeverAnswered) {
  HostLookupSetTestDelay(200);
  CHostNameResolver resolver;
  ASSERT_EQ(1, resolver.Start());
  RecordingCallback replaced, replacing, dotted;
  // A second Resolve on the same resolver, made while the first lookup is still delayed, replaces
  // the first request.
  ASSERT_EQ(1, resolver.Resolve(&replaced, "localhost", 30000));
  ASSERT_EQ(1, resolver.Resolve(&replacing, "localhost", 30000));
  ASSERT_TRUE(replacing.WaitForAny());
  EXPECT_EQ(1, replacing.Resolved());
  EXPECT_TRUE(IsLoopback(replacing.LastValue()));
  // A later dotted request: answered once, and only after everything queued
  // before it, so the replaced request had every chance to be called.
  ASSERT_EQ(1, resolver.Resolve(&dotted, "127.0.0.2", 30000));
  ASSERT_TRUE(dotted.WaitForAny());
  EXPECT_EQ(1, dotted.Resolved());
  EXPECT_EQ(0, replaced.Resolved() + replaced.Timeouts() + replaced.Errors());
  EXPECT_EQ(1, replacing.Resolved());
}

TEST_F(HostNameResolverTest, ResolveNeedsAStartedResolver) {
  CHostNameResolver resolver;
  RecordingCallback callback;
  // Returns 0 before Start.
  EXPECT_EQ(0, resolver.Resolve(&callback, "127.0.0.1", 1000));
  resolver.Stop();
  // Stop is allowed without Start and may be repeated.
  resolver.Stop();
  ASSERT_EQ(1, resolver.Start());
  resolver.Stop();
  EXPECT_EQ(0, resolver.Resolve(&callback, "127.0.0.1", 1000));
  ASSERT_EQ(1, resolver.Start()) << "a stopped resolver can be started again";
  ASSERT_EQ(1, resolver.Resolve(&callback, "127.0.0.1", 1000));
  ASSERT_TRUE(callback.WaitForAny());
  EXPECT_EQ(1, callback.Resolved());
}

}  // namespace
