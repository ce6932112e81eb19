#include "rtmp/RtmpSendTable.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "common/TavikAutoLock.h"

namespace {

// Each block starts with its entry index, so a buffer given back by the socket
// finds its entry at once. 16 bytes keep the buffer itself aligned.
constexpr size_t kBlockHeader = 16;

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
    m_entries[i] = nullptr;
    m_freeList[i] = kEntries - 1 - i;  // entry 0 is handed out first
  }
}

CRtmpSendTable::~CRtmpSendTable() {
  ReleaseAll();
  DeleteCriticalSection(&m_csTable);
}

char* CRtmpSendTable::Claim(size_t size) {
  char* block = static_cast<char*>(std::malloc(kBlockHeader + size));
  if (block == nullptr) return nullptr;
  int index;
  {
    CTavikAutoLock lock(&m_csTable);
    if (m_nFree == 0) {
      index = -1;
    } else {
      index = m_freeList[--m_nFree];
      m_entries[index] = block;
    }
  }
  if (index < 0) {
    std::free(block);
    return nullptr;
  }
  const int32_t stored = index;
  std::memcpy(block, &stored, sizeof stored);
  return BufferOf(block);
}

void CRtmpSendTable::Release(char* buffer) {
  if (buffer == nullptr) return;
  char* block = BlockOf(buffer);
  {
    CTavikAutoLock lock(&m_csTable);
    int32_t index;
    std::memcpy(&index, block, sizeof index);
    if (index < 0 || index >= kEntries || m_entries[index] != block) return;
    m_entries[index] = nullptr;
    m_freeList[m_nFree++] = index;
  }
  std::free(block);
}

void CRtmpSendTable::ReleaseAll() {
  CTavikAutoLock lock(&m_csTable);
  m_nFree = 0;
  for (int i = kEntries - 1; i >= 0; --i) {
    std::free(m_entries[i]);
    m_entries[i] = nullptr;
    m_freeList[m_nFree++] = i;
  }
}

int CRtmpSendTable::GetInUse() {
  CTavikAutoLock lock(&m_csTable);
  return kEntries - m_nFree;
}
