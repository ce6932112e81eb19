// Priority queue of timeouts behind the socket's timer service: a binary
// min-heap of pointers to pre-allocated entries, ordered by due tick. Storage
// grows in blocks and is kept until Destroy, so steady-state use allocates
// nothing. No lock: the owner serialises every call.
#ifndef TVK_NET_TIMEOUTHEAP_H
#define TVK_NET_TIMEOUTHEAP_H

#include <cstdint>
#include <vector>

class CTimeoutHeap {
 public:
  struct _HEAP_ENTRY {
    uint32_t dwDueTime;  // millisecond tick; compared without allowance for wrap-around
    int32_t nId;
    int32_t nParam;
    int32_t nData;
  };

  // Field selectors for RemoveMatching.
  enum { MATCH_ID = 1, MATCH_PARAM = 2, MATCH_DATA = 4 };

  CTimeoutHeap(int* pResult, int nInitial, int nMaximum, int nGrowBy);
  virtual ~CTimeoutHeap();

  CTimeoutHeap(const CTimeoutHeap&) = delete;
  CTimeoutHeap& operator=(const CTimeoutHeap&) = delete;

  int Create(int nInitial, int nMaximum, int nGrowBy);
  void Destroy();
  void RemoveAll();
  int Insert(uint32_t dwDueTime, int nId, int nParam, int nData);
  int Peek(uint32_t* pDueTime, int* pId, int* pParam, int* pData) const;
  int Pop(uint32_t* pDueTime, int* pId, int* pParam, int* pData);
  int RemoveMatching(int nId, int nParam, int nData, int nFlags);
  int RemoveById(int nId) { return RemoveMatching(nId, 0, 0, MATCH_ID); }
  int RemoveByIdAndParam(int nId, int nParam) {
    return RemoveMatching(nId, nParam, 0, MATCH_ID | MATCH_PARAM);
  }

  int GetCount() const { return m_nNext - 1; }
  int GetAllocated() const { return m_nAllocated; }

 private:
  int Grow(int nCount);
  // Removes the entry at position i; *pLanded (if given) receives the position
  // where the entry that took its place ended up.
  _HEAP_ENTRY* RemoveAt(int i, int* pLanded);
  int SiftUp(int i);  // returns the final position
  void SiftDown(int i);
  void Swap(int i, int j);
  uint32_t DueAt(int i) const { return m_ppEntries[i]->dwDueTime; }
  static void CopyOut(const _HEAP_ENTRY* pEntry, uint32_t* pDueTime, int* pId, int* pParam,
                      int* pData);

  int m_nGrowBy;
  int m_nMaxEntries;
  int m_nNext;  // one past the last heap position; position 0 is unused
  int m_nAllocated;
  _HEAP_ENTRY** m_ppEntries;                // index array of m_nAllocated pointers
  std::vector<_HEAP_ENTRY*>* m_pAllocList;  // every block, kept only to free it
};

#endif  // TVK_NET_TIMEOUTHEAP_H
