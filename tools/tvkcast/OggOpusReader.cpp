/*
 * Parses an in-memory Ogg Opus file into one OggOpusStream. ReadOggOpus walks the pages in order,
 * checks each page's capture pattern and CRC, and rebuilds packets from the segment lacing,
 * keeping only the logical stream of the first page. The first two completed packets go through
 * ReadHead and ReadTags. Later packets are measured by OpusPacketSamples, appended to stream.data
 * and indexed in stream.packets. Packet times are filled in once a page's granule position fixes
 * the start, counting back over the packets completed before it.
 */
#include "OggOpusReader.h"

#include <cstring>

namespace tvkcast {

namespace {

// The fixed part of an Ogg page header; its last byte, at offset 26, is the segment count, and
// that many lacing values follow.
constexpr size_t kPageHeaderSize = 27;
constexpr uint8_t kContinued = 0x01;
constexpr uint8_t kFirstPage = 0x02;
constexpr size_t kCrcOffset = 22;
constexpr int kMaxPacketSamples = 5760;  // 120 ms at 48 kHz

// Little-endian reads; the caller must already have checked that 4 bytes (8 for Le64) are
// available.
uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

uint64_t Le64(const uint8_t* p) {
  return static_cast<uint64_t>(Le32(p)) | static_cast<uint64_t>(Le32(p + 4)) << 32;
}

// Fills head from an OpusHead packet, whose fixed part is 19 bytes. Only the upper nibble of the
// version must be zero, so version 15 passes and 16 fails.
bool ReadHead(const uint8_t* p, size_t n, OpusHead& head, std::string& error) {
  if (n < 19 || std::memcmp(p, "OpusHead", 8) != 0) {
    error = "has no OpusHead";
    return false;
  }
  head.version = p[8];
  head.channels = p[9];
  head.preSkip = p[10] | p[11] << 8;
  head.inputSampleRate = Le32(p + 12);
  head.outputGain = static_cast<int16_t>(p[16] | p[17] << 8);
  head.mappingFamily = p[18];
  if ((head.version >> 4) != 0 || head.channels == 0) {
    error = "has an unsupported OpusHead";
    return false;
  }
  // Family 0 is mono or stereo; others carry a mapping table of 2 + channels bytes.
  if ((head.mappingFamily == 0 && head.channels > 2) ||
      (head.mappingFamily != 0 && n < 21 + static_cast<size_t>(head.channels))) {
    error = "has an unsupported OpusHead";
    return false;
  }
  return true;
}

// Keeps only the vendor string: a 32-bit length at offset 8, followed by that many bytes. The n <
// 12 test comes first so that n - 12 cannot wrap.
bool ReadTags(const uint8_t* p, size_t n, std::string& vendor, std::string& error) {
  if (n < 12 || std::memcmp(p, "OpusTags", 8) != 0) {
    error = "has no OpusTags";
    return false;
  }
  const uint32_t vendorLength = Le32(p + 8);
  if (vendorLength > n - 12) {
    error = "has a malformed OpusTags";
    return false;
  }
  vendor.assign(reinterpret_cast<const char*>(p + 12), vendorLength);
  return true;  // the user comments are not needed
}

}  // namespace

namespace {

// MSB-first CRC with a 256-entry table that the constructor of the function-local static builds
// once, on the first call. Each byte is looked up by the top byte of the running CRC, so a CRC can
// be continued over separate buffers.
uint32_t CrcUpdate(uint32_t crc, const uint8_t* data, size_t length) {
  static const struct Table {
    uint32_t v[256];
    Table() {
      for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i << 24;
        for (int k = 0; k < 8; ++k) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
        v[i] = c;
      }
    }
  } table;
  for (size_t i = 0; i < length; ++i) crc = (crc << 8) ^ table.v[((crc >> 24) ^ data[i]) & 0xFF];
  return crc;
}

}  // namespace

uint32_t OggCrc32(const uint8_t* data, size_t length) {
  return CrcUpdate(0, data, length);
}

// Example: TOC 0x78 gives config 15, a 960-sample frame, code 0, one frame: 960. TOC 0x0B with
// second byte 0x03 gives config 1 (960), code 3, three frames: 2880. Config 3 (2880) with code 3
// and three frames would be 8640, so it yields 0.
int OpusPacketSamples(const uint8_t* packet, size_t length) {
  if (length == 0) return 0;
  static const int kSilk[4] = {480, 960, 1920, 2880};
  static const int kCelt[4] = {120, 240, 480, 960};
  const int config = packet[0] >> 3;
  const int frame = config < 12 ? kSilk[config % 4] : config < 16 ? (config % 2 ? 960 : 480)
                                                                   : kCelt[config % 4];
  int frames = 1;
  // Code 3 stores the frame count in the low six bits of the second byte; a count of 0 makes
  // samples 0 and so the result 0.
  switch (packet[0] & 3) {
    case 0:
      break;
    case 1:
    case 2:
      frames = 2;
      break;
    default:
      if (length < 2) return 0;
      frames = packet[1] & 0x3F;
      break;
  }
  const int samples = frame * frames;
  return samples > 0 && samples <= kMaxPacketSamples ? samples : 0;
}

bool ReadOggOpus(const uint8_t* data, size_t length, OggOpusStream& stream, std::string& error) {
  stream = OggOpusStream();
  error.clear();
  bool haveSerial = false;
  size_t headerPackets = 0;
  std::vector<uint8_t> header;  // a header packet being assembled
  bool inPacket = false;        // the last page ended inside a packet
  size_t packetStart = 0;       // of the packet being assembled, in stream.data
  size_t firstPagePackets = 0;  // audio packets completed before the first granule
  bool haveStartTime = false;
  int64_t nextSample = 0;       // granule of the next packet's start

  size_t pos = 0;
  while (pos < length) {
    if (length - pos < kPageHeaderSize) break;  // a cut tail
    const uint8_t* page = data + pos;
    if (std::memcmp(page, "OggS", 4) != 0 || page[4] != 0) {
      error = pos == 0 ? "is not an Ogg file" : "lost the Ogg capture pattern";
      return false;
    }
    const uint8_t flags = page[5];
    const uint64_t granule = Le64(page + 6);
    const uint32_t serial = Le32(page + 14);
    const size_t segments = page[26];
    // A page whose segment table or body runs past the end stops the read like a cut tail, and the
    // packets read so far are kept.
    if (length - pos - kPageHeaderSize < segments) break;
    size_t bodyLength = 0;
    for (size_t i = 0; i < segments; ++i) bodyLength += page[kPageHeaderSize + i];
    const size_t pageLength = kPageHeaderSize + segments + bodyLength;
    if (length - pos < pageLength) break;
    // The CRC covers the page with its own field zeroed.
    uint8_t head[kPageHeaderSize];
    std::memcpy(head, page, kPageHeaderSize);
    std::memset(head + kCrcOffset, 0, 4);
    // The header copy, with its CRC field zeroed, seeds the running CRC, which then continues in
    // place over the segment table and body.
    const uint32_t crc = CrcUpdate(OggCrc32(head, kPageHeaderSize), page + kPageHeaderSize,
                                   pageLength - kPageHeaderSize);
    if (crc != Le32(page + kCrcOffset)) {
      error = "has a page with a bad CRC";
      return false;
    }
    pos += pageLength;
    // The first page fixes the serial. Pages with any other serial are counted and skipped without
    // touching the packet state.
    if (!haveSerial) {
      if (!(flags & kFirstPage)) {
        error = "does not start with a first page";
        return false;
      }
      haveSerial = true;
      stream.serial = serial;
    } else if (serial != stream.serial) {
      ++stream.skippedPages;  // another logical stream (chained or multiplexed)
      continue;
    }
    if (!(flags & kContinued) && inPacket) {
      // The packet the previous page left open was never finished.
      stream.data.resize(packetStart);
      header.clear();
      inPacket = false;
    }
    // A continued page with no open packet starts with the tail of a packet whose start was lost.
    // Its segments are skipped up to and including the first one shorter than 255.
    const bool dropContinuation = (flags & kContinued) && !inPacket;
    const uint8_t* body = page + kPageHeaderSize + segments;
    size_t at = 0;
    size_t completed = 0;  // audio packets completed on this page
    bool skipping = dropContinuation;
    for (size_t i = 0; i < segments; ++i) {
      const size_t n = page[kPageHeaderSize + i];
      const uint8_t* bytes = body + at;
      at += n;
      if (skipping) {
        if (n < 255) skipping = false;  // the end of the orphaned packet
        continue;
      }
      // packetStart marks where this packet begins in stream.data, so an abandoned or rejected
      // packet is removed with one resize.
      if (!inPacket) {
        inPacket = true;
        packetStart = stream.data.size();
        header.clear();
      }
      if (headerPackets < 2) {
        header.insert(header.end(), bytes, bytes + n);
        if (header.size() > kOggMaxPacketBytes) {
          error = "has a header packet larger than 64 KiB";
          return false;
        }
      } else {
        stream.data.insert(stream.data.end(), bytes, bytes + n);
        if (stream.data.size() - packetStart > kOggMaxPacketBytes) {
          error = "has a packet larger than 64 KiB";
          return false;
        }
      }
      // A lacing value of 255 means more of the packet follows; any shorter value, including 0,
      // ends it.
      if (n == 255) continue;  // the packet goes on
      inPacket = false;
      if (headerPackets == 0) {
        if (!ReadHead(header.data(), header.size(), stream.head, error)) return false;
        ++headerPackets;
      } else if (headerPackets == 1) {
        if (!ReadTags(header.data(), header.size(), stream.vendor, error)) return false;
        ++headerPackets;
      } else {
        const size_t packetLength = stream.data.size() - packetStart;
        const int samples = OpusPacketSamples(stream.data.data() + packetStart, packetLength);
        if (samples == 0) {
          stream.data.resize(packetStart);  // an empty or malformed packet carries no audio
          continue;
        }
        stream.packets.push_back(OggOpusPacket{packetStart, packetLength, 0, samples});
        ++completed;
      }
    }
    // The first granule on an audio page ends its last completed packet:
    // count back to when the first packet began.
    if (!haveStartTime && completed > 0 && granule != UINT64_MAX) {
      int64_t sum = 0;
      for (size_t i = firstPagePackets; i < stream.packets.size(); ++i) {
        sum += stream.packets[i].samples;
      }
      // The top bit is masked off so the cast stays non-negative. Example: granule 1272 on the
      // first audio page, with one 960-sample packet, gives nextSample 312. With preSkip 312 that
      // packet's time is 0, and the next packet starts at 20000 us.
      nextSample = static_cast<int64_t>(granule & 0x7FFFFFFFFFFFFFFFull) - sum;
      haveStartTime = true;
      for (size_t i = firstPagePackets; i < stream.packets.size(); ++i) {
        stream.packets[i].timeUs = (nextSample - stream.head.preSkip) * 1000 / 48;
        nextSample += stream.packets[i].samples;
      }
      firstPagePackets = stream.packets.size();
    } else if (haveStartTime) {
      for (size_t i = firstPagePackets; i < stream.packets.size(); ++i) {
        stream.packets[i].timeUs = (nextSample - stream.head.preSkip) * 1000 / 48;
        nextSample += stream.packets[i].samples;
      }
      firstPagePackets = stream.packets.size();
    }
  }
  if (inPacket) stream.data.resize(packetStart);  // cut off by the end of the file
  if (headerPackets < 2) {
    error = headerPackets == 0 ? "has no OpusHead" : "has no OpusTags";
    return false;
  }
  if (!haveStartTime) {
    // No page with a granule: times from zero.
    for (OggOpusPacket& p : stream.packets) {
      p.timeUs = (nextSample - stream.head.preSkip) * 1000 / 48;
      nextSample += p.samples;
    }
  }
  return true;
}

}  // namespace tvkcast
