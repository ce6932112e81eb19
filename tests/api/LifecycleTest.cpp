// Library start-up and shut-down: the reference count on the network
// start-up, and what a host observes through the exported functions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/NetworkStateRef.h"
#include "platform/Platform.h"
#include "tavik.h"

namespace {

// A fake network start-up that records its calls.
struct FakeNetwork {
  static int nStartResult;
  static int nStarts;
  static int nStops;
  static int Start() {
    ++nStarts;
    return nStartResult;
  }
  static void Stop() { ++nStops; }
  static void Reset(int nResult) {
    nStartResult = nResult;
    nStarts = 0;
    nStops = 0;
  }
};
int FakeNetwork::nStartResult = 0;
int FakeNetwork::nStarts = 0;
int FakeNetwork::nStops = 0;

// One call and the state expected right after it.
struct Step {
  char op;  // 'I' acquire (initialise), 'U' release (uninitialise)
  int nCount;
  int nStarts;
  int nStops;
};

struct RefCase {
  const char* name;
  int nStartResult;  // what the start-up returns (0 = success)
  std::vector<Step> steps;
};

class NetworkStateRefTest : public ::testing::TestWithParam<RefCase> {};

TEST_P(NetworkStateRefTest, CountsStartsAndStops) {
  const RefCase& c = GetParam();
  FakeNetwork::Reset(c.nStartResult);
  CNetworkStateRef ref(FakeNetwork::Start, FakeNetwork::Stop);
  for (size_t i = 0; i < c.steps.size(); ++i) {
    const Step& step = c.steps[i];
    if (step.op == 'I') {
      ref.Acquire();
    } else {
      ref.Release();
    }
    SCOPED_TRACE("after step " + std::to_string(i) + " '" + step.op + "'");
    EXPECT_EQ(ref.Count(), step.nCount);
    EXPECT_EQ(FakeNetwork::nStarts, step.nStarts);
    EXPECT_EQ(FakeNetwork::nStops, step.nStops);
  }
}

const RefCase kRefCases[] = {
    // Started once, stopped only by the last release.
    {"TwiceThenTwice", 0, {{'I', 1, 1, 0}, {'I', 2, 1, 0}, {'U', 1, 1, 0}, {'U', 0, 1, 1}}},
    // An unmatched release leaves the count at 0 and stops nothing.
    {"ReleaseWithoutAcquire", 0, {{'U', 0, 0, 0}, {'U', 0, 0, 0}}},
    // Extra releases after the last one change nothing; a new acquire starts again.
    {"ExtraReleaseThenRestart",
     0,
     {{'I', 1, 1, 0}, {'U', 0, 1, 1}, {'U', 0, 1, 1}, {'I', 1, 2, 1}, {'U', 0, 2, 2}}},
    // A failed start gives the reference back at once, and what never started
    // is never stopped; the next initialisation tries again.
    {"FailedStartIsNotCleanedUp", 10091, {{'I', 0, 1, 0}, {'U', 0, 1, 0}, {'I', 0, 2, 0}}},
};

INSTANTIATE_TEST_SUITE_P(Sequences, NetworkStateRefTest, ::testing::ValuesIn(kRefCases),
                         [](const ::testing::TestParamInfo<RefCase>& info) {
                           return std::string(info.param.name);
                         });

// Whether a TCP socket can be created right now. On Windows that needs
// Windows Sockets to be started, so it shows the library's reference.
bool CanCreateSocket() {
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) {
    return false;
  }
  closesocket(s);
  return true;
}

// Real Windows Sockets refuse sockets before start-up (WSANOTINITIALISED);
// elsewhere the start-up is a no-op and the reference is not observable.
bool NetworkStartIsObservable() {
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s != INVALID_SOCKET) {
    closesocket(s);
    return false;
  }
  return WSAGetLastError() == WSANOTINITIALISED;
}

struct InitFunction {
  const char* name;
  int (*pfn)();
};

class LifecycleTest : public ::testing::TestWithParam<InitFunction> {};

TEST_P(LifecycleTest, ReturnsOneAndBalances) {
  int (*pfnInit)() = GetParam().pfn;
  const bool bObservable = NetworkStartIsObservable();
  EXPECT_EQ(pfnInit(), 1);
  EXPECT_EQ(pfnInit(), 1);
  EXPECT_TRUE(CanCreateSocket());
  TVK_Uninitialize();
  EXPECT_TRUE(CanCreateSocket()) << "the first uninitialise must keep the network started";
  TVK_Uninitialize();
  if (bObservable) {
    EXPECT_FALSE(CanCreateSocket()) << "the last uninitialise stops the network";
  }
  // Unmatched: must not fail or crash, and a new cycle works.
  TVK_Uninitialize();
  EXPECT_EQ(pfnInit(), 1);
  EXPECT_TRUE(CanCreateSocket());
  TVK_Uninitialize();
}

// A host that started Windows Sockets itself keeps its start-up through the
// library's cycles and through unmatched uninitialise calls.
TEST_P(LifecycleTest, KeepsTheHostsOwnNetworkStartUp) {
  int (*pfnInit)() = GetParam().pfn;
  WSADATA wsaData;
  ASSERT_EQ(WSAStartup(0x0202, &wsaData), 0);
  TVK_Uninitialize();
  TVK_Uninitialize();
  EXPECT_TRUE(CanCreateSocket());
  EXPECT_EQ(pfnInit(), 1);
  TVK_Uninitialize();
  TVK_Uninitialize();
  EXPECT_TRUE(CanCreateSocket());
  WSACleanup();
}

INSTANTIATE_TEST_SUITE_P(Both, LifecycleTest,
                         ::testing::Values(InitFunction{"Initialize", TVK_Initialize},
                                           InitFunction{"InitializeCore", TVK_InitializeCore}),
                         [](const ::testing::TestParamInfo<InitFunction>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
