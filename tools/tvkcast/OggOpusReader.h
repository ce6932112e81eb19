// Reads an Ogg Opus file (RFC 7845): the pages of its first logical stream
// (capture pattern, CRC, segment table, packets continued across pages), the
// OpusHead and OpusTags headers, and the audio packets with their times from
// the granule positions. For the WebRTC publisher's Opus input.
#ifndef TVKCAST_OGGOPUSREADER_H
#define TVKCAST_OGGOPUSREADER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tvkcast {

struct OpusHead {
  int version = 0;
  int channels = 0;
  int preSkip = 0;              // 48 kHz samples to drop at the start
  uint32_t inputSampleRate = 0;  // informational
  int outputGain = 0;           // Q7.8 dB
  int mappingFamily = 0;
};

struct OggOpusPacket {
  size_t offset;     // into OggOpusStream::data
  size_t length;
  int64_t timeUs;    // presentation time: granule minus pre-skip, at 48 kHz
  int samples;       // duration at 48 kHz, from the packet's TOC
};

struct OggOpusStream {
  OpusHead head;
  std::string vendor;  // from OpusTags
  std::vector<uint8_t> data;  // the audio packets one after another (a packet may span pages)
  std::vector<OggOpusPacket> packets;
  uint32_t serial = 0;
  size_t skippedPages = 0;  // pages of other logical streams
};

constexpr size_t kOggMaxPacketBytes = 65536;

// The duration of one Opus packet at 48 kHz from its TOC byte (RFC 6716
// 3.1), or 0 when it is malformed or longer than 120 ms.
int OpusPacketSamples(const uint8_t* packet, size_t length);

// Reads a whole file. False, with the reason in error, when it is not Ogg
// Opus, a page is damaged (capture pattern, CRC, length), the headers are
// malformed, or a packet is larger than kOggMaxPacketBytes. A packet cut off
// by the end of the file is left out.
bool ReadOggOpus(const uint8_t* data, size_t length, OggOpusStream& stream, std::string& error);

// CRC-32 of Ogg pages: polynomial 0x04C11DB7, not reflected, initial zero.
uint32_t OggCrc32(const uint8_t* data, size_t length);

}  // namespace tvkcast

#endif  // TVKCAST_OGGOPUSREADER_H
