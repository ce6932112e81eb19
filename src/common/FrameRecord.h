// The frame record (TVK_FRAME_INFO) a host passes with every frame, read no
// further than the length it gave: a host built against a shorter record, or
// one that passes a few bytes, must never have its memory read past them.
#ifndef TVK_COMMON_FRAMERECORD_H
#define TVK_COMMON_FRAMERECORD_H

#include <cstddef>
#include <cstring>

#include "tavik.h"

// Bytes of the record a write needs: the fields up to the last one it reads.
constexpr size_t kFrameRecordKeyFrame = offsetof(TVK_FRAME_INFO, keyFrame) + sizeof(int);
constexpr size_t kFrameRecordPts = offsetof(TVK_FRAME_INFO, pts) + sizeof(long long);
constexpr size_t kFrameRecordDts = offsetof(TVK_FRAME_INFO, dts) + sizeof(long long);

// Copies the first `need` bytes of the host's record into *pOut (the rest
// zero). A null record is all zero; a record shorter than `need` is refused.
inline bool ReadFrameRecord(const unsigned char* record, int length, size_t need,
                            TVK_FRAME_INFO* pOut) {
  std::memset(pOut, 0, sizeof *pOut);
  if (record == nullptr || need == 0) return true;
  if (length < 0 || static_cast<size_t>(length) < need || need > sizeof *pOut) return false;
  std::memcpy(pOut, record, need);
  return true;
}

#endif  // TVK_COMMON_FRAMERECORD_H
