// ADTS framing of AAC streams.
#include <gtest/gtest.h>

#include <string>

#include "AdtsReader.h"
#include "StreamBuilder.h"

using tvkcast::AdtsStream;
using tvkcast::SplitAdtsFrames;
using tvktest::AdtsFields;
using tvktest::BuildAdtsFrame;

namespace {

// Fields for one built ADTS frame; by default a single raw data block with a 100-byte payload and
// no CRC.
AdtsFields Adts(int rateIndex, int channels, bool crc = false, int blocks = 1,
                size_t payload = 100) {
  AdtsFields f;
  f.sampleRateIndex = rateIndex;
  f.channels = channels;
  f.crc = crc;
  f.rawBlocks = blocks;
  f.payload = payload;
  return f;
}

std::vector<uint8_t> Concat(const std::vector<std::vector<uint8_t>>& parts) {
  std::vector<uint8_t> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

}  // namespace

// One parameterized case: the frame fields and the sample rate, header length and samples per
// frame the reader must report for them.
struct FormatCase {
  AdtsFields fields;
  int sampleRate;
  int headerLength;
  int samples;
};

class AdtsFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(AdtsFormat, SplitsFramesOfEverySizeAndReadsTheFormat) {
  const FormatCase& c = GetParam();
  // frames of varying length, including one whose length needs all 13 bits
  std::vector<std::vector<uint8_t>> frames;
  // Each frame takes the case's fields with a different payload size, so the stream mixes very
  // short and long frames.
  const size_t payloads[] = {1, 100, 371, 8000, 3};
  for (size_t payload : payloads) {
    AdtsFields f = c.fields;
    f.payload = payload;
    frames.push_back(BuildAdtsFrame(f));
  }
  std::vector<uint8_t> bytes = Concat(frames);
  AdtsStream stream;
  std::string error;
  ASSERT_TRUE(SplitAdtsFrames(bytes.data(), bytes.size(), stream, error)) << error;
  ASSERT_EQ(stream.frames.size(), frames.size());
  size_t offset = 0;
  for (size_t i = 0; i < frames.size(); ++i) {
    // Frames must be reported back to back, each starting where the previous one ended.
    EXPECT_EQ(stream.frames[i].offset, offset);
    EXPECT_EQ(stream.frames[i].length, frames[i].size());
    offset += frames[i].size();
  }
  EXPECT_EQ(stream.format.sampleRate, c.sampleRate);
  EXPECT_EQ(stream.format.channels, c.fields.channels);
  EXPECT_EQ(stream.format.headerLength, c.headerLength);
  EXPECT_EQ(stream.format.samples, c.samples);
  // Profile 1 is expected for every case.
  EXPECT_EQ(stream.format.profile, 1);
  EXPECT_EQ(stream.droppedTailBytes, 0u);
}

// Sample-rate indices 3, 4, 7, 10 and 11 map to 48000, 44100, 22050, 11025 and 8000 Hz; the CRC
// case has a 9-byte header instead of 7, and two raw blocks give 2048 samples instead of 1024.
INSTANTIATE_TEST_SUITE_P(Formats, AdtsFormat,
                         ::testing::Values(FormatCase{Adts(3, 2), 48000, 7, 1024},
                                           FormatCase{Adts(4, 1), 44100, 7, 1024},
                                           FormatCase{Adts(7, 2, true), 22050, 9, 1024},
                                           FormatCase{Adts(10, 6), 11025, 7, 1024},
                                           FormatCase{Adts(11, 7, false, 2), 8000, 7, 2048}));

TEST(AdtsReader, TruncatedLastFrameIsLeftOut) {
  std::vector<uint8_t> bytes =
      Concat({BuildAdtsFrame(Adts(3, 2)), BuildAdtsFrame(Adts(3, 2)), BuildAdtsFrame(Adts(3, 2))});
  // The three frames are identical, so a third of the total is the length of one frame.
  const size_t frame = bytes.size() / 3;
  // The cuts keep less than a header, exactly a 7-byte header, part of the payload, and all but
  // the last byte.
  const size_t cuts[] = {1, 2, 5, 7, 50, frame - 1};  // bytes kept of the last frame
  for (size_t keep : cuts) {
    AdtsStream stream;
    std::string error;
    ASSERT_TRUE(SplitAdtsFrames(bytes.data(), 2 * frame + keep, stream, error))
        << keep << ": " << error;
    EXPECT_EQ(stream.frames.size(), 2u) << keep;
    // A cut last frame does not fail the split: it is reported as dropped tail bytes, equal to the
    // bytes kept.
    EXPECT_EQ(stream.droppedTailBytes, keep) << keep;
  }
}

TEST(AdtsReader, RejectsWhatIsNotAdts) {
  std::vector<uint8_t> good = BuildAdtsFrame(Adts(3, 2));
  std::vector<uint8_t> garbageAfter =
      Concat({good, {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0}});
  std::vector<uint8_t> rateChange = Concat({good, BuildAdtsFrame(Adts(4, 2))});
  std::vector<uint8_t> channelChange = Concat({good, BuildAdtsFrame(Adts(3, 1))});
  std::vector<uint8_t> layer = good;
  layer[1] |= 0x02;  // MP3 layer bits
  std::vector<uint8_t> reservedRate = BuildAdtsFrame(Adts(13, 2));
  std::vector<uint8_t> shortLength = good;
  // Together with the next two lines, this clears all 13 bits of the frame-length field, which
  // span bytes 3 to 5.
  shortLength[3] &= 0xFC;  // frame length 7 or less: a header with no payload
  shortLength[4] = 0;
  shortLength[5] &= 0x1F;
  struct Bad {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* reason;
  };
  // Each input must be rejected, and its error must contain the given reason as a substring; a
  // change of rate or channels between frames counts as an error, as does input holding no
  // complete frame.
  const Bad cases[] = {
      {"empty", {}, "empty"},
      {"h264", {0x00, 0x00, 0x00, 0x01, 0x67, 0x42, 0x00, 0x1F}, "ADTS header"},
      {"mp3Layer", layer, "ADTS header"},
      {"reservedRate", reservedRate, "ADTS header"},
      {"zeroLengthFrame", shortLength, "ADTS header"},
      {"channelConfig0", BuildAdtsFrame(Adts(3, 0)), "channel configuration 0"},
      {"lostSync", garbageAfter, "lost ADTS sync"},
      {"rateChange", rateChange, "changes"},
      {"channelChange", channelChange, "changes"},
      {"onlyPartialFrame", std::vector<uint8_t>(good.begin(), good.begin() + 20), "no complete"},
  };
  for (const Bad& bad : cases) {
    AdtsStream stream;
    std::string error;
    EXPECT_FALSE(SplitAdtsFrames(bad.bytes.data(), bad.bytes.size(), stream, error)) << bad.name;
    // Only a substring of the error is checked, so the full wording may change without breaking
    // the test.
    EXPECT_NE(error.find(bad.reason), std::string::npos) << bad.name << ": " << error;
  }
}
