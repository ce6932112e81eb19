#include "AnnexBReader.h"

#include <cstring>

#include "BitReader.h"

namespace tvkcast {

namespace {

// Offset of the next 00 00 01 at or after from, or length. memchr finds the
// candidate 01 bytes (many bytes per step in the C library); only those are
// looked at, about one in 128 bytes of compressed data. (A vector test of
// sixteen bytes at a time for a pair of zeros measured the same: the scan is
// bound by reading the file from memory.)
size_t FindStartCode(const uint8_t* data, size_t length, size_t from) {
  size_t i = from + 2;  // where the 01 of a start code at from would be
  while (i < length) {
    const void* hit = std::memchr(data + i, 1, length - i);
    if (hit == nullptr) break;
    const size_t one = static_cast<size_t>(static_cast<const uint8_t*>(hit) - data);
    if (data[one - 1] == 0 && data[one - 2] == 0) return one - 2;
    i = one + 1;
  }
  return length;
}

bool IsSlice(int type) {
  return type == 1 || type == 5;
}

// A slice NAL unit cut off before its slice header (the end of a truncated file).
bool IsCompleteSlice(const NalUnit& nal) {
  return (IsSlice(nal.type) || (nal.type >= 2 && nal.type <= 4)) && nal.end - nal.payload >= 2;
}

bool OpensAccessUnit(int type) {
  return type == 6 || type == 7 || type == 8 || type == 9 || (type >= 14 && type <= 18);
}

// first_mb_in_slice is ue(v); it is 0 exactly when its first bit is 1. A slice
// cut off before that bit cannot continue a picture either.
bool SliceStartsPicture(const uint8_t* data, const NalUnit& nal) {
  return nal.end <= nal.payload + 1 || (data[nal.payload + 1] & 0x80) != 0;
}

// slice_type 1 or 6 (the second ue(v) of the slice header) is a B slice.
bool IsBSlice(const uint8_t* data, const NalUnit& nal) {
  if (!IsSlice(nal.type)) return false;
  // Both fields fit in the first 8 bytes; an emulation prevention byte needs
  // 16 zero bits before it, more than they hold for any real picture size.
  const size_t available = nal.end - nal.payload - 1;
  CBitReader bits(data + nal.payload + 1, available < 8 ? available : 8);
  bits.ReadUe();  // first_mb_in_slice
  const uint32_t sliceType = bits.ReadUe();
  return bits.Ok() && (sliceType == 1 || sliceType == 6);
}

}  // namespace

bool FindNalUnits(const uint8_t* data, size_t length, std::vector<NalUnit>& nals) {
  nals.clear();
  if (data == nullptr) return false;
  size_t zeros = 0;
  while (zeros < length && data[zeros] == 0) ++zeros;
  if (zeros < 2 || zeros >= length || data[zeros] != 1) return false;

  size_t code = FindStartCode(data, length, zeros - 2);
  size_t codeBegin = 0;  // leading zeros belong to the first start code
  while (code < length) {
    const size_t payload = code + 3;
    const size_t next = FindStartCode(data, length, payload);
    size_t end = next;
    while (end > payload && data[end - 1] == 0) --end;  // zero_byte / trailing_zero_8bits
    if (end > payload) {
      nals.push_back({codeBegin, payload, end, data[payload] & 0x1F});
      codeBegin = end;
    }
    code = next;
  }
  return true;
}

bool SplitAccessUnits(const uint8_t* data, size_t length, AnnexBStream& stream,
                      std::string& error) {
  stream = AnnexBStream();
  std::vector<NalUnit> nals;
  if (!FindNalUnits(data, length, nals)) {
    error = "does not begin with an H.264 Annex-B start code (00 00 01 or 00 00 00 01)";
    return false;
  }

  bool inUnit = false;
  bool sawSlice = false;
  bool hasSps = false;
  bool hasPps = false;
  AccessUnit unit{};
  auto finish = [&](size_t end) {
    if (!inUnit) return;
    unit.length = end - unit.offset;
    unit.hasParameterSets = hasSps && hasPps;
    if (sawSlice) {
      stream.units.push_back(unit);
    } else {
      stream.droppedTailBytes += unit.length;  // parameter sets or SEI with no picture
    }
    inUnit = false;
  };

  for (const NalUnit& nal : nals) {
    if (nal.type == 0 || (nal.type >= 24)) {
      error = "holds NAL unit type " + std::to_string(nal.type) +
              ", which H.264 does not use: not an H.264 stream";
      return false;
    }
    const bool opens =
        OpensAccessUnit(nal.type) || (IsSlice(nal.type) && SliceStartsPicture(data, nal));
    if (inUnit && sawSlice && opens) finish(nal.startCode);
    if (!inUnit) {
      unit = AccessUnit{nal.startCode, 0, false, false};
      inUnit = true;
      sawSlice = false;
      hasSps = false;
      hasPps = false;
    }
    if (IsCompleteSlice(nal)) sawSlice = true;
    if (IsBSlice(data, nal)) stream.hasBSlices = true;
    if (nal.type == 5) unit.keyFrame = true;
    if (nal.type == 7) {
      hasSps = true;
      if (stream.spsLength == 0) {
        stream.spsOffset = nal.payload;
        stream.spsLength = nal.end - nal.payload;
      }
    }
    if (nal.type == 8) hasPps = true;
  }
  finish(length);

  if (stream.units.empty()) {
    error = "holds no H.264 picture (no slice NAL units)";
    return false;
  }
  return true;
}

}  // namespace tvkcast
