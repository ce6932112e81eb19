/*
 * Keeps the last connection error under a critical section, so the worker's Set and the host
 * thread's Get never meet a half-written record. Get returns a copy.
 */
#include "rtmp/RtmpConnectError.h"

#include <cstdio>
#include <cstring>

#include "common/TavikAutoLock.h"

CRtmpConnectError::CRtmpConnectError() {
  std::memset(&m_value, 0, sizeof m_value);
  InitializeCriticalSection(&m_cs);
}

CRtmpConnectError::~CRtmpConnectError() {
  DeleteCriticalSection(&m_cs);
}

void CRtmpConnectError::Set(int code, int systemError, const char* text) {
  CTavikAutoLock lock(&m_cs);
  m_value.code = code;
  m_value.systemError = systemError;
  // A null text is stored as empty, and "%s" stops the text from being read as a format.
  std::snprintf(m_value.text, sizeof m_value.text, "%s", text != nullptr ? text : "");
}

CRtmpConnectError::Snapshot CRtmpConnectError::Get() const {
  CTavikAutoLock lock(&m_cs);
  return m_value;
}
