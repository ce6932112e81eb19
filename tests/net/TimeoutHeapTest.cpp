/*
 * Checks CTimeoutHeap, a min-heap keyed on a uint32 due time whose entries also carry an id, param
 * and data. Peek reads the earliest entry without removing it and Pop removes it; both return 0 on
 * an empty heap. Each Remove call deletes every matching entry and returns 1 only if it removed
 * any. The constructor's three counts act as initial slots, a maximum and a growth step. Slot 0 is
 * never used, so n slots hold n - 1 entries. A randomized test compares the heap against a plain
 * vector model.
 */
#include "net/TimeoutHeap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <tuple>
#include <vector>

namespace {

using Entry = std::tuple<uint32_t, int, int, int>;  // due, id, param, data

// Pops until empty and returns the due times in pop order; id, param and data are not wanted, so
// null is passed for them.
std::vector<uint32_t> DrainDueTimes(CTimeoutHeap& heap) {
  std::vector<uint32_t> out;
  uint32_t due = 0;
  while (heap.Pop(&due, nullptr, nullptr, nullptr)) {
    out.push_back(due);
  }
  return out;
}

TEST(TimeoutHeap, PopsInDueOrderAndPeekDoesNotRemove) {
  CTimeoutHeap heap(nullptr, 1024, 0x7fffffff, 1024);
  ASSERT_EQ(1, heap.Insert(30, 3, 33, 333));
  ASSERT_EQ(1, heap.Insert(10, 1, 11, 111));
  ASSERT_EQ(1, heap.Insert(20, 2, 22, 222));
  // Peeking twice gives the same entry, showing Peek leaves the heap unchanged.
  for (int i = 0; i < 2; ++i) {
    uint32_t due = 0;
    int id = 0, param = 0, data = 0;
    ASSERT_EQ(1, heap.Peek(&due, &id, &param, &data));
    EXPECT_EQ(Entry(10, 1, 11, 111), Entry(due, id, param, data));
  }
  EXPECT_EQ(3, heap.GetCount());
  uint32_t due = 0;
  int id = 0, param = 0, data = 0;
  ASSERT_EQ(1, heap.Pop(&due, &id, &param, &data));
  EXPECT_EQ(Entry(10, 1, 11, 111), Entry(due, id, param, data));
  ASSERT_EQ(1, heap.Pop(&due, &id, &param, &data));
  EXPECT_EQ(Entry(20, 2, 22, 222), Entry(due, id, param, data));
  ASSERT_EQ(1, heap.Pop(&due, &id, &param, &data));
  EXPECT_EQ(Entry(30, 3, 33, 333), Entry(due, id, param, data));
}

TEST(TimeoutHeap, EmptyHeapWritesNothing) {
  CTimeoutHeap heap(nullptr, 4, 4, 4);
  uint32_t due = 77;
  int id = 78, param = 79, data = 80;
  // Both calls fail and leave every output as it was (77 to 80).
  EXPECT_EQ(0, heap.Peek(&due, &id, &param, &data));
  EXPECT_EQ(0, heap.Pop(&due, &id, &param, &data));
  EXPECT_EQ(Entry(77, 78, 79, 80), Entry(due, id, param, data));
}

TEST(TimeoutHeap, NullOutPointersStillWork) {
  CTimeoutHeap heap(nullptr, 4, 4, 4);
  heap.Insert(5, 1, 2, 3);
  EXPECT_EQ(1, heap.Peek(nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(1, heap.Pop(nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(0, heap.GetCount());
}

TEST(TimeoutHeap, SmallCountsAreRaisedToTwoAndMaximumIsHonoured) {
  int result = -1;
  // Counts of 0 are raised to 2, and the out-pointer receives 1 for a successful construction.
  CTimeoutHeap heap(&result, 0, 0, 0);
  EXPECT_EQ(1, result);
  EXPECT_EQ(2, heap.GetAllocated());
  EXPECT_EQ(1, heap.Insert(1, 0, 0, 0));
  EXPECT_EQ(0, heap.Insert(2, 0, 0, 0)) << "position 0 is unused, so 2 slots hold one entry";
  EXPECT_EQ(1, heap.GetCount());
  EXPECT_EQ(2, heap.GetAllocated());
}

TEST(TimeoutHeap, GrowsByWholeBlocks) {
  CTimeoutHeap heap(nullptr, 1024, 0x7fffffff, 1024);
  // Descending due times from 5000 to 3978 fill 1023 entries, the most that 1024 slots hold. The
  // next insert grows storage by one whole block to 2048, and its due time of 1 must become the
  // root.
  for (int i = 0; i < 1023; ++i) {
    ASSERT_EQ(1, heap.Insert(static_cast<uint32_t>(5000 - i), i, 0, 0));
  }
  EXPECT_EQ(1024, heap.GetAllocated());
  ASSERT_EQ(1, heap.Insert(1, -1, 0, 0));
  EXPECT_EQ(2048, heap.GetAllocated());
  int id = 0;
  ASSERT_EQ(1, heap.Peek(nullptr, &id, nullptr, nullptr));
  EXPECT_EQ(-1, id);
  const std::vector<uint32_t> order = DrainDueTimes(heap);
  EXPECT_EQ(1024u, order.size());
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
}

TEST(TimeoutHeap, CreateOnLiveHeapKeepsSizesAndEntries) {
  CTimeoutHeap heap(nullptr, 8, 16, 8);
  heap.Insert(9, 1, 0, 0);
  // Create on a live heap returns 1 but keeps the old sizes and entries. Only after Destroy frees
  // storage do new sizes take effect.
  EXPECT_EQ(1, heap.Create(100, 200, 100));
  EXPECT_EQ(8, heap.GetAllocated());
  EXPECT_EQ(1, heap.GetCount());

  heap.Destroy();
  EXPECT_EQ(0, heap.GetAllocated());
  EXPECT_EQ(0, heap.GetCount());
  EXPECT_EQ(1, heap.Create(4, 4, 4));
  EXPECT_EQ(4, heap.GetAllocated());
  EXPECT_EQ(1, heap.Insert(3, 1, 0, 0));
}

TEST(TimeoutHeap, RemoveAllKeepsStorage) {
  // Ten inserts with a step of 2 force several growths. RemoveAll must empty the heap but keep the
  // grown storage.
  CTimeoutHeap heap(nullptr, 2, 100, 2);
  for (int i = 0; i < 10; ++i) {
    heap.Insert(static_cast<uint32_t>(i), i, 0, 0);
  }
  const int allocated = heap.GetAllocated();
  heap.RemoveAll();
  EXPECT_EQ(0, heap.GetCount());
  EXPECT_EQ(allocated, heap.GetAllocated());
  EXPECT_EQ(0, heap.Pop(nullptr, nullptr, nullptr, nullptr));
}

// The check below reads flag bit 1 as id, 2 as param and 4 as data, so 7 selects all three. Over
// the 27-entry fixture, fixing one field removes 9 entries, two fields remove 3, and all three
// remove 1.
struct MatchCase {
  const char* name;
  int id, param, data, flags;
  int removed;  // entries removed from the fixture below
};

// Fixture: every (id, param, data) with id, param, data in {0, 1, 2}.
const MatchCase kMatchCases[] = {
    {"flags 0 removes nothing", 1, 1, 1, 0, 0},
    {"by id", 1, 0, 0, CTimeoutHeap::MATCH_ID, 9},
    {"by id and param", 1, 2, 0, CTimeoutHeap::MATCH_ID | CTimeoutHeap::MATCH_PARAM, 3},
    {"by data", 0, 0, 2, CTimeoutHeap::MATCH_DATA, 9},
    {"all three", 2, 0, 1, 7, 1},
    {"no match", 5, 0, 0, CTimeoutHeap::MATCH_ID, 0},
};

TEST(TimeoutHeap, RemoveMatchingSelectsFieldsAndKeepsOrder) {
  for (const MatchCase& c : kMatchCases) {
    CTimeoutHeap heap(nullptr, 4, 1000, 4);
    // 32-bit wraparound scrambles the sequence; % 997 keeps due times small, so some repeat.
    uint32_t due = 1000;
    for (int id = 0; id < 3; ++id) {
      for (int param = 0; param < 3; ++param) {
        for (int data = 0; data < 3; ++data) {
          // Scrambled due times so removals hit inner positions.
          due = due * 1103515245u + 12345u;
          heap.Insert(due % 997, id, param, data);
        }
      }
    }
    // The first call reports whether anything was removed. The second must return 0, since one
    // call removes every match.
    EXPECT_EQ(c.removed > 0 ? 1 : 0, heap.RemoveMatching(c.id, c.param, c.data, c.flags)) << c.name;
    EXPECT_EQ(27 - c.removed, heap.GetCount()) << c.name;
    EXPECT_EQ(0, heap.RemoveMatching(c.id, c.param, c.data, c.flags)) << c.name;

    std::vector<uint32_t> order;
    uint32_t d = 0;
    int id = 0, param = 0, data = 0;
    while (heap.Pop(&d, &id, &param, &data)) {
      order.push_back(d);
      // With flags 0 the expression below is true for every entry, so the check is skipped.
      if (c.flags != 0) {
        const bool match = (!(c.flags & 1) || id == c.id) && (!(c.flags & 2) || param == c.param) &&
                           (!(c.flags & 4) || data == c.data);
        EXPECT_FALSE(match) << c.name << ": a matching entry survived";
      }
    }
    // Sorted pop order shows the heap order survived removals at inner positions.
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end())) << c.name;
  }
}

TEST(TimeoutHeap, RemovingInnerEntryWhoseReplacementIsEarlierThanParent) {
  // Heap positions: 1:10, 2:100, 3:20, 4:110, 5:120, 6:30. Removing position 5
  // (id 5) moves the last entry (30) below 100, where it must sift up.
  CTimeoutHeap heap(nullptr, 16, 16, 16);
  // Each due time is no smaller than its parent's, so no insert sifts and positions follow
  // insertion order.
  const uint32_t dues[] = {10, 100, 20, 110, 120, 30};
  for (int i = 0; i < 6; ++i) {
    heap.Insert(dues[i], i + 1, 0, 0);
  }
  // Removing 120 at position 5 puts 30 under 100, so it must move up to position 2. The drain then
  // gives 10, 20, 30, 100, 110.
  EXPECT_EQ(1, heap.RemoveById(5));
  EXPECT_EQ((std::vector<uint32_t>{10, 20, 30, 100, 110}), DrainDueTimes(heap));
}

TEST(TimeoutHeap, RemoveMatchingFindsEntryThatSiftedUpPastTheScan) {
  // Same layout; ids 4 and 6 share the key. Removing position 4 moves the last
  // entry (30, also matching) up to position 2, behind the scan position.
  CTimeoutHeap heap(nullptr, 16, 16, 16);
  const uint32_t dues[] = {10, 100, 20, 110, 120, 30};
  // 30 moves up to position 2, swapping with 100 and then stopping under 10, so a forward scan
  // from position 4 would pass it by. Both 110 and 30 must go, leaving 10, 20, 100, 120.
  const int ids[] = {1, 2, 3, 9, 5, 9};
  for (int i = 0; i < 6; ++i) {
    heap.Insert(dues[i], ids[i], 0, 0);
  }
  EXPECT_EQ(1, heap.RemoveById(9));
  EXPECT_EQ(0, heap.RemoveById(9)) << "one call removes every match";
  EXPECT_EQ((std::vector<uint32_t>{10, 20, 100, 120}), DrainDueTimes(heap));
}

TEST(TimeoutHeap, MatchesReferenceModelUnderRandomOperations) {
  std::mt19937 rng(12345);
  // Two initial slots and a step of 3 make the heap grow many times in small steps.
  CTimeoutHeap heap(nullptr, 2, 0x7fffffff, 3);
  std::vector<Entry> model;
  for (int step = 0; step < 20000; ++step) {
    // op 0-4 inserts (half the steps), 5-7 pops, 8 removes by id, and 9 removes by id and param.
    const int op = static_cast<int>(rng() % 10);
    if (op < 5) {
      const uint32_t due = rng() % 500;  // many equal due times
      const int id = static_cast<int>(rng() % 8);
      const int param = static_cast<int>(rng() % 4);
      // Using step as data makes every entry unique, so find below matches exactly the popped
      // entry even among equal due times.
      ASSERT_EQ(1, heap.Insert(due, id, param, step));
      model.emplace_back(due, id, param, step);
    } else if (op < 8) {
      uint32_t due = 0;
      int id = 0, param = 0, data = 0;
      const int popped = heap.Pop(&due, &id, &param, &data);
      ASSERT_EQ(model.empty() ? 0 : 1, popped);
      if (popped) {
        auto minIt = std::min_element(model.begin(), model.end());
        // Ties may pop any entry with the smallest due time, so only the due time is compared with
        // the minimum, and the full entry is looked up.
        ASSERT_EQ(std::get<0>(*minIt), due) << "step " << step;
        auto it = std::find(model.begin(), model.end(), Entry(due, id, param, data));
        ASSERT_NE(model.end(), it) << "popped an entry that was never inserted";
        model.erase(it);
      }
    } else {
      const int id = static_cast<int>(rng() % 8);
      const int param = static_cast<int>(rng() % 4);
      const bool byParam = op == 9;
      const auto matches = [&](const Entry& e) {
        return std::get<1>(e) == id && (!byParam || std::get<2>(e) == param);
      };
      const bool any = std::any_of(model.begin(), model.end(), matches);
      const int result = byParam ? heap.RemoveByIdAndParam(id, param) : heap.RemoveById(id);
      ASSERT_EQ(any ? 1 : 0, result);
      model.erase(std::remove_if(model.begin(), model.end(), matches), model.end());
    }
    // Counts are compared after every step, so a divergence is caught at the step that caused it.
    ASSERT_EQ(static_cast<int>(model.size()), heap.GetCount());
  }
}

}  // namespace
