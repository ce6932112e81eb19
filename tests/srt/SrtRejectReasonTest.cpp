// What libsrt's reject codes mean to the host.
#include <gtest/gtest.h>

#include "srt/SrtLinkSet.h"
#include "srt/SrtRejectReason.h"

namespace {

// Each reject code must map to its expected error class. Around 1000 and above the split goes by
// exact value: 1403 is kStreamId, while 1402, 1503 and 1004 are kRejected.
TEST(SrtRejectReason, JudgesEachKindOfRefusal) {
  struct Case {
    int code;
    int error;
  };
  const Case cases[] = {
      {0, SrtLinkStats::kTimeout},     {16, SrtLinkStats::kTimeout},
      {10, SrtLinkStats::kPassphrase}, {11, SrtLinkStats::kPassphrase},
      {1, SrtLinkStats::kSystem},      {5, SrtLinkStats::kRejected},
      {2, SrtLinkStats::kRejected},    {1000, SrtLinkStats::kStreamId},
      {1003, SrtLinkStats::kStreamId}, {1400, SrtLinkStats::kStreamId},
      {1403, SrtLinkStats::kStreamId}, {1404, SrtLinkStats::kStreamId},
      {1402, SrtLinkStats::kRejected}, {1503, SrtLinkStats::kRejected},
      {1004, SrtLinkStats::kRejected}, {2000, SrtLinkStats::kRejected},
  };
  for (const Case& c : cases) {
    const SrtRejectReason judged = JudgeSrtRejectReason(c.code);
    EXPECT_EQ(c.error, judged.error) << c.code;
    // ASSERT stops the test at a null text, so the next line never reads through a null pointer.
    ASSERT_NE(nullptr, judged.text);
    EXPECT_NE('\0', judged.text[0]);
  }
}

}  // namespace
