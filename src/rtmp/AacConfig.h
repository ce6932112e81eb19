// AAC's stream description as ISO/IEC 14496-3 writes it: the ADTS header in
// front of each frame and the AudioSpecificConfig of the sequence header.
// Pure readers and builders over bytes.
#ifndef TVK_RTMP_AACCONFIG_H
#define TVK_RTMP_AACCONFIG_H

#include <cstddef>
#include <cstdint>

constexpr int kAacObjectMain = 1;
constexpr int kAacObjectLc = 2;
constexpr int kAacSamplingFrequencies = 13;  // indices 0-12 of the table
constexpr int kAacExplicitFrequency = 15;    // index that is followed by 24 bits of rate
constexpr size_t kAacMaxConfigSize = 64;
constexpr size_t kAdtsMinHeaderSize = 7;

struct AacFormat {
  int objectType;         // MPEG-4 audio object type (2: AAC-LC)
  int frequencyIndex;     // 0-12, or kAacExplicitFrequency
  int sampleRate;         // Hz
  int channelConfig;      // 0 (described in the stream), 1-7
};

struct AdtsHeader {
  AacFormat format;
  size_t headerLength;  // 7, or 9 with a CRC
  size_t frameLength;   // header included
};

// The sampling frequency of a table index 0-12, or 0.
int AacSampleRateOfIndex(int index);
// The table index of a rate, or -1 when the table has no such rate.
int AacIndexOfSampleRate(int sampleRate);
// The channel configuration for a channel count (1-6 as they are, 8 is 7.1),
// or 0 when no configuration has that count.
int AacChannelConfigOf(int channels);
// Channels of a configuration 1-7, or 0.
int AacChannelsOf(int channelConfig);

// True when data begins with an ADTS sync word (12 ones).
bool LooksLikeAdts(const uint8_t* data, size_t length);
// Reads the ADTS header at data. False when the header is cut short or says
// something impossible (reserved sampling index, a frame shorter than its
// header).
bool ParseAdtsHeader(const uint8_t* data, size_t length, AdtsHeader* header);

// The AudioSpecificConfig of a format (2 bytes; 5 with an explicit rate).
// Returns its length, or 0 for an object type or channel configuration it
// cannot write.
size_t BuildAudioSpecificConfig(const AacFormat& format, unsigned char* out /* 5 */);
// Reads object type, sampling frequency and channel configuration from an
// AudioSpecificConfig. False when it is cut short or uses a reserved index.
bool ParseAudioSpecificConfig(const uint8_t* data, size_t length, AacFormat* format);

// The format of a host's (rate, channels) in a given object type: the table
// index for table rates, the explicit form otherwise. False for a rate that
// no ADTS or AudioSpecificConfig can carry (0, negative, above 2^24 - 1).
bool AacFormatOf(int objectType, int sampleRate, int channels, AacFormat* format);

#endif  // TVK_RTMP_AACCONFIG_H
