/*
 * Converts between AAC stream descriptions and their bit-level encodings: the ADTS header in front
 * of frames and the AudioSpecificConfig. kRates maps table indices to sampling rates and serves
 * both directions of the index and rate lookups. BitCursor reads and BitWriter writes
 * most-significant-bit-first fields. ParseAudioSpecificConfig reads through the cursor so a short
 * buffer fails instead of being overrun, and BuildAudioSpecificConfig writes through the writer
 * into a caller buffer of at least 5 bytes. AacFormatOf picks the table index or the explicit-rate
 * form that the builder then writes.
 */
#include "rtmp/AacConfig.h"

namespace {

const int kRates[kAacSamplingFrequencies] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                             22050, 16000, 12000, 11025, 8000,  7350};

// Big-endian bit reader over a bounded buffer; reading past the end fails.
class BitCursor {
 public:
  // The length is kept in bits; m_pos counts bits read and never passes m_bits.
  BitCursor(const uint8_t* data, size_t length) : m_data(data), m_bits(length * 8), m_pos(0) {}
  bool Read(int count, uint32_t* value) {
    // Since m_pos never exceeds m_bits the subtraction cannot wrap; a read that would cross the
    // end fails before consuming any bit, leaving m_pos unchanged.
    if (m_bits - m_pos < static_cast<size_t>(count)) return false;
    uint32_t v = 0;
    for (int i = 0; i < count; ++i, ++m_pos) {
      // Bit m_pos lies in byte m_pos / 8 at 7 - m_pos % 8 from the low end, so bit 0 is the top
      // bit of the first byte.
      v = (v << 1) | ((m_data[m_pos / 8] >> (7 - m_pos % 8)) & 1u);
    }
    *value = v;
    return true;
  }

 private:
  const uint8_t* m_data;
  size_t m_bits;
  size_t m_pos;
};

class BitWriter {
 public:
  explicit BitWriter(unsigned char* out) : m_out(out), m_pos(0) {}
  void Write(int count, uint32_t value) {
    for (int i = count - 1; i >= 0; --i, ++m_pos) {
      // Each byte is cleared when its first bit is written, so out need not be zeroed beforehand
      // and the unused low bits of the last byte read as zero.
      if (m_pos % 8 == 0) m_out[m_pos / 8] = 0;
      if ((value >> i) & 1u) m_out[m_pos / 8] |= static_cast<unsigned char>(0x80 >> (m_pos % 8));
    }
  }
  // Rounded up: 16 bits give 2 bytes, 40 give 5.
  size_t Bytes() const { return (m_pos + 7) / 8; }

 private:
  unsigned char* m_out;
  size_t m_pos;
};

}  // namespace

int AacSampleRateOfIndex(int index) {
  return index >= 0 && index < kAacSamplingFrequencies ? kRates[index] : 0;
}

int AacIndexOfSampleRate(int sampleRate) {
  for (int i = 0; i < kAacSamplingFrequencies; ++i) {
    if (kRates[i] == sampleRate) return i;
  }
  return -1;
}

int AacChannelConfigOf(int channels) {
  if (channels >= 1 && channels <= 6) return channels;
  // Seven channels have no configuration and get 0; eight map to 7.
  return channels == 8 ? 7 : 0;
}

int AacChannelsOf(int channelConfig) {
  if (channelConfig >= 1 && channelConfig <= 6) return channelConfig;
  return channelConfig == 7 ? 8 : 0;
}

bool LooksLikeAdts(const uint8_t* data, size_t length) {
  return length >= 2 && data[0] == 0xFF && (data[1] & 0xF0) == 0xF0;
}

bool ParseAdtsHeader(const uint8_t* data, size_t length, AdtsHeader* header) {
  if (!LooksLikeAdts(data, length) || length < kAdtsMinHeaderSize) return false;
  const bool crc = (data[1] & 0x01) == 0;  // protection_absent clear: a CRC follows
  const int profile = data[2] >> 6;        // object type minus one
  const int index = (data[2] >> 2) & 0x0F;
  // The 3-bit channel configuration spans two bytes: the low bit of byte 2 and the top two bits of
  // byte 3.
  const int channelConfig = ((data[2] & 0x01) << 2) | (data[3] >> 6);
  // The 13-bit frame length takes 2 bits of byte 3, all of byte 4 and 3 bits of byte 5; bytes
  // 0x01, 0x00, 0x20 give 2048 | 0 | 1 = 2049.
  const size_t frameLength = (static_cast<size_t>(data[3] & 0x03) << 11) |
                             (static_cast<size_t>(data[4]) << 3) | (data[5] >> 5);
  const size_t headerLength = crc ? 9 : 7;
  // Indices 13-15 are refused, the explicit index included; a header with a CRC needs all 9 bytes
  // present, not only the 7 checked above.
  if (index >= kAacSamplingFrequencies || frameLength < headerLength || length < headerLength) {
    return false;
  }
  // The 2-bit profile holds object type minus one, so a profile of 1 becomes type 2.
  header->format = AacFormat{profile + 1, index, kRates[index], channelConfig};
  header->headerLength = headerLength;
  header->frameLength = frameLength;
  return true;
}

size_t BuildAudioSpecificConfig(const AacFormat& format, unsigned char* out) {
  // Only object types 1-30 fit the plain 5-bit field; this writer never emits the 31 escape.
  if (format.objectType < 1 || format.objectType > 30 || format.channelConfig < 0 ||
      format.channelConfig > 15) {
    return 0;
  }
  BitWriter w(out);
  // Type 2, index 4 and configuration 2 write 00010 0100 0010 000, the two bytes 0x12 0x10.
  w.Write(5, static_cast<uint32_t>(format.objectType));
  if (format.frequencyIndex == kAacExplicitFrequency) {
    w.Write(4, kAacExplicitFrequency);
    // AacFormatOf only produces explicit rates that fit these 24 bits.
    w.Write(24, static_cast<uint32_t>(format.sampleRate));
  } else if (format.frequencyIndex >= 0 && format.frequencyIndex < kAacSamplingFrequencies) {
    w.Write(4, static_cast<uint32_t>(format.frequencyIndex));
  } else {
    return 0;
  }
  w.Write(4, static_cast<uint32_t>(format.channelConfig));
  // GASpecificConfig: 1024-sample frames, no core coder, no extension.
  w.Write(3, 0);
  return w.Bytes();
}

bool ParseAudioSpecificConfig(const uint8_t* data, size_t length, AacFormat* format) {
  if (data == nullptr) return false;
  BitCursor r(data, length);
  uint32_t objectType, index, value, channelConfig;
  if (!r.Read(5, &objectType)) return false;
  if (objectType == 31) {  // escape: 32 + the next six bits
    if (!r.Read(6, &value)) return false;
    // Six bits holding 5 give object type 37.
    objectType = 32 + value;
  }
  if (objectType == 0 || !r.Read(4, &index)) return false;
  int rate;
  if (index == kAacExplicitFrequency) {
    // An explicit rate of 0 is refused.
    if (!r.Read(24, &value) || value == 0) return false;
    rate = static_cast<int>(value);
  } else if (index < kAacSamplingFrequencies) {
    rate = kRates[index];
  } else {
    // Indices 13 and 14 are reserved.
    return false;
  }
  // Nothing after the channel configuration is read, so a longer config carrying extension bits is
  // accepted.
  if (!r.Read(4, &channelConfig)) return false;
  *format = AacFormat{static_cast<int>(objectType), static_cast<int>(index), rate,
                      static_cast<int>(channelConfig)};
  return true;
}

bool AacFormatOf(int objectType, int sampleRate, int channels, AacFormat* format) {
  // 0xFFFFFF is the largest value the 24-bit explicit rate field holds.
  if (sampleRate <= 0 || sampleRate > 0xFFFFFF) return false;
  // 44100 finds index 4; 44000 is not in the table and takes index 15 with the rate written out.
  // objectType is stored unchecked, and BuildAudioSpecificConfig refuses types outside 1-30.
  const int index = AacIndexOfSampleRate(sampleRate);
  *format = AacFormat{objectType, index >= 0 ? index : kAacExplicitFrequency, sampleRate,
                      AacChannelConfigOf(channels)};
  return true;
}
