// The readers of the media files fed through a small window in small reads:
// the units found, their bytes, the errors and the memory held must be those
// of the whole file split at once, wherever the reads cut it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "AdtsReader.h"
#include "AnnexBReader.h"
#include "ByteWindow.h"
#include "support/ChunkReader.h"
#include "StreamBuilder.h"

using tvkcast::AccessUnit;
using tvkcast::AdtsFrame;
using tvkcast::CAdtsSplitter;
using tvkcast::CAnnexBSplitter;
using tvkcast::CByteWindow;
using tvkcast::SplitStep;
using tvktest::ChunkReader;
using tvktest::AppendNal;
using tvktest::Slice;

namespace {

struct Read {
  size_t step;      // bytes per read
  size_t capacity;  // the window's first buffer
};
const Read kReads[] = {{1, 16}, {3, 16}, {7, 33}, {64, 64}, {1000, 257}, {1 << 20, 1 << 16}};

std::vector<uint8_t> H264Stream(int frames) {
  const std::vector<uint8_t> sps = tvktest::BuildSps(tvktest::SpsFields());
  const std::vector<uint8_t> pps = {0x68, 0xCE, 0x3C, 0x80};
  std::vector<uint8_t> bytes;
  for (int i = 0; i < frames; ++i) {
    AppendNal(bytes, {0x09, 0xF0}, i % 2 == 0 ? 4 : 3);
    if (i % 5 == 0) {
      AppendNal(bytes, sps, 4);
      AppendNal(bytes, pps, 4);
    }
    // Slices with zero runs (emulation prevention) of a few sizes.
    std::vector<uint8_t> slice = Slice(i % 5 == 0 ? 5 : 1, 0);
    for (int k = 0; k < 7 * (i % 9); ++k) slice.push_back(k % 3 == 0 ? 0 : static_cast<uint8_t>(k));
    slice.push_back(0x80);
    AppendNal(bytes, slice, 3);
    if (i % 3 == 1) AppendNal(bytes, Slice(1, 40), 3);  // a second slice of the picture
  }
  return bytes;
}

}  // namespace

// Split through the window, each unit released once read (as the sender
// does), the units and their bytes are those of the whole split, and the
// window stays small however long the stream.
TEST(ByteWindow, AnnexBUnitsThroughAWindowAreThoseOfTheWholeFile) {
  const std::vector<uint8_t> bytes = H264Stream(400);
  tvkcast::AnnexBStream whole;
  std::string error;
  ASSERT_TRUE(tvkcast::SplitAccessUnits(bytes.data(), bytes.size(), whole, error)) << error;
  size_t largest = 0;
  for (const AccessUnit& u : whole.units) largest = std::max(largest, u.length);
  for (const Read& r : kReads) {
    SCOPED_TRACE("step " + std::to_string(r.step) + ", capacity " + std::to_string(r.capacity));
    ChunkReader reader(bytes, r.step);
    CByteWindow window;
    window.Attach(&reader, r.capacity);
    CAnnexBSplitter splitter;
    ASSERT_TRUE(splitter.Start(window, error)) << error;
    AccessUnit unit{};
    size_t i = 0;
    for (; splitter.NextUnit(unit, error) == SplitStep::kUnit; ++i) {
      ASSERT_LT(i, whole.units.size());
      const AccessUnit& expected = whole.units[i];
      EXPECT_EQ(unit.offset, expected.offset) << i;
      ASSERT_EQ(unit.length, expected.length) << i;
      EXPECT_EQ(unit.keyFrame, expected.keyFrame) << i;
      EXPECT_EQ(unit.hasParameterSets, expected.hasParameterSets) << i;
      ASSERT_GE(unit.offset, window.Base());
      ASSERT_LE(unit.offset + unit.length, window.End());
      EXPECT_TRUE(std::equal(bytes.begin() + unit.offset, bytes.begin() + unit.offset + unit.length,
                             window.Pointer(unit.offset)))
          << i;
      window.Release(unit.offset + unit.length);
    }
    EXPECT_EQ(i, whole.units.size());
    EXPECT_FALSE(window.Failed());
    EXPECT_EQ(splitter.Sps().size(), whole.spsLength);
    EXPECT_LE(window.Capacity(), std::max(r.capacity, 4 * largest)) << "memory grew with the file";
    if (HasFailure()) return;
  }
}

// Units found ahead and not yet released stay readable while the window
// reads on (the first group of pictures is split before sending starts); a
// rewound window gives the same units again (a loop).
TEST(ByteWindow, HeldUnitsSurviveReadingOnAndARewindStartsOver) {
  const std::vector<uint8_t> bytes = H264Stream(60);
  ChunkReader reader(bytes, 5);
  CByteWindow window;
  window.Attach(&reader, 16);
  std::string error;
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    CAnnexBSplitter splitter;
    ASSERT_TRUE(splitter.Start(window, error)) << error;
    std::vector<AccessUnit> held;
    AccessUnit unit{};
    while (held.size() < 12 && splitter.NextUnit(unit, error) == SplitStep::kUnit) {
      held.push_back(unit);
    }
    ASSERT_EQ(held.size(), 12u);
    for (const AccessUnit& u : held) {
      ASSERT_GE(u.offset, window.Base());
      EXPECT_TRUE(std::equal(bytes.begin() + u.offset, bytes.begin() + u.offset + u.length,
                             window.Pointer(u.offset)));
    }
    ASSERT_TRUE(window.Rewind());
  }
}

// A read that fails part-way ends the splitting with the window failed and the
// reader's reason, never with a unit past what was read.
TEST(ByteWindow, AReadErrorIsReportedNotTakenForTheEnd) {
  const std::vector<uint8_t> bytes = H264Stream(40);
  ChunkReader reader(bytes, 64, bytes.size() / 2);
  CByteWindow window;
  window.Attach(&reader, 64);
  CAnnexBSplitter splitter;
  std::string error;
  ASSERT_TRUE(splitter.Start(window, error));
  AccessUnit unit{};
  while (splitter.NextUnit(unit, error) == SplitStep::kUnit) {
    EXPECT_LE(unit.offset + unit.length, bytes.size() / 2);
    window.Release(unit.offset + unit.length);
  }
  EXPECT_TRUE(window.Failed());
  EXPECT_EQ(window.Error(), "cannot read 'chunks': broken");
}

// ADTS through the window: the same frames as the whole split, and a fault
// found at the same byte, wherever the reads cut the stream.
TEST(ByteWindow, AdtsFramesThroughAWindowAreThoseOfTheWholeFile) {
  std::vector<uint8_t> good;
  for (int i = 0; i < 150; ++i) {
    tvktest::AdtsFields f;
    f.sampleRateIndex = 3;
    f.channels = 2;
    f.payload = static_cast<size_t>(20 + (i * 37) % 300);
    const std::vector<uint8_t> frame = tvktest::BuildAdtsFrame(f);
    good.insert(good.end(), frame.begin(), frame.end());
  }
  std::vector<uint8_t> lostSync = good;
  lostSync.insert(lostSync.end(), {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0});
  std::vector<uint8_t> cutTail(good.begin(), good.end() - 5);
  for (const auto* bytes : {&good, &lostSync, &cutTail}) {
    tvkcast::AdtsStream whole;
    std::string wholeError;
    const bool wholeOk = tvkcast::SplitAdtsFrames(bytes->data(), bytes->size(), whole, wholeError);
    for (const Read& r : kReads) {
      SCOPED_TRACE("stream " + std::to_string(bytes->size()) + ", step " + std::to_string(r.step));
      ChunkReader reader(*bytes, r.step);
      CByteWindow window;
      window.Attach(&reader, r.capacity);
      CAdtsSplitter splitter;
      std::string error;
      ASSERT_TRUE(splitter.Start(window, error)) << error;
      AdtsFrame frame{};
      std::vector<AdtsFrame> frames;
      SplitStep step;
      while ((step = splitter.NextUnit(frame, error)) == SplitStep::kUnit) {
        EXPECT_TRUE(std::equal(bytes->begin() + frame.offset,
                               bytes->begin() + frame.offset + frame.length,
                               window.Pointer(frame.offset)));
        frames.push_back(frame);
        window.Release(frame.offset + frame.length);
      }
      EXPECT_EQ(step == SplitStep::kEnd, wholeOk);
      if (wholeOk) {
        EXPECT_EQ(splitter.DroppedTailBytes(), whole.droppedTailBytes);
      } else {
        EXPECT_EQ(error, wholeError);
      }
      const size_t expected = wholeOk ? whole.frames.size() : 150;
      ASSERT_EQ(frames.size(), expected);
      for (size_t i = 0; i < frames.size() && wholeOk; ++i) {
        EXPECT_EQ(frames[i].offset, whole.frames[i].offset);
        EXPECT_EQ(frames[i].length, whole.frames[i].length);
      }
      EXPECT_LE(window.Capacity(), std::max<size_t>(r.capacity, 4 * 400));
      if (HasFailure()) return;
    }
  }
}
