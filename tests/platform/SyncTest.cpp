// Critical sections, events, waits and threads of the platform layer. The
// same cases run against the POSIX emulation and, under wine, against Win32.
#include "platform/Platform.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

// Hang guard for waits that must end; never a measure of speed.
const DWORD kGuardMs = 10000;
// How long a wait that must not end is given to prove it.
const DWORD kQuietMs = 200;

// An event handle that closes itself.
class Event {
 public:
  // Wraps CreateEvent. If creation fails the handle is null; Get returns it as is and the
  // destructor skips it.
  explicit Event(bool manualReset, bool initialState = false)
      : m_handle(CreateEvent(nullptr, manualReset ? TRUE : FALSE, initialState ? TRUE : FALSE,
                             nullptr)) {}
  ~Event() {
    if (m_handle != nullptr) {
      CloseHandle(m_handle);
    }
  }
  // Copying is deleted so only one object ever closes the handle.
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  HANDLE Get() const { return m_handle; }

 private:
  HANDLE m_handle;
};

// A thread running `routine` until joined by the destructor.
class Thread {
 public:
  // m_id is declared before m_handle, so it is set to 0 first. The id that CreateThread writes
  // into it is therefore not overwritten afterwards.
  Thread(LPTHREAD_START_ROUTINE routine, void* parameter)
      : m_handle(CreateThread(nullptr, 0, routine, parameter, 0, &m_id)) {}
  // Waits at most kGuardMs for the routine to end. Each test declares its Thread after the objects
  // the routine uses, so the Thread is destroyed first, while those objects still exist.
  ~Thread() {
    if (m_handle != nullptr) {
      WaitForSingleObject(m_handle, kGuardMs);
      CloseHandle(m_handle);
    }
  }
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  HANDLE Get() const { return m_handle; }
  DWORD Id() const { return m_id; }

 private:
  DWORD m_id = 0;
  HANDLE m_handle;
};

// Shared between the test and ContendForLock. `trying` says the thread is about to enter,
// `entered` says it holds the section, and `release` lets it leave. All three are manual-reset, so
// a later check still sees a signal that was set earlier.
struct LockContender {
  CRITICAL_SECTION* section;
  Event trying{true};
  Event entered{true};
  Event release{true};
};

// Sets `trying` before entering, so the test knows the thread has reached the section and has not
// merely failed to start yet.
DWORD WINAPI ContendForLock(LPVOID parameter) {
  LockContender* contender = static_cast<LockContender*>(parameter);
  SetEvent(contender->trying.Get());
  EnterCriticalSection(contender->section);
  SetEvent(contender->entered.Get());
  WaitForSingleObject(contender->release.Get(), kGuardMs);
  LeaveCriticalSection(contender->section);
  return 0;
}

TEST(CriticalSection, IsRecursiveAndExcludesOtherThreadsUntilFullyLeft) {
  CRITICAL_SECTION section;
  InitializeCriticalSection(&section);
  EnterCriticalSection(&section);
  EnterCriticalSection(&section);  // would deadlock if not recursive

  LockContender contender;
  contender.section = &section;
  Thread thread(ContendForLock, &contender);
  ASSERT_NE(thread.Get(), nullptr);
  // Until `trying` is set, a timeout on `entered` would prove nothing, since the thread might not
  // have run at all.
  ASSERT_EQ(WaitForSingleObject(contender.trying.Get(), kGuardMs), WAIT_OBJECT_0);
  // This thread holds the section twice, so the contender must still be outside after kQuietMs.
  EXPECT_EQ(WaitForSingleObject(contender.entered.Get(), kQuietMs), WAIT_TIMEOUT);

  LeaveCriticalSection(&section);  // still held once
  // After one Leave of two, this thread still owns the section, so the contender may not enter
  // yet.
  EXPECT_EQ(WaitForSingleObject(contender.entered.Get(), kQuietMs), WAIT_TIMEOUT);

  LeaveCriticalSection(&section);
  // The second Leave frees the section completely, so the contender must now get in.
  EXPECT_EQ(WaitForSingleObject(contender.entered.Get(), kGuardMs), WAIT_OBJECT_0);
  SetEvent(contender.release.Get());
  // The thread leaves the section before it returns, so once its handle is signalled the section
  // is free to take again.
  EXPECT_EQ(WaitForSingleObject(thread.Get(), kGuardMs), WAIT_OBJECT_0);

  // Free again for this thread, also recursively.
  EnterCriticalSection(&section);
  EnterCriticalSection(&section);
  LeaveCriticalSection(&section);
  LeaveCriticalSection(&section);
  DeleteCriticalSection(&section);
}

// `released` is atomic because the waiter threads increment it while the test thread polls it.
struct EventWaiters {
  HANDLE event;
  std::atomic<int> released{0};
};

// Counts itself only when the event actually released it. A guard timeout returns without
// counting.
DWORD WINAPI WaitOnEvent(LPVOID parameter) {
  EventWaiters* waiters = static_cast<EventWaiters*>(parameter);
  if (WaitForSingleObject(waiters->event, kGuardMs) == WAIT_OBJECT_0) {
    ++waiters->released;
  }
  return 0;
}

// Waits (bounded) until `counter` reaches `value`.
bool ReachesCount(const std::atomic<int>& counter, int value) {
  // Polls every 5 ms and counts only the Sleep intervals, so real time can run past kGuardMs.
  // Returns true once `counter` is at least `value`.
  for (DWORD waited = 0; waited < kGuardMs; waited += 5) {
    if (counter.load() >= value) {
      return true;
    }
    Sleep(5);
  }
  return false;
}

TEST(Event, AutoResetReleasesOneWaiterPerSet) {
  Event event(false);
  EventWaiters waiters;
  waiters.event = event.Get();
  Thread first(WaitOnEvent, &waiters);
  Thread second(WaitOnEvent, &waiters);

  SetEvent(event.Get());
  ASSERT_TRUE(ReachesCount(waiters.released, 1));
  // Gives a second, wrongful release kQuietMs to show up before the count is checked.
  Sleep(kQuietMs);
  EXPECT_EQ(waiters.released.load(), 1) << "one SetEvent released two waiters";

  SetEvent(event.Get());
  // The second set releases the remaining waiter, which brings the count to 2.
  ASSERT_TRUE(ReachesCount(waiters.released, 2));
  // The release consumed the signal.
  EXPECT_EQ(WaitForSingleObject(event.Get(), 0), WAIT_TIMEOUT);
}

TEST(Event, ManualResetReleasesEveryWaiterAndStaysSignalledUntilReset) {
  Event event(true);
  EventWaiters waiters;
  waiters.event = event.Get();
  Thread first(WaitOnEvent, &waiters);
  Thread second(WaitOnEvent, &waiters);

  SetEvent(event.Get());
  ASSERT_TRUE(ReachesCount(waiters.released, 2));
  // A zero-timeout wait does not clear a manual-reset event, so both checks succeed until
  // ResetEvent.
  EXPECT_EQ(WaitForSingleObject(event.Get(), 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(event.Get(), 0), WAIT_OBJECT_0);
  ResetEvent(event.Get());
  EXPECT_EQ(WaitForSingleObject(event.Get(), 0), WAIT_TIMEOUT);
}

// On the manual-reset event, repeated waits succeed. On the auto-reset event, the first
// zero-timeout wait consumes the initial signal and the second one times out.
TEST(Event, InitialStateAndAutoResetConsumedByAWait) {
  Event manualSet(true, true);
  Event autoSet(false, true);
  EXPECT_EQ(WaitForSingleObject(manualSet.Get(), 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(manualSet.Get(), 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(autoSet.Get(), 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(autoSet.Get(), 0), WAIT_TIMEOUT);
}

struct WaitAnyCase {
  const char* name;
  bool setFirst;
  bool setSecond;
  DWORD expected;
};

class WaitAny : public ::testing::TestWithParam<WaitAnyCase> {};

TEST_P(WaitAny, ReportsTheLowestSignalledIndexOrTimeOut) {
  const WaitAnyCase& c = GetParam();
  Event first(true);
  Event second(true);
  if (c.setFirst) SetEvent(first.Get());
  if (c.setSecond) SetEvent(second.Get());
  HANDLE handles[2] = {first.Get(), second.Get()};
  // With FALSE (wait for any), the result is WAIT_OBJECT_0 plus the lowest index of a signalled
  // handle. In the "both" case that is index 0. With neither set, the wait times out after 50 ms.
  EXPECT_EQ(WaitForMultipleObjects(2, handles, FALSE, 50), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Events, WaitAny,
                         ::testing::Values(WaitAnyCase{"none", false, false, WAIT_TIMEOUT},
                                           WaitAnyCase{"first", true, false, WAIT_OBJECT_0},
                                           WaitAnyCase{"second", false, true, WAIT_OBJECT_0 + 1},
                                           WaitAnyCase{"both", true, true, WAIT_OBJECT_0}),
                         [](const ::testing::TestParamInfo<WaitAnyCase>& info) {
                           return info.param.name;
                         });

// The thread waits for `go` before setting `event`. The test sets `go` right away, so the set may
// land before or during the wait.
struct DelayedSet {
  HANDLE event;
  HANDLE go;
};

DWORD WINAPI SetWhenTold(LPVOID parameter) {
  DelayedSet* set = static_cast<DelayedSet*>(parameter);
  WaitForSingleObject(set->go, kGuardMs);
  SetEvent(set->event);
  return 0;
}

// `wake` is never set, so only `other` can end the wait, and the result is index 1.
TEST(WaitAny, WakesWhenAnotherThreadSetsAnEventItWaitsOn) {
  Event wake(true);
  Event other(false);
  Event go(true);
  DelayedSet set{other.Get(), go.Get()};
  Thread thread(SetWhenTold, &set);
  SetEvent(go.Get());
  HANDLE handles[2] = {wake.Get(), other.Get()};
  EXPECT_EQ(WaitForMultipleObjects(2, handles, FALSE, kGuardMs), WAIT_OBJECT_0 + 1);
  // Auto-reset: the wait consumed it.
  EXPECT_EQ(WaitForSingleObject(other.Get(), 0), WAIT_TIMEOUT);
}

// A count of zero must give WAIT_FAILED, not a timeout or a success. The array is there only to
// supply a valid pointer.
TEST(WaitAny, RejectsAnEmptyHandleList) {
  HANDLE none[1] = {nullptr};
  EXPECT_EQ(WaitForMultipleObjects(0, none, FALSE, 0), WAIT_FAILED);
}

// RecordAndBlock fills this on the new thread. The test reads the plain fields only after the
// thread handle is signalled or `finished` has turned true.
struct ThreadProbe {
  HANDLE release;
  DWORD seenId = 0;
  LPVOID seenParameter = nullptr;
  std::atomic<bool> finished{false};
};

// Records its id and argument, then blocks on `release`. Meanwhile the test checks that the handle
// stays unsignalled while the routine runs.
DWORD WINAPI RecordAndBlock(LPVOID parameter) {
  ThreadProbe* probe = static_cast<ThreadProbe*>(parameter);
  probe->seenId = GetCurrentThreadId();
  probe->seenParameter = parameter;
  WaitForSingleObject(probe->release, kGuardMs);
  probe->finished = true;  // last touch of the probe
  return 0;
}

TEST(Thread, HandleIsSignalledOnlyOnceTheRoutineHasReturned) {
  Event release(true);
  ThreadProbe probe;
  probe.release = release.Get();
  DWORD id = 0;
  HANDLE thread = CreateThread(nullptr, 0, RecordAndBlock, &probe, 0, &id);
  ASSERT_NE(thread, nullptr);
  // The routine is blocked on `release`, so its handle must not be signalled yet.
  EXPECT_EQ(WaitForSingleObject(thread, kQuietMs), WAIT_TIMEOUT);
  SetEvent(release.Get());
  ASSERT_EQ(WaitForSingleObject(thread, kGuardMs), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0);  // stays signalled
  EXPECT_TRUE(CloseHandle(thread));

  EXPECT_EQ(probe.seenParameter, &probe);
  EXPECT_NE(id, 0u);
  EXPECT_EQ(probe.seenId, id);
  // The id belongs to the new thread, not to the caller.
  EXPECT_NE(id, GetCurrentThreadId());
}

TEST(Thread, ClosingTheHandleOfARunningThreadLetsItFinish) {
  Event release(true);
  ThreadProbe probe;
  probe.release = release.Get();
  HANDLE thread = CreateThread(nullptr, 0, RecordAndBlock, &probe, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  // The handle is closed while the routine still blocks on `release`. The probe must stay alive
  // until `finished` is set, and the loop below waits for that.
  EXPECT_TRUE(CloseHandle(thread));
  // The routine still runs to its end and may use what it was given.
  SetEvent(release.Get());
  for (DWORD waited = 0; !probe.finished && waited < kGuardMs; waited += 5) {
    Sleep(5);
  }
  EXPECT_TRUE(probe.finished);
  EXPECT_NE(probe.seenId, 0u);
}

TEST(Thread, CurrentThreadIdIsStableWithinAThread) {
  EXPECT_NE(GetCurrentThreadId(), 0u);
  EXPECT_EQ(GetCurrentThreadId(), GetCurrentThreadId());
}

}  // namespace
