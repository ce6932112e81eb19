/*
 * A binary min-heap of timeout entries, keyed by due tick, in a 1-based array of pointers. Grow
 * appends a block of entries and rebuilds the pointer array around it, and the blocks stay
 * allocated until Destroy. Insert, RemoveAt and RemoveMatching keep heap order through SiftUp and
 * SiftDown, which only swap pointers. Entries are never freed on removal; they move past the end
 * and are reused.
 */
#include "net/TimeoutHeap.h"

#include <cstring>
#include <new>

CTimeoutHeap::CTimeoutHeap(int* pResult, int nInitial, int nMaximum, int nGrowBy)
    : m_nGrowBy(0),
      m_nMaxEntries(0),
      m_nNext(1),
      m_nAllocated(0),
      m_ppEntries(nullptr),
      m_pAllocList(nullptr) {
  // pResult receives 1 on success and 0 when the allocation failed.
  const int nResult = Create(nInitial, nMaximum, nGrowBy);
  if (pResult != nullptr) {
    *pResult = nResult;
  }
}

CTimeoutHeap::~CTimeoutHeap() {
  Destroy();
}

int CTimeoutHeap::Create(int nInitial, int nMaximum, int nGrowBy) {
  if (m_pAllocList != nullptr) {
    // A heap that already exists keeps its limits and contents.
    return 1;
  }
  // The limits are clamped. For example, Create(0, 1, 0) gives initial 2, grow 2 and maximum 2.
  if (nInitial < 2) {
    nInitial = 2;
  }
  if (nGrowBy < 2) {
    nGrowBy = 2;
  }
  if (nMaximum < nInitial) {
    nMaximum = nInitial;
  }
  m_nGrowBy = nGrowBy;
  m_nMaxEntries = nMaximum;
  m_nAllocated = 0;
  m_nNext = 1;
  m_pAllocList = new (std::nothrow) std::vector<_HEAP_ENTRY*>();
  // Destroy undoes whatever part of the allocation succeeded.
  if (m_pAllocList == nullptr || Grow(nInitial) <= 0) {
    Destroy();
    return 0;
  }
  return 1;
}

void CTimeoutHeap::Destroy() {
  RemoveAll();
  if (m_pAllocList != nullptr) {
    for (_HEAP_ENTRY* pBlock : *m_pAllocList) {
      delete[] pBlock;
    }
    delete m_pAllocList;
    m_pAllocList = nullptr;
  }
  delete[] m_ppEntries;
  m_ppEntries = nullptr;
  m_nAllocated = 0;
  m_nNext = 1;
}

void CTimeoutHeap::RemoveAll() {
  // Only the count is reset; every entry stays allocated for reuse.
  m_nNext = 1;
}

int CTimeoutHeap::Grow(int nCount) {
  if (m_pAllocList == nullptr) {
    return 0;
  }
  // The request is capped at the maximum. With maximum 10, 8 allocated and a request of 4, only 2
  // are added; when the heap is full the result is 0, so Insert fails.
  if (nCount > m_nMaxEntries - m_nAllocated) {
    nCount = m_nMaxEntries - m_nAllocated;
  }
  if (nCount <= 0) {
    return 0;
  }
  _HEAP_ENTRY* pBlock = new (std::nothrow) _HEAP_ENTRY[nCount];
  _HEAP_ENTRY** ppNew = pBlock != nullptr
                            ? new (std::nothrow)
                                  _HEAP_ENTRY*[static_cast<size_t>(m_nAllocated) + nCount]
                            : nullptr;
  bool bListed = false;
  if (ppNew != nullptr) {
    try {
      m_pAllocList->push_back(pBlock);
      bListed = true;
    } catch (...) {
    }
  }
  // Nothing changes unless the block, the new pointer array and the list slot were all obtained.
  if (!bListed) {
    delete[] ppNew;
    delete[] pBlock;
    return 0;
  }
  if (m_nAllocated > 0) {
    // Existing pointers keep their positions, so heap order survives the copy.
    std::memcpy(ppNew, m_ppEntries, sizeof(_HEAP_ENTRY*) * m_nAllocated);
  }
  for (int i = 0; i < nCount; ++i) {
    ppNew[m_nAllocated + i] = &pBlock[i];
  }
  delete[] m_ppEntries;
  m_ppEntries = ppNew;
  m_nAllocated += nCount;
  return nCount;
}

int CTimeoutHeap::Insert(uint32_t dwDueTime, int nId, int nParam, int nData) {
  // m_nNext == m_nAllocated means position m_nNext has no entry yet. Position 0 is unused, so with
  // 2 allocated the second Insert grows first.
  if (m_ppEntries == nullptr || m_nNext == m_nAllocated) {
    if (Grow(m_nGrowBy) <= 0) {
      return 0;
    }
  }
  // This entry may be one removed earlier; all four fields are overwritten.
  _HEAP_ENTRY* pEntry = m_ppEntries[m_nNext];
  pEntry->dwDueTime = dwDueTime;
  pEntry->nId = nId;
  pEntry->nParam = nParam;
  pEntry->nData = nData;
  SiftUp(m_nNext);
  ++m_nNext;
  return 1;
}

void CTimeoutHeap::CopyOut(const _HEAP_ENTRY* pEntry, uint32_t* pDueTime, int* pId, int* pParam,
                           int* pData) {
  if (pDueTime != nullptr) {
    *pDueTime = pEntry->dwDueTime;
  }
  if (pId != nullptr) {
    *pId = pEntry->nId;
  }
  if (pParam != nullptr) {
    *pParam = pEntry->nParam;
  }
  if (pData != nullptr) {
    *pData = pEntry->nData;
  }
}

int CTimeoutHeap::Peek(uint32_t* pDueTime, int* pId, int* pParam, int* pData) const {
  if (m_nNext <= 1) {
    return 0;
  }
  CopyOut(m_ppEntries[1], pDueTime, pId, pParam, pData);
  return 1;
}

int CTimeoutHeap::Pop(uint32_t* pDueTime, int* pId, int* pParam, int* pData) {
  // The removed entry keeps its values just past the heap's end until the next
  // Insert reuses it, so copying out afterwards is safe.
  const _HEAP_ENTRY* pEntry = RemoveAt(1, nullptr);
  if (pEntry == nullptr) {
    return 0;
  }
  CopyOut(pEntry, pDueTime, pId, pParam, pData);
  return 1;
}

int CTimeoutHeap::RemoveMatching(int nId, int nParam, int nData, int nFlags) {
  if ((nFlags & (MATCH_ID | MATCH_PARAM | MATCH_DATA)) == 0) {
    // Without a selector nothing is removed, since every entry would match.
    return 0;
  }
  int nRemoved = 0;
  int i = 1;
  while (i < m_nNext) {
    const _HEAP_ENTRY* pEntry = m_ppEntries[i];
    const bool bMatch = (!(nFlags & MATCH_ID) || pEntry->nId == nId) &&
                        (!(nFlags & MATCH_PARAM) || pEntry->nParam == nParam) &&
                        (!(nFlags & MATCH_DATA) || pEntry->nData == nData);
    if (bMatch) {
      // The last entry replaces the removed one. When it sifts up it lands
      // below i, where the scan has already passed: go back to it. The
      // ancestors it displaced were scanned and kept, so nothing else is missed.
      int nLanded = i;
      RemoveAt(i, &nLanded);
      ++nRemoved;
      i = nLanded < i ? nLanded : i;
    } else {
      ++i;
    }
  }
  // 1 when at least one entry was removed.
  return nRemoved > 0 ? 1 : 0;
}

CTimeoutHeap::_HEAP_ENTRY* CTimeoutHeap::RemoveAt(int i, int* pLanded) {
  if (i < 1 || i >= m_nNext) {
    // An empty heap gives null, which Pop turns into 0.
    return nullptr;
  }
  _HEAP_ENTRY* pRemoved = m_ppEntries[i];
  // The removed pointer ends just past the heap's end, where Insert reuses it.
  Swap(i, m_nNext - 1);
  --m_nNext;
  int nLanded = i;
  if (i < m_nNext) {
    // The replacement moves either up or down, never both: up only when it is due before its
    // parent.
    if (i > 1 && DueAt(i) < DueAt(i / 2)) {
      nLanded = SiftUp(i);
    } else {
      SiftDown(i);
    }
  }
  if (pLanded != nullptr) {
    *pLanded = nLanded;
  }
  return pRemoved;
}

int CTimeoutHeap::SiftUp(int i) {
  while (i > 1) {
    const int p = i / 2;
    // Equal due times stop the climb, so ties keep no insertion order.
    if (DueAt(i) >= DueAt(p)) {
      break;
    }
    Swap(i, p);
    i = p;
  }
  return i;
}

void CTimeoutHeap::SiftDown(int i) {
  while (i < m_nNext) {
    // 64-bit child positions: 2i overflows near the maximum heap size.
    const long long l = 2LL * i;
    const long long r = l + 1;
    int m = i;
    // The smaller child is chosen. With dues i=5, l=3, r=1, the entry swaps with r.
    if (l < m_nNext && DueAt(static_cast<int>(l)) < DueAt(i)) {
      m = static_cast<int>(l);
    }
    if (r < m_nNext && DueAt(static_cast<int>(r)) < DueAt(m)) {
      m = static_cast<int>(r);
    }
    if (m == i) {
      break;
    }
    Swap(i, m);
    i = m;
  }
}

void CTimeoutHeap::Swap(int i, int j) {
  _HEAP_ENTRY* pTemp = m_ppEntries[i];
  m_ppEntries[i] = m_ppEntries[j];
  m_ppEntries[j] = pTemp;
}
