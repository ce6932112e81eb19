// The pending-send table: heap buffers handed to the socket and not yet given
// back. Each message goes out as one buffer holding all its chunks, so the
// server sees either the whole message or nothing of it.
#ifndef TVK_RTMP_RTMPSENDTABLE_H
#define TVK_RTMP_RTMPSENDTABLE_H

#include <cstddef>

#include "platform/Platform.h"

class CRtmpSendTable {
 public:
  static constexpr int kEntries = 1024;

  CRtmpSendTable();
  ~CRtmpSendTable();
  CRtmpSendTable(const CRtmpSendTable&) = delete;
  CRtmpSendTable& operator=(const CRtmpSendTable&) = delete;

  // A buffer of size bytes in a free entry, or nullptr when every entry is in
  // use (or memory is short).
  char* Claim(size_t size);
  // Frees a buffer given out by Claim (every buffer this client hands the
  // socket comes from Claim, and the socket gives each back once).
  void Release(char* buffer);
  // Frees every buffer still held.
  void ReleaseAll();
  int GetInUse();

 private:
  // Guards the entries and the free list. Never held while calling the
  // socket, so it sits below every socket lock in the lock order.
  CRITICAL_SECTION m_csTable;
  char* m_entries[kEntries];  // the block behind each buffer, or null when free
  int m_freeList[kEntries];   // indices of free entries
  int m_nFree;
};

#endif  // TVK_RTMP_RTMPSENDTABLE_H
