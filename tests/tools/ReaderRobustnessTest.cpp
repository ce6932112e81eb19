// The readers take arbitrary file contents: random and mutated inputs must give
// either an error or results that stay inside the buffer and cover it in order.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "AdtsReader.h"
#include "AnnexBReader.h"
#include "SpsParser.h"
#include "StreamBuilder.h"

using namespace tvkcast;

namespace {

std::vector<uint8_t> ValidVideo() {
  std::vector<uint8_t> bytes;
  tvktest::AppendNal(bytes, tvktest::BuildSps(tvktest::SpsFields()));
  tvktest::AppendNal(bytes, {0x68, 0xCE, 0x3C, 0x80}, 3);
  tvktest::AppendNal(bytes, tvktest::Slice(5, 0));
  tvktest::AppendNal(bytes, tvktest::Slice(1, 0), 3);
  tvktest::AppendNal(bytes, tvktest::Slice(1, 30));
  return bytes;
}

std::vector<uint8_t> ValidAudio() {
  std::vector<uint8_t> bytes;
  for (size_t payload : {10u, 200u, 3u}) {
    tvktest::AdtsFields f;
    f.payload = payload;
    std::vector<uint8_t> frame = tvktest::BuildAdtsFrame(f);
    bytes.insert(bytes.end(), frame.begin(), frame.end());
  }
  return bytes;
}

// Random bytes biased towards zeros, ones and 0xFF, which make start codes,
// sync words and long exp-Golomb prefixes.
std::vector<uint8_t> RandomBytes(std::mt19937& rng, size_t length) {
  const uint8_t interesting[] = {0x00, 0x00, 0x01, 0x03, 0xFF, 0xF1, 0x65, 0x67};
  std::vector<uint8_t> bytes(length);
  for (auto& b : bytes) {
    b = (rng() % 3 == 0) ? static_cast<uint8_t>(rng()) : interesting[rng() % sizeof(interesting)];
  }
  return bytes;
}

std::vector<uint8_t> Mutate(std::mt19937& rng, std::vector<uint8_t> bytes) {
  const int edits = 1 + static_cast<int>(rng() % 4);
  for (int i = 0; i < edits && !bytes.empty(); ++i) {
    const size_t at = rng() % bytes.size();
    switch (rng() % 3) {
      case 0:
        bytes[at] = static_cast<uint8_t>(rng());
        break;
      case 1:
        bytes.resize(at);  // truncate
        break;
      default:
        bytes.insert(bytes.begin() + static_cast<long>(at), static_cast<uint8_t>(rng() & 1));
    }
  }
  return bytes;
}

void CheckVideo(const std::vector<uint8_t>& bytes) {
  AnnexBStream stream;
  std::string error;
  if (!SplitAccessUnits(bytes.data(), bytes.size(), stream, error)) {
    EXPECT_FALSE(error.empty());
    return;
  }
  ASSERT_FALSE(stream.units.empty());
  size_t next = 0;  // the first unit takes any leading zero bytes
  for (const AccessUnit& unit : stream.units) {
    EXPECT_EQ(unit.offset, next);
    ASSERT_GT(unit.length, 0u);
    ASSERT_LE(unit.offset + unit.length, bytes.size());
    next = unit.offset + unit.length;
  }
  EXPECT_EQ(next + stream.droppedTailBytes, bytes.size());
  if (stream.spsLength > 0) {
    ASSERT_LE(stream.spsOffset + stream.spsLength, bytes.size());
    SpsInfo info;
    if (ParseSps(bytes.data() + stream.spsOffset, stream.spsLength, info)) {
      EXPECT_GT(info.width, 0);
      EXPECT_GT(info.height, 0);
    }
  }
}

void CheckAudio(const std::vector<uint8_t>& bytes) {
  AdtsStream stream;
  std::string error;
  if (!SplitAdtsFrames(bytes.data(), bytes.size(), stream, error)) {
    EXPECT_FALSE(error.empty());
    return;
  }
  size_t next = 0;
  for (const AdtsFrame& frame : stream.frames) {
    EXPECT_EQ(frame.offset, next);
    ASSERT_GE(frame.length, 8u);
    ASSERT_LE(frame.offset + frame.length, bytes.size());
    next = frame.offset + frame.length;
  }
  EXPECT_EQ(next + stream.droppedTailBytes, bytes.size());
}

}  // namespace

TEST(ReaderRobustness, RandomAndMutatedInputsStayInBounds) {
  std::mt19937 rng(20261216);
  const std::vector<uint8_t> video = ValidVideo();
  const std::vector<uint8_t> audio = ValidAudio();
  for (int round = 0; round < 3000; ++round) {
    const std::vector<uint8_t> noise = RandomBytes(rng, rng() % 160);
    CheckVideo(noise);
    CheckAudio(noise);
    CheckVideo(Mutate(rng, video));
    CheckAudio(Mutate(rng, audio));
    SpsInfo info;
    ParseSps(noise.data(), noise.size(), info);
    if (HasFatalFailure()) return;
  }
}

TEST(ReaderRobustness, ScalingListDeltaBeyondItsRangeIsRefused) {
  // An SPS (High profile) whose first scaling list starts with delta_scale
  // 2^31 - 1: adding it to the last scale overflowed an int. Such an SPS is
  // not valid; the stream around it still splits.
  const std::vector<uint8_t> sps = {0x67, 0x64, 0x00, 0x1F, 0xAD, 0x80, 0x00, 0x00, 0x03, 0x00,
                                    0xFF, 0xFF, 0xFF, 0xFE, 0x01, 0xE0, 0xA0, 0xFC, 0x80};
  SpsInfo info;
  EXPECT_FALSE(ParseSps(sps.data(), sps.size(), info));
  std::vector<uint8_t> stream;
  tvktest::AppendNal(stream, sps);
  tvktest::AppendNal(stream, {0x68, 0xCE, 0x3C, 0x80});
  tvktest::AppendNal(stream, tvktest::Slice(5, 0));
  CheckVideo(stream);
}
