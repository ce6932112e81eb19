/*
 * Tests the AAC format helpers. AacFormatOf fills a format from object type, rate and channel
 * count, BuildAudioSpecificConfig writes it out, and ParseAudioSpecificConfig and ParseAdtsHeader
 * read it back. Two local helpers feed them: Adts builds a header bit by bit from its fields, and
 * Config turns a format into a byte string. That lets the configuration derived from an ADTS
 * header be compared byte for byte with the one built from the host's numbers. Each test runs the
 * round trip in its own direction and also checks the inputs that are refused.
 */
#include "rtmp/AacConfig.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RtmpBytes.h"

namespace {

// The thirteen rates in the order of their frequency index. The loops use the array position as
// the index the format must report, so reordering it breaks every expectation tied to an index.
const int kTableRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                           22050, 16000, 12000, 11025, 8000,  7350};

// An ADTS header (7 bytes, or 9 with a CRC) for a frame of frameLength bytes.
std::vector<uint8_t> Adts(int objectType, int index, int channelConfig, size_t frameLength,
                          bool crc = false) {
  // The shifts place the fields as follows. Byte 2 holds objectType - 1 in its top two bits, the
  // index in the next four, and the top bit of channelConfig. Byte 3 holds the low two channel
  // bits and bits 11-12 of frameLength, and bytes 4 and 5 hold the rest of the length. For
  // frameLength 300, byte 3 gets 0, byte 4 gets 300 >> 3 = 37 and byte 5 gets (4 << 5) | 0x1F =
  // 0x9F. The vector is nine bytes even without a CRC, and only the low bit of byte 1 tells the
  // two forms apart.
  return {0xFF,
          static_cast<uint8_t>(crc ? 0xF0 : 0xF1),
          static_cast<uint8_t>(((objectType - 1) << 6) | (index << 2) | (channelConfig >> 2)),
          static_cast<uint8_t>(((channelConfig & 3) << 6) | ((frameLength >> 11) & 3)),
          static_cast<uint8_t>(frameLength >> 3),
          static_cast<uint8_t>(((frameLength & 7) << 5) | 0x1F),
          0xFC,
          0x12,
          0x34};
}

// Keeps only the count BuildAudioSpecificConfig reports. The five-byte buffer fits the longest
// form these tests expect, the one with a 24-bit explicit rate.
std::string Config(const AacFormat& f) {
  unsigned char out[5];
  const size_t n = BuildAudioSpecificConfig(f, out);
  return std::string(reinterpret_cast<char*>(out), n);
}

// Every rate of the table with every channel configuration: the
// configuration written from the host's rate and channel count reads back
// the same, and the ADTS header of that stream says the same.
TEST(AacConfig, AllTableRatesAndChannelConfigurations) {
  // Indexes 0 to 12 are exactly the table. Each configuration 1 to 7 goes in as the channel count
  // AacChannelsOf gives for it, so AacFormatOf must map that count back to the same configuration.
  for (int index = 0; index < 13; ++index) {
    for (int config = 1; config <= 7; ++config) {
      SCOPED_TRACE(testing::Message() << kTableRates[index] << " Hz, configuration " << config);
      AacFormat f;
      ASSERT_TRUE(AacFormatOf(kAacObjectLc, kTableRates[index], AacChannelsOf(config), &f));
      EXPECT_EQ(f.frequencyIndex, index);
      EXPECT_EQ(f.channelConfig, config);
      const std::string asc = Config(f);
      // Every rate in the table fits the two-byte form; only a rate outside it needs the longer
      // form checked in the next test.
      ASSERT_EQ(asc.size(), 2u);
      AacFormat back;
      ASSERT_TRUE(ParseAudioSpecificConfig(reinterpret_cast<const uint8_t*>(asc.data()),
                                           asc.size(), &back));
      EXPECT_EQ(back.objectType, kAacObjectLc);
      EXPECT_EQ(back.frequencyIndex, index);
      EXPECT_EQ(back.sampleRate, kTableRates[index]);
      EXPECT_EQ(back.channelConfig, config);
      // The header is parsed with and without CRC. Only headerLength may differ between the two,
      // and the format read from either must build exactly the bytes made from the host's numbers.
      for (bool crc : {false, true}) {
        const std::vector<uint8_t> h = Adts(kAacObjectLc, index, config, 300, crc);
        AdtsHeader adts;
        ASSERT_TRUE(ParseAdtsHeader(h.data(), h.size(), &adts));
        EXPECT_EQ(adts.format.objectType, kAacObjectLc);
        EXPECT_EQ(adts.format.sampleRate, kTableRates[index]);
        EXPECT_EQ(adts.format.channelConfig, config);
        EXPECT_EQ(adts.headerLength, crc ? 9u : 7u);
        EXPECT_EQ(adts.frameLength, 300u);
        EXPECT_EQ(Config(adts.format), asc);
      }
    }
  }
}

// Checks exact bytes for a few formats, including one rate outside the table. Then it checks the
// limits: AacFormatOf refuses rate 0 and 1 << 24, one past the largest 24-bit value. Seven
// channels have no configuration and give 0, while eight give configuration 7.
TEST(AacConfig, KnownConfigurationBytes) {
  struct Case {
    int objectType;
    int rate;
    int channels;
    std::string bytes;
  };
  const Case cases[] = {
      {kAacObjectLc, 48000, 2, Bytes({0x11, 0x90})},
      {kAacObjectLc, 44100, 2, Bytes({0x12, 0x10})},
      {kAacObjectLc, 22050, 1, Bytes({0x13, 0x88})},
      {kAacObjectLc, 32000, 6, Bytes({0x12, 0xB0})},
      {kAacObjectLc, 7350, 1, Bytes({0x16, 0x08})},
      {kAacObjectLc, 96000, 8, Bytes({0x10, 0x38})},
      {kAacObjectMain, 48000, 2, Bytes({0x09, 0x90})},
      // A rate outside the table is written out in 24 bits.
      {kAacObjectLc, 37800, 2, Bytes({0x17, 0x80, 0x49, 0xD4, 0x10})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " ch");
    AacFormat f;
    ASSERT_TRUE(AacFormatOf(c.objectType, c.rate, c.channels, &f));
    EXPECT_EQ(Hex(Config(f)), Hex(c.bytes));
    AacFormat back;
    ASSERT_TRUE(ParseAudioSpecificConfig(reinterpret_cast<const uint8_t*>(c.bytes.data()),
                                         c.bytes.size(), &back));
    // The parsed rate is compared with the rate the case started from, so the explicit 24-bit rate
    // must also read back as 37800.
    EXPECT_EQ(back.sampleRate, c.rate);
  }
  AacFormat f;
  EXPECT_FALSE(AacFormatOf(kAacObjectLc, 0, 2, &f));
  EXPECT_FALSE(AacFormatOf(kAacObjectLc, 1 << 24, 2, &f));
  EXPECT_EQ(AacChannelConfigOf(7), 0);
  EXPECT_EQ(AacChannelConfigOf(8), 7);
}

// Each ADTS header here is refused for a single reason: reserved index 13, or a frame length of 6,
// shorter than the 7-byte header itself. The others are a buffer cut at 6 bytes and a CRC header
// given 8 of its 9 bytes. With one byte, LooksLikeAdts must return false.
TEST(AacConfig, UnreadableHeadersAndConfigurations) {
  AdtsHeader adts;
  const std::vector<uint8_t> reservedIndex = Adts(kAacObjectLc, 13, 2, 300);
  EXPECT_FALSE(ParseAdtsHeader(reservedIndex.data(), reservedIndex.size(), &adts));
  const std::vector<uint8_t> shortFrame = Adts(kAacObjectLc, 3, 2, 6);
  EXPECT_FALSE(ParseAdtsHeader(shortFrame.data(), shortFrame.size(), &adts));
  const std::vector<uint8_t> good = Adts(kAacObjectLc, 3, 2, 300);
  EXPECT_FALSE(ParseAdtsHeader(good.data(), 6, &adts));
  const std::vector<uint8_t> crc = Adts(kAacObjectLc, 3, 2, 300, true);
  EXPECT_FALSE(ParseAdtsHeader(crc.data(), 8, &adts));  // the CRC is cut off
  EXPECT_FALSE(LooksLikeAdts(good.data(), 1));

  struct Case {
    std::string bytes;
    bool ok;
    int objectType;
  };
  // ok says whether parsing must succeed, and objectType is checked only when it does.
  const Case cases[] = {
      {Bytes({0x11}), false, 0},                    // cut short
      {Bytes({0x16, 0x90}), false, 0},              // index 13
      {Bytes({0x17, 0x80, 0x00, 0x00, 0x10}), false, 0},  // explicit rate 0
      {Bytes({0x00, 0x10}), false, 0},              // object type 0
      {Bytes({0xF8, 0x26, 0x40}), true, 33},        // escaped object type
      {Bytes({0x2B, 0x92, 0x08, 0x00}), true, 5},   // HE-AAC, explicit signalling
  };
  for (const Case& c : cases) {
    AacFormat f;
    EXPECT_EQ(ParseAudioSpecificConfig(reinterpret_cast<const uint8_t*>(c.bytes.data()),
                                       c.bytes.size(), &f),
              c.ok)
        << Hex(c.bytes);
    if (c.ok) {
      EXPECT_EQ(f.objectType, c.objectType) << Hex(c.bytes);
    }
  }
}

}  // namespace
