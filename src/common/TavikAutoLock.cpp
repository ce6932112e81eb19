/*
 * Enters the caller's critical section on construction and leaves it on destruction.
 */
#include "common/TavikAutoLock.h"

CTavikAutoLock::CTavikAutoLock(CRITICAL_SECTION* lock) : m_pLock(lock) {
  EnterCriticalSection(m_pLock);
}

CTavikAutoLock::~CTavikAutoLock() {
  LeaveCriticalSection(m_pLock);
}
