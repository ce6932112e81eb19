// The multiplexer half of CTSSender: PAT, PMT, PES and their packetisation.
// Pure work over buffers: packets land in packetBuffer; SendPackets moves them.
#include <cstring>

#include "ts/TSSender.h"
#include "video/AnnexBScanner.h"
#include "video/HevcParameterSets.h"

namespace {

const unsigned char kSyncByte = 0x47;
const int kTransportStreamId = 1;
const int kProgramNumber = 1;
const unsigned char kVideoStreamType = 0x1B;  // H.264
const unsigned char kHevcStreamType = 0x24;   // H.265 (ISO/IEC 13818-1 Amd. 3)
const unsigned char kHevcDescriptorTag = 0x38;
const unsigned char kAudioStreamType = 0x0F;  // AAC with ADTS
const unsigned char kVideoStreamId = 0xE0;
const unsigned char kAudioStreamId = 0xC0;
const int kTableRepeatFrames = 100;  // PAT/PMT again after video frame 99, 199, ...

const size_t kPayloadBytes = 184;                              // packet minus its 4-byte header
const size_t kPcrAdaptationLength = 7;                         // flags byte + 6-byte PCR
const size_t kFirstVideoPayload = 183 - kPcrAdaptationLength;  // 176

constexpr uint32_t Crc32Entry(uint32_t i) {
  uint32_t crc = i << 24;
  for (int bit = 0; bit < 8; ++bit) {
    crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
  }
  return crc;
}

struct Crc32Table {
  uint32_t entries[256];
  constexpr Crc32Table() : entries() {
    for (uint32_t i = 0; i < 256; ++i) {
      entries[i] = Crc32Entry(i);
    }
  }
};

constexpr Crc32Table kCrcTable;

// 33-bit PTS/DTS field with its 4-bit prefix.
void PutTimestamp(unsigned char* p, int prefix, uint64_t x) {
  p[0] = static_cast<unsigned char>((prefix << 4) | ((x >> 29) & 0x0E) | 1);
  p[1] = static_cast<unsigned char>((x >> 22) & 0xFF);
  p[2] = static_cast<unsigned char>(((x >> 14) & 0xFE) | 1);
  p[3] = static_cast<unsigned char>((x >> 7) & 0xFF);
  p[4] = static_cast<unsigned char>(((x & 0x7F) << 1) | 1);
}

// 6-byte PCR: 33-bit base, six reserved ones, extension 0.
void PutPcr(unsigned char* p, uint64_t x) {
  p[0] = static_cast<unsigned char>((x >> 25) & 0xFF);
  p[1] = static_cast<unsigned char>((x >> 17) & 0xFF);
  p[2] = static_cast<unsigned char>((x >> 9) & 0xFF);
  p[3] = static_cast<unsigned char>((x >> 1) & 0xFF);
  p[4] = static_cast<unsigned char>(((x & 1) << 7) | 0x7E);
  p[5] = 0x00;
}

// Reads a PES as its header followed by the frame, without joining them.
struct PesSource {
  const unsigned char* header;
  size_t headerLength;
  const unsigned char* payload;
  size_t offset;  // bytes already taken

  void CopyTo(unsigned char* dst, size_t n) {
    if (offset < headerLength) {
      size_t h = headerLength - offset < n ? headerLength - offset : n;
      std::memcpy(dst, header + offset, h);
      dst += h;
      n -= h;
      offset += h;
    }
    if (n > 0) {
      std::memcpy(dst, payload + (offset - headerLength), n);
      offset += n;
    }
  }
};

// Frame counts wrap like 32-bit machine integers after years of frames
// instead of overflowing.
int NextCount(int count) {
  return static_cast<int>(static_cast<unsigned>(count) + 1u);
}

// The access unit's first NAL unit is an HEVC access unit delimiter.
bool StartsWithHevcAud(const unsigned char* data, int length) {
  if (data == nullptr || length <= 0) return false;
  CAnnexBScanner scanner(data, static_cast<size_t>(length));
  const uint8_t* nal;
  size_t n;
  return scanner.Next(&nal, &n) && HevcNalTypeOf(nal[0]) == HEVC_NAL_AUD;
}

size_t PesPacketCount(size_t length, bool bPcr) {
  if (bPcr) {
    size_t rest = length > kFirstVideoPayload ? length - kFirstVideoPayload : 0;
    return 1 + (rest + kPayloadBytes - 1) / kPayloadBytes;
  }
  return (length + kPayloadBytes - 1) / kPayloadBytes;
}

}  // namespace

uint32_t CTSSender::CalcCRC32(const unsigned char* data, int length) {
  uint32_t crc = 0xFFFFFFFFu;
  for (int i = 0; i < length; ++i) {
    crc = (crc << 8) ^ kCrcTable.entries[((crc >> 24) ^ data[i]) & 0xFF];
  }
  return crc;
}

void CTSSender::WriteFrame(int bVideo, const unsigned char* data, int length, uint64_t pts,
                           uint64_t dts, bool bKeyFrame) {
  if (bVideo) {
    if (nVideoFrames == 0 || (bTablesBeforeKeyFrames && bKeyFrame)) {
      // The descriptor is taken once: a PMT that changed would need a new version.
      if (nVideoFrames == 0 && options.nVideoCodec == kVideoHevc) TakeHevcDescriptor(data, length);
      SendPatPmt();
    }
    SendPES(data, length, 1, pts, dts);
    nVideoFrames = NextCount(nVideoFrames);
    if (nVideoFrames % kTableRepeatFrames == kTableRepeatFrames - 1) {
      SendPatPmt();
    }
  } else {
    SendPES(data, length, 0, pts, 0);
    nAudioFrames = NextCount(nAudioFrames);
  }
}

void CTSSender::SendPatPmt() {
  SendPAT(1, kTransportStreamId);
  SendPMT(kProgramNumber, kPmtPid);
}

void CTSSender::SendPAT(int programs, int transportStreamId) {
  unsigned char* s = sectionBuffer;
  int sectionLength = 4 * programs + 9;
  s[0] = 0x00;  // table_id
  s[1] = static_cast<unsigned char>(0xB0 | ((sectionLength >> 8) & 0x03));
  s[2] = static_cast<unsigned char>(sectionLength & 0xFF);
  s[3] = static_cast<unsigned char>((transportStreamId >> 8) & 0xFF);
  s[4] = static_cast<unsigned char>(transportStreamId & 0xFF);
  s[5] = 0xC1;  // version 0, current_next_indicator 1
  s[6] = 0x00;
  s[7] = 0x00;
  unsigned char* p = s + 8;
  for (int i = 1; i <= programs; ++i, p += 4) {
    // reserved '111' and PMT PID 0x1000 + i
    p[0] = static_cast<unsigned char>((i >> 8) & 0xFF);
    p[1] = static_cast<unsigned char>(i & 0xFF);
    p[2] = static_cast<unsigned char>(0xF0 | ((i >> 8) & 0x0F));
    p[3] = static_cast<unsigned char>(i & 0xFF);
  }
  int crcOffset = 4 * programs + 8;
  uint32_t crc = CalcCRC32(s, crcOffset);
  s[crcOffset] = static_cast<unsigned char>(crc >> 24);
  s[crcOffset + 1] = static_cast<unsigned char>(crc >> 16);
  s[crcOffset + 2] = static_cast<unsigned char>(crc >> 8);
  s[crcOffset + 3] = static_cast<unsigned char>(crc);
  SendTSPackets(s, static_cast<size_t>(crcOffset + 4), nullptr, 0, kPatPid, 0, &nPatCC, 0);
}

void CTSSender::TakeHevcDescriptor(const unsigned char* data, int length) {
  nHevcDescriptor = 0;
  if (data == nullptr || length <= 0) return;
  CAnnexBScanner scanner(data, static_cast<size_t>(length));
  const uint8_t* nal;
  size_t n;
  HevcSpsInfo sps;
  while (scanner.Next(&nal, &n)) {
    if (HevcNalTypeOf(nal[0]) != HEVC_NAL_SPS || !ParseHevcSps(nal, n, &sps)) continue;
    // HEVC_video_descriptor: the SPS's profile, tier, compatibility, the 48
    // constraint bits and the level, no temporal layer subset, no still
    // pictures or 24-hour pictures, no sub-picture HRD parameters, HDR/WCG
    // not told (3).
    const HevcProfileTierLevel& ptl = sps.ptl;
    unsigned char* d = hevcDescriptor;
    d[0] = kHevcDescriptorTag;
    d[1] = static_cast<unsigned char>(kHevcDescriptorSize - 2);
    d[2] = static_cast<unsigned char>((ptl.profileSpace << 6) | (ptl.tierFlag << 5) | ptl.profileIdc);
    for (int i = 0; i < 4; ++i) {
      d[3 + i] = static_cast<unsigned char>(ptl.compatibilityFlags >> (24 - 8 * i));
    }
    std::memcpy(d + 7, ptl.constraintFlags, sizeof ptl.constraintFlags);
    d[13] = ptl.levelIdc;
    d[14] = 0x1F;
    nHevcDescriptor = kHevcDescriptorSize;
    return;
  }
}

void CTSSender::SendPMT(int programNumber, uint16_t pmtPid) {
  struct StreamEntry {
    unsigned char streamType;
    uint16_t pid;
    const unsigned char* info;  // ES_info descriptors
    size_t infoLength;
  };
  const bool hevc = options.nVideoCodec == kVideoHevc;
  const StreamEntry streams[] = {
      {hevc ? kHevcStreamType : kVideoStreamType, kVideoPid, hevcDescriptor,
       hevc ? nHevcDescriptor : 0},
      {kAudioStreamType, kAudioPid, nullptr, 0}};
  int streamCount = bHasAudio ? 2 : 1;

  unsigned char* s = sectionBuffer;
  // 18 without audio, 23 with, and the descriptors
  int sectionLength = 13 + 5 * streamCount + static_cast<int>(streams[0].infoLength);
  s[0] = 0x02;                               // table_id
  s[1] = static_cast<unsigned char>(0xB0 | ((sectionLength >> 8) & 0x03));
  s[2] = static_cast<unsigned char>(sectionLength & 0xFF);
  s[3] = static_cast<unsigned char>((programNumber >> 8) & 0xFF);
  s[4] = static_cast<unsigned char>(programNumber & 0xFF);
  s[5] = 0xC1;
  s[6] = 0x00;
  s[7] = 0x00;
  s[8] = static_cast<unsigned char>(0xE0 | (kVideoPid >> 8));  // PCR_PID
  s[9] = static_cast<unsigned char>(kVideoPid & 0xFF);
  s[10] = 0xF0;  // program_info_length 0
  s[11] = 0x00;
  unsigned char* p = s + 12;
  for (int i = 0; i < streamCount; ++i) {
    p[0] = streams[i].streamType;
    p[1] = static_cast<unsigned char>(0xE0 | (streams[i].pid >> 8));
    p[2] = static_cast<unsigned char>(streams[i].pid & 0xFF);
    p[3] = static_cast<unsigned char>(0xF0 | (streams[i].infoLength >> 8));  // ES_info_length
    p[4] = static_cast<unsigned char>(streams[i].infoLength & 0xFF);
    if (streams[i].infoLength > 0) std::memcpy(p + 5, streams[i].info, streams[i].infoLength);
    p += 5 + streams[i].infoLength;
  }
  int crcOffset = static_cast<int>(p - s);
  uint32_t crc = CalcCRC32(s, crcOffset);
  p[0] = static_cast<unsigned char>(crc >> 24);
  p[1] = static_cast<unsigned char>(crc >> 16);
  p[2] = static_cast<unsigned char>(crc >> 8);
  p[3] = static_cast<unsigned char>(crc);
  SendTSPackets(s, static_cast<size_t>(crcOffset + 4), nullptr, 0, pmtPid, 0, &nPmtCC, 0);
}

void CTSSender::SendPES(const unsigned char* data, int length, int bVideo, uint64_t pts,
                        uint64_t dts) {
  // A frame that cannot be read is dropped like one that cannot be allocated:
  // no packets, no counter moves.
  if (length < 0 || (data == nullptr && length > 0)) {
    return;
  }
  unsigned char header[26];
  size_t headerLength;
  header[0] = 0x00;
  header[1] = 0x00;
  header[2] = 0x01;
  header[6] = 0x80;
  if (bVideo) {
    header[3] = kVideoStreamId;
    header[4] = 0x00;  // unbounded
    header[5] = 0x00;
    header[7] = 0xC0;  // PTS and DTS
    header[8] = 10;
    PutTimestamp(header + 9, 0x3, pts);
    PutTimestamp(header + 14, 0x1, dts);
    headerLength = 19;
    if (options.nVideoCodec == kVideoHevc) {
      // Every HEVC access unit in a transport stream begins with a delimiter
      // (NAL type 35, pic_type 2: any slice type); one the host sent stays.
      static const unsigned char kHevcAud[] = {0x00, 0x00, 0x00, 0x01, 0x46, 0x01, 0x50};
      if (!StartsWithHevcAud(data, length)) {
        std::memcpy(header + headerLength, kHevcAud, sizeof(kHevcAud));
        headerLength += sizeof(kHevcAud);
      }
    } else {
      // Access unit delimiter: primary_pic_type 7 (any slice type), stop bit.
      static const unsigned char kAud[] = {0x00, 0x00, 0x00, 0x01, 0x09, 0xF0};
      std::memcpy(header + headerLength, kAud, sizeof(kAud));
      headerLength += sizeof(kAud);
    }
  } else {
    uint32_t pesLength = static_cast<uint32_t>(length) + 8;  // only the low 16 bits fit
    header[3] = kAudioStreamId;
    header[4] = static_cast<unsigned char>((pesLength >> 8) & 0xFF);
    header[5] = static_cast<unsigned char>(pesLength & 0xFF);
    header[7] = 0x80;  // PTS only
    header[8] = 5;
    PutTimestamp(header + 9, 0x2, pts);
    headerLength = 14;
  }
  SendTSPackets(header, headerLength, data, static_cast<size_t>(length),
                bVideo ? kVideoPid : kAudioPid, 1, bVideo ? &nVideoCC : &nAudioCC, pts);
}

void CTSSender::SendTSPackets(const unsigned char* header, size_t headerLength,
                              const unsigned char* payload, size_t payloadLength, uint16_t pid,
                              int bPes, int* pCounter, uint64_t pcrBase) {
  const size_t total = headerLength + payloadLength;
  const bool bPcr = bPes && pid == kVideoPid;
  // All packets of the unit or none: a unit that does not fit is dropped
  // before any counter moves.
  if (!packetBuffer.Reserve(bPes ? PesPacketCount(total, bPcr) : 1)) {
    return;
  }
  PesSource source = {header, headerLength, payload, 0};
  size_t remaining = total;
  while (remaining > 0) {
    unsigned char* pkt = packetBuffer.Append();
    const bool bFirst = remaining == total;
    pkt[0] = kSyncByte;
    pkt[1] = static_cast<unsigned char>(((pid >> 8) & 0x1F) | (bFirst ? 0x40 : 0x00));
    pkt[2] = static_cast<unsigned char>(pid & 0xFF);
    const unsigned char cc = static_cast<unsigned char>(*pCounter & 0x0F);
    if (!bPes) {
      // A section always fits one packet (PAT and PMT are far below 183 bytes).
      size_t n = total < 183 ? total : 183;
      pkt[3] = static_cast<unsigned char>(0x10 | cc);
      pkt[4] = 0x00;  // pointer_field
      source.CopyTo(pkt + 5, n);
      std::memset(pkt + 5 + n, 0xFF, 183 - n);
      remaining = 0;
    } else if (bFirst && bPcr) {
      size_t c = remaining < kFirstVideoPayload ? 183 - remaining : kPcrAdaptationLength;
      size_t n = 183 - c;
      pkt[3] = static_cast<unsigned char>(0x30 | cc);
      pkt[4] = static_cast<unsigned char>(c);
      pkt[5] = 0x10;  // PCR_flag
      PutPcr(pkt + 6, pcrBase);
      std::memset(pkt + 12, 0xFF, c - kPcrAdaptationLength);
      source.CopyTo(pkt + 5 + c, n);
      remaining -= n;
    } else if (remaining >= kPayloadBytes) {
      pkt[3] = static_cast<unsigned char>(0x10 | cc);
      source.CopyTo(pkt + 4, kPayloadBytes);
      remaining -= kPayloadBytes;
    } else {
      size_t c = 183 - remaining;
      pkt[3] = static_cast<unsigned char>(0x30 | cc);
      pkt[4] = static_cast<unsigned char>(c);
      if (c >= 1) {
        pkt[5] = 0x00;
        std::memset(pkt + 6, 0xFF, c - 1);
      }
      source.CopyTo(pkt + 5 + c, remaining);
      remaining = 0;
    }
    *pCounter = (*pCounter + 1) % 16;
  }
}
