// The boundary helpers every export goes through: nothing thrown escapes,
// failed creations free their object, destroy always frees.
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>

#include "api/ApiGuard.h"

namespace {

// A client stand-in that counts constructions and destructions (through the
// virtual destructor, as the exports destroy their objects).
class CCounted {
 public:
  static int nAlive;
  CCounted() { ++nAlive; }
  virtual ~CCounted() { --nAlive; }
};
int CCounted::nAlive = 0;

class CDerived : public CCounted {
 public:
  ~CDerived() override { ++nDerivedDestroyed; }
  static int nDerivedDestroyed;
};
int CDerived::nDerivedDestroyed = 0;

enum class Outcome { kSucceed, kFail, kThrowRuntime, kThrowBadAlloc, kThrowInt };

void Act(Outcome outcome) {
  switch (outcome) {
    case Outcome::kThrowRuntime:
      throw std::runtime_error("start");
    case Outcome::kThrowBadAlloc:
      throw std::bad_alloc();
    case Outcome::kThrowInt:
      throw 7;
    default:
      break;
  }
}

struct CreateCase {
  const char* name;
  Outcome outcome;
  bool bHandle;  // a handle is returned
};

class ApiGuardCreateTest : public ::testing::TestWithParam<CreateCase> {};

TEST_P(ApiGuardCreateTest, HandsOutOrFreesTheObject) {
  const CreateCase& c = GetParam();
  CCounted::nAlive = 0;
  CDerived::nDerivedDestroyed = 0;
  void* handle = TvkCreateHandle<CDerived>([&](CDerived&) {
    Act(c.outcome);
    return c.outcome == Outcome::kSucceed;
  });
  EXPECT_EQ(handle != nullptr, c.bHandle);
  EXPECT_EQ(CCounted::nAlive, c.bHandle ? 1 : 0);
  EXPECT_EQ(CDerived::nDerivedDestroyed, c.bHandle ? 0 : 1);

  // Destroy runs the stop routine once and frees, even when stopping throws.
  int nStops = 0;
  TvkDestroyHandle<CDerived>(handle, [&](CDerived&) {
    ++nStops;
    Act(c.outcome);
  });
  EXPECT_EQ(nStops, c.bHandle ? 1 : 0);
  EXPECT_EQ(CCounted::nAlive, 0);
}

const CreateCase kCreateCases[] = {
    {"StartSucceeds", Outcome::kSucceed, true},
    {"StartFails", Outcome::kFail, false},
    {"StartThrows", Outcome::kThrowRuntime, false},
    {"StartRunsOutOfMemory", Outcome::kThrowBadAlloc, false},
    {"StartThrowsANonException", Outcome::kThrowInt, false},
};

INSTANTIATE_TEST_SUITE_P(Outcomes, ApiGuardCreateTest, ::testing::ValuesIn(kCreateCases),
                         [](const ::testing::TestParamInfo<CreateCase>& info) {
                           return std::string(info.param.name);
                         });

// A destroy routine that throws still frees the object (seen by the derived
// destructor, so the delete goes through the virtual destructor).
TEST(ApiGuard, DestroyFreesWhenStopThrows) {
  CCounted::nAlive = 0;
  CDerived::nDerivedDestroyed = 0;
  void* handle = TvkCreateHandle<CDerived>([](CDerived&) { return true; });
  ASSERT_NE(handle, nullptr);
  TvkDestroyHandle<CDerived>(handle, [](CDerived&) { throw std::runtime_error("stop"); });
  EXPECT_EQ(CCounted::nAlive, 0);
  EXPECT_EQ(CDerived::nDerivedDestroyed, 1);
}

TEST(ApiGuard, NullHandleYieldsTheFailureValueWithoutCallingTheBody) {
  bool bCalled = false;
  EXPECT_EQ(TvkWithHandle<CCounted>(nullptr, 0,
                                    [&](CCounted&) {
                                      bCalled = true;
                                      return 1;
                                    }),
            0);
  TvkDestroyHandle<CCounted>(nullptr, [&](CCounted&) { bCalled = true; });
  EXPECT_FALSE(bCalled);
}

TEST(ApiGuard, ThrowingBodyYieldsTheFailureValue) {
  CDerived object;
  EXPECT_EQ(TvkWithHandle<CDerived>(&object, 0, [](CDerived&) -> int { throw std::bad_alloc(); }),
            0);
  EXPECT_EQ(TvkWithHandle<CDerived>(&object, 0, [](CDerived&) { return 1; }), 1);
  EXPECT_EQ(TvkGuard(-1, []() -> int { throw 3; }), -1);
  EXPECT_EQ(TvkGuard(-1, [] { return 5; }), 5);
  bool bRan = false;
  TvkGuardVoid([&] {
    bRan = true;
    throw std::runtime_error("void");
  });
  EXPECT_TRUE(bRan);
}

}  // namespace
