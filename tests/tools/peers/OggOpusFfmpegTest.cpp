// tvkcast's Ogg Opus reader on a file that ffmpeg (libopus, libogg's page
// writer) made: every page's CRC, the headers and the packet times agree.
#include <gtest/gtest.h>

#include <string>

#include "OggOpusReader.h"
#include "support/posix/PeerProcess.h"
#include "support/posix/TempDir.h"

namespace {

TEST(OggOpusFfmpeg, ReadsWhatFfmpegWrote) {
  tvktest::TempDir dir;
  ASSERT_TRUE(dir.Valid());
  const std::string path = dir.File("tone.opus");
  std::string err;
  // Two seconds of stereo tone in 20 ms frames, several pages long.
  ASSERT_EQ(tvktest::RunProgram({"ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                                 "sine=frequency=440:duration=2", "-ac", "2", "-c:a", "libopus",
                                 "-b:a", "64k", "-frame_duration", "20", "-f", "ogg", path},
                                60000, nullptr, &err),
            0)
      << err;
  std::string bytes;
  ASSERT_TRUE(tvktest::ReadWholeFile(path, &bytes));
  tvkcast::OggOpusStream s;
  std::string error;
  ASSERT_TRUE(tvkcast::ReadOggOpus(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), s,
                                   error))
      << error;
  EXPECT_EQ(s.head.channels, 2);
  EXPECT_GT(s.head.preSkip, 0);
  EXPECT_NE(s.vendor.find("Lavf"), std::string::npos) << s.vendor;
  // 2 s of 20 ms packets plus what the encoder adds for its look-ahead.
  ASSERT_GE(s.packets.size(), 100u);
  ASSERT_LE(s.packets.size(), 102u);
  for (size_t i = 0; i < s.packets.size(); ++i) {
    ASSERT_EQ(s.packets[i].samples, 960) << i;
    // Times count from the first sample after the pre-skip.
    ASSERT_EQ(s.packets[i].timeUs, static_cast<int64_t>(i) * 20000 - s.head.preSkip * 1000 / 48) << i;
  }
}

}  // namespace
