#include "rtmp/RtmpSendTable.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "common/TavikAutoLock.h"

namespace {

// Each block starts with its entry index, so a buffer given back by the socket
// finds its entry at once, then the two tag words. 16 bytes keep the buffer
// itself aligned.
constexpr size_t kBlockHeader = 16;
// Blocks are kept for the next message; sizes are rounded up so that a stream
// of slightly growing frames does not reallocate each time, and very large
// blocks are not kept.
constexpr size_t kGranule = 16384;
constexpr size_t kMaxKept = 4 * 1024 * 1024;
// How many of the most recently released entries Claim looks through.
constexpr int kFitWindow = 16;

char* BufferOf(char* block) {
  return block + kBlockHeader;
}
char* BlockOf(char* buffer) {
  return buffer - kBlockHeader;
}

}  // namespace

CRtmpSendTable::CRtmpSendTable() : m_nFree(kEntries) {
  InitializeCriticalSection(&m_csTable);
  for (int i = 0; i < kEntries; ++i) {
    m_entries[i] = Entry{nullptr, 0, false};
    m_freeList[i] = kEntries - 1 - i;  // entry 0 is handed out first
  }
}

CRtmpSendTable::~CRtmpSendTable() {
  ReleaseAll();
  DeleteCriticalSection(&m_csTable);
}

char* CRtmpSendTable::Claim(size_t size) {
  int index;
  char* block;
  size_t capacity;
  {
    CTavikAutoLock lock(&m_csTable);
    if (m_nFree == 0) return nullptr;
    // Among the most recently released entries, the smallest block that fits
    // the message: a small message does not take (and a large one does not
    // regrow) the block another size would need.
    int best = m_nFree - 1;
    size_t bestCapacity = 0;
    for (int k = m_nFree - 1; k >= 0 && k >= m_nFree - kFitWindow; --k) {
      const size_t c = m_entries[m_freeList[k]].nCapacity;
      if (c >= size && (bestCapacity == 0 || c < bestCapacity)) {
        best = k;
        bestCapacity = c;
      }
    }
    index = m_freeList[best];
    m_freeList[best] = m_freeList[--m_nFree];
    Entry& e = m_entries[index];
    e.bInUse = true;
    block = e.pBlock;
    capacity = e.nCapacity;
    e.pBlock = nullptr;  // while the block is replaced outside the lock
  }
  if (block == nullptr || capacity < size) {
    std::free(block);
    capacity = (size + kGranule - 1) / kGranule * kGranule;
    block = static_cast<char*>(std::malloc(kBlockHeader + capacity));
    if (block == nullptr) capacity = 0;
  }
  CTavikAutoLock lock(&m_csTable);
  Entry& e = m_entries[index];
  e.pBlock = block;
  e.nCapacity = capacity;
  if (block == nullptr) {
    e.bInUse = false;
    m_freeList[m_nFree++] = index;
    return nullptr;
  }
  const int32_t stored[3] = {index, 0, 0};
  std::memcpy(block, stored, sizeof stored);
  return BufferOf(block);
}

void CRtmpSendTable::Release(char* buffer) {
  if (buffer == nullptr) return;
  char* block = BlockOf(buffer);
  char* dropped = nullptr;
  {
    CTavikAutoLock lock(&m_csTable);
    int32_t index;
    std::memcpy(&index, block, sizeof index);
    if (index < 0 || index >= kEntries) return;
    Entry& e = m_entries[index];
    if (!e.bInUse || e.pBlock != block) return;
    e.bInUse = false;
    if (e.nCapacity > kMaxKept) {
      dropped = e.pBlock;
      e.pBlock = nullptr;
      e.nCapacity = 0;
    }
    m_freeList[m_nFree++] = index;
  }
  std::free(dropped);
}

void CRtmpSendTable::ReleaseAll() {
  CTavikAutoLock lock(&m_csTable);
  m_nFree = 0;
  for (int i = kEntries - 1; i >= 0; --i) {
    std::free(m_entries[i].pBlock);
    m_entries[i] = Entry{nullptr, 0, false};
    m_freeList[m_nFree++] = i;
  }
}

void CRtmpSendTable::SetTag(char* buffer, uint32_t kind, uint32_t time) {
  const uint32_t words[2] = {kind, time};
  std::memcpy(BlockOf(buffer) + 4, words, sizeof words);
}

void CRtmpSendTable::GetTag(const char* buffer, uint32_t* kind, uint32_t* time) {
  uint32_t words[2];
  std::memcpy(words, buffer - kBlockHeader + 4, sizeof words);
  *kind = words[0];
  *time = words[1];
}

int CRtmpSendTable::GetInUse() {
  CTavikAutoLock lock(&m_csTable);
  return kEntries - m_nFree;
}
