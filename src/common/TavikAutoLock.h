// Scoped lock over a Win32 critical section: entered on construction, left on
// destruction, also when the block is left by an exception.
#ifndef TVK_COMMON_TAVIKAUTOLOCK_H
#define TVK_COMMON_TAVIKAUTOLOCK_H

#include "platform/Platform.h"

class CTavikAutoLock {
 public:
  explicit CTavikAutoLock(CRITICAL_SECTION* lock);
  virtual ~CTavikAutoLock();

  CTavikAutoLock(const CTavikAutoLock&) = delete;
  CTavikAutoLock& operator=(const CTavikAutoLock&) = delete;

 private:
  CRITICAL_SECTION* m_pLock;  // owned by someone else
};

#endif  // TVK_COMMON_TAVIKAUTOLOCK_H
