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

TEST(RtmpSendTable, TagsStartAtZeroAndStayWithTheirBuffer) {
  CRtmpSendTable table;
  char* a = table.Claim(32);
  char* b = table.Claim(32);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  uint32_t kind = 9, time = 9;
  CRtmpSendTable::GetTag(a, &kind, &time);
  EXPECT_EQ(kind, 0u);
  EXPECT_EQ(time, 0u);
  CRtmpSendTable::SetTag(a, 3, 0xFFFFFFF0u);
  CRtmpSendTable::SetTag(b, 1, 40);
  std::memset(a, 0xFF, 32);  // the buffer itself does not touch the tag
  CRtmpSendTable::GetTag(a, &kind, &time);
  EXPECT_EQ(kind, 3u);
  EXPECT_EQ(time, 0xFFFFFFF0u);
  // A reused entry starts untagged again, and still releases properly.
  table.Release(a);
  char* c = table.Claim(32);
  CRtmpSendTable::GetTag(c, &kind, &time);
  EXPECT_EQ(kind, 0u);
  table.Release(b);
  table.Release(c);
  EXPECT_EQ(table.GetInUse(), 0);
}

}  // namespace
