#include "ts/H264KeyFrame.h"

namespace {

const unsigned kNalTypeMask = 0x1F;
const unsigned kNalNonIdrSlice = 1;
const unsigned kNalIdrSlice = 5;

}  // namespace

bool H264StartsWithIdrSlice(const unsigned char* data, size_t length) {
  if (data == nullptr) {
    return false;
  }
  // A start code is 00 00 01 (a fourth leading zero changes nothing); the NAL
  // header is the byte behind it.
  for (size_t i = 2; i + 1 < length; ++i) {
    if (data[i] != 1 || data[i - 1] != 0 || data[i - 2] != 0) {
      continue;
    }
    const unsigned type = data[i + 1] & kNalTypeMask;
    if (type >= kNalNonIdrSlice && type <= kNalIdrSlice) {
      return type == kNalIdrSlice;
    }
    i += 1;
  }
  return false;
}
