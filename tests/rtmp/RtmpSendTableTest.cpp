#include "rtmp/RtmpSendTable.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

TEST(RtmpSendTable, RefusesWhenEveryEntryIsInUseAndReusesReleasedOnes) {
  CRtmpSendTable table;
  std::vector<char*> buffers;
  for (int i = 0; i < CRtmpSendTable::kEntries; ++i) {
    char* b = table.Claim(16);
    ASSERT_NE(b, nullptr) << i;
    std::memset(b, i & 0xFF, 16);  // the whole buffer is writable
    buffers.push_back(b);
  }
  EXPECT_EQ(table.GetInUse(), CRtmpSendTable::kEntries);
  EXPECT_EQ(table.Claim(1), nullptr);

  // Given back in any order, each entry frees exactly its own buffer.
  table.Release(buffers[700]);
  table.Release(buffers[3]);
  EXPECT_EQ(table.GetInUse(), CRtmpSendTable::kEntries - 2);
  char* a = table.Claim(100000);
  char* b = table.Claim(0);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(table.Claim(1), nullptr);
  std::memset(a, 0, 100000);
  buffers[700] = a;
  buffers[3] = b;
  for (char* p : buffers) table.Release(p);
  EXPECT_EQ(table.GetInUse(), 0);
}

TEST(RtmpSendTable, ReleaseAllFreesEverything) {
  CRtmpSendTable table;
  for (int i = 0; i < 10; ++i) ASSERT_NE(table.Claim(64), nullptr);
  table.ReleaseAll();
  EXPECT_EQ(table.GetInUse(), 0);
  for (int i = 0; i < CRtmpSendTable::kEntries; ++i) ASSERT_NE(table.Claim(8), nullptr);
  // The destructor frees what is left (checked by the leak sanitizer).
}

}  // namespace
