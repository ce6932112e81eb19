// The pending-send table: heap buffers handed to the socket and not yet given
// back. Each message goes out as one buffer holding all its chunks, so the
// server sees either the whole message or nothing of it.
#ifndef TVK_RTMP_RTMPSENDTABLE_H
#define TVK_RTMP_RTMPSENDTABLE_H

#include <cstddef>
#include <cstdint>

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
  // Gives back a buffer from Claim (every buffer this client hands the socket
  // comes from Claim, and the socket gives each back once).
  void Release(char* buffer);
  // Frees every buffer, in use or kept for reuse.
  void ReleaseAll();
  int GetInUse();

  // Two words kept beside a claimed buffer (zero after Claim), for whoever
  // holds the buffer: what it carries, read back when the socket returns it.
  static void SetTag(char* buffer, uint32_t kind, uint32_t time);
  static void GetTag(const char* buffer, uint32_t* kind, uint32_t* time);

 private:
  struct Entry {
    char* pBlock;      // index header + buffer, or null
    size_t nCapacity;  // buffer bytes the block holds
    bool bInUse;
  };

  // Guards the entries and the free list. Never held while calling the
  // socket, so it sits below every socket lock in the lock order.
  CRITICAL_SECTION m_csTable;
  Entry m_entries[kEntries];
  // Free entries, most recently released on top: its block is the one most
  // likely to be large enough and still in the cache.
  int m_freeList[kEntries];
  int m_nFree;
};

#endif  // TVK_RTMP_RTMPSENDTABLE_H
