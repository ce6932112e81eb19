/*
 * Splits H.264 Annex-B streams into access units and ADTS streams into frames, makes synthetic
 * SPS, PPS, key, delta and ADTS frames, turns Annex-B into length-prefixed NAL units and reads FLV
 * tags. FindNals does the start-code scan that both SplitAnnexB and LengthPrefixedNals use. The
 * synthetic frames are built so that they split back into exactly one access unit or frame each.
 */
#include "support/RtmpTestMedia.h"

namespace tvktest {
namespace {

enum NalType { kSlice = 1, kIdr = 5, kSei = 6, kSps = 7, kPps = 8, kAud = 9 };

// The byte offsets of one NAL unit: its start code, its header byte, and one past its last byte.
struct Nal {
  size_t start;  // first byte of its start code
  size_t payload;
  size_t end;
};

// NAL units with the start code (3 or 4 bytes) that precedes each one.
std::vector<Nal> FindNals(const uint8_t* d, size_t n) {
  std::vector<Nal> nals;
  size_t i = 0;
  while (i + 3 <= n) {
    // Finds the 3-byte code 00 00 01. A zero byte just before it makes it a 4-byte code, and that
    // zero is then left out of the previous unit.
    if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1) {
      size_t start = i > 0 && d[i - 1] == 0 ? i - 1 : i;
      // The previous unit ends where this start code begins. The last unit keeps n as its end.
      // Bytes before the first start code belong to no unit.
      if (!nals.empty()) nals.back().end = start;
      nals.push_back({start, i + 3, n});
      i += 3;
    } else {
      ++i;
    }
  }
  return nals;
}

void AppendNal(Bytes* out, const Bytes& nal) {
  static const uint8_t kStart[4] = {0, 0, 0, 1};
  out->insert(out->end(), kStart, kStart + 4);
  out->insert(out->end(), nal.begin(), nal.end());
}

// Payload bytes that never form a start code (no two zero bytes in a row).
void AppendFiller(Bytes* out, int index, size_t count) {
  // Every byte is between 1 and 251, so no zero appears and no start code can form. index shifts
  // the pattern so that frames differ.
  for (size_t i = 0; i < count; ++i) out->push_back(static_cast<uint8_t>(1 + (index + i) % 251));
}

}  // namespace

std::vector<MediaUnit> SplitAnnexB(const uint8_t* data, size_t length) {
  std::vector<MediaUnit> units;
  bool unitHasSlice = false;
  for (const Nal& nal : FindNals(data, length)) {
    // Skips a start code with no header byte after it, such as one at the very end of the buffer.
    if (nal.payload >= nal.end) continue;
    int type = data[nal.payload] & 0x1F;
    bool slice = type == kSlice || type == kIdr;
    // A set top bit after the header is the Exp-Golomb code for first_mb_in_slice 0.
    bool firstSliceOfPicture =
        slice && nal.payload + 1 < nal.end && (data[nal.payload + 1] & 0x80) != 0;
    // Until the unit holds a slice, the AUD, SPS and PPS that lead a picture stay in it. So a
    // synthetic key frame (SPS, PPS, IDR) is one unit, and the delta slice after it (0x41 0x9A,
    // top bit set) starts the next one.
    bool startsUnit =
        units.empty() || (unitHasSlice && (type == kAud || type == kSps || type == kPps ||
                                           type == kSei || firstSliceOfPicture));
    if (startsUnit) {
      units.push_back({nal.start, 0, false});
      unitHasSlice = false;
    }
    MediaUnit& unit = units.back();
    // The unit spans from its first start code to the end of its latest NAL unit.
    unit.length = nal.end - unit.offset;
    unit.key = unit.key || type == kIdr;
    unitHasSlice = unitHasSlice || slice;
  }
  return units;
}

std::vector<MediaUnit> SplitAdts(const uint8_t* data, size_t length) {
  std::vector<MediaUnit> frames;
  size_t pos = 0;
  while (pos + 7 <= length) {
    const uint8_t* h = data + pos;
    if (h[0] != 0xFF || (h[1] & 0xF0) != 0xF0) break;
    // Reads the 13-bit frame length across header bytes 3 to 5. It includes the 7-byte header.
    size_t frameLength = (h[3] & 0x03) << 11 | h[4] << 3 | h[5] >> 5;
    // A length under 7 would stop pos from advancing, so it ends the split, as a frame past the
    // end does.
    if (frameLength < 7 || pos + frameLength > length) break;
    frames.push_back({pos, frameLength, false});
    pos += frameLength;
  }
  return frames;
}

Bytes SyntheticSps() {
  return {0x67, 0x64, 0x00, 0x1F, 0xAC, 0xD9, 0x40, 0x50, 0x05, 0xBB, 0x01};
}

Bytes SyntheticPps() {
  return {0x68, 0xEB, 0xE3, 0xCB, 0x22, 0xC0};
}

Bytes SyntheticKeyFrame(int index, size_t sliceBytes) {
  Bytes out;
  AppendNal(&out, SyntheticSps());
  AppendNal(&out, SyntheticPps());
  // 0x65 & 0x1F is 5 (kIdr), and the top bit of 0x88 marks the first slice of a picture.
  Bytes slice = {0x65, 0x88};
  AppendFiller(&slice, index, sliceBytes);
  AppendNal(&out, slice);
  return out;
}

Bytes SyntheticDeltaFrame(int index, size_t sliceBytes) {
  Bytes out;
  // 0x41 & 0x1F is 1 (kSlice), and 0x9A has its top bit set, so each delta frame starts its own
  // access unit.
  Bytes slice = {0x41, 0x9A};
  AppendFiller(&slice, index, sliceBytes);
  AppendNal(&out, slice);
  return out;
}

Bytes SyntheticAdtsFrame(int index, size_t payloadBytes, int sampleRateIndex, int channels) {
  // For example, 334 payload bytes give a frame length of 341. Header bytes 3, 4 and 5 are then 0,
  // 42 and 191 (5 << 5 | 0x1F), which SplitAdts reads back as 341.
  size_t frameLength = payloadBytes + 7;
  // Sync word, MPEG-4, no CRC; profile LC (1), rate index, channel configuration,
  // frame length and a full buffer fullness.
  Bytes out = {0xFF,
               0xF1,
               static_cast<uint8_t>(1 << 6 | sampleRateIndex << 2 | channels >> 2),
               static_cast<uint8_t>((channels & 3) << 6 | frameLength >> 11),
               static_cast<uint8_t>(frameLength >> 3),
               static_cast<uint8_t>((frameLength & 7) << 5 | 0x1F),
               0xFC};
  AppendFiller(&out, index, payloadBytes);
  return out;
}

Bytes LengthPrefixedNals(const Bytes& annexB) {
  Bytes out;
  for (const Nal& nal : FindNals(annexB.data(), annexB.size())) {
    size_t end = nal.end;
    while (end > nal.payload && annexB[end - 1] == 0) --end;
    if (end == nal.payload || (annexB[nal.payload] & 0x1F) == kAud) continue;
    const size_t n = end - nal.payload;
    // Writes the 4-byte big-endian length of each unit that is kept.
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(n >> shift));
    out.insert(out.end(), annexB.begin() + nal.payload, annexB.begin() + end);
  }
  return out;
}

std::vector<int> LengthPrefixedNalTypes(const uint8_t* data, size_t length) {
  std::vector<int> types;
  size_t pos = 0;
  while (pos < length) {
    // Each entry needs a 4-byte length and at least one header byte. A short tail makes the whole
    // result empty. Empty input also returns empty.
    if (length - pos < 5) return {};
    const size_t n = static_cast<size_t>(data[pos]) << 24 | static_cast<size_t>(data[pos + 1]) << 16 |
                     static_cast<size_t>(data[pos + 2]) << 8 | data[pos + 3];
    if (n == 0 || n > length - pos - 4) return {};
    types.push_back(data[pos + 4] & 0x1F);
    pos += 4 + n;
  }
  return types;
}

bool ReadFlvTags(const uint8_t* data, size_t length, std::vector<FlvTag>* tags) {
  // 13 bytes is the smallest file: a 9-byte header plus the first PreviousTagSize. A file with no
  // tags returns true with nothing added.
  if (length < 13 || data[0] != 'F' || data[1] != 'L' || data[2] != 'V') return false;
  size_t headerSize = static_cast<size_t>(data[5]) << 24 | data[6] << 16 | data[7] << 8 | data[8];
  size_t pos = headerSize + 4;  // behind the first PreviousTagSize
  while (pos < length) {
    if (length - pos < 11) return false;
    const uint8_t* h = data + pos;
    // Tag header: type, 24-bit data size, 24-bit timestamp, then an extension byte that supplies
    // the timestamp's top 8 bits.
    size_t size = h[1] << 16 | h[2] << 8 | h[3];
    // The tag's data and the 4-byte PreviousTagSize after it must both fit. That trailing size is
    // skipped without being checked.
    if (length - pos - 11 < size + 4) return false;
    FlvTag tag;
    tag.type = h[0] & 0x1F;
    tag.timestamp = static_cast<uint32_t>(h[7]) << 24 | h[4] << 16 | h[5] << 8 | h[6];
    tag.data.assign(h + 11, h + 11 + size);
    tags->push_back(std::move(tag));
    pos += 11 + size + 4;
  }
  return true;
}

}  // namespace tvktest
