/*
 * Wraps a caller's wide or narrow string and converts it to the other form on demand, in the given
 * code page. The destructor frees the converted copy, but never the caller's own text.
 */
#include "common/AutoConvertString.h"

#include <new>

#include "platform/Platform.h"

CAutoConvertString::CAutoConvertString(wchar_t* wideText, unsigned codePage)
    : m_pWide(wideText), m_pNarrow(nullptr), m_pOwnedCopy(nullptr), m_codePage(codePage) {}

CAutoConvertString::CAutoConvertString(char* narrowText, unsigned codePage)
    : m_pWide(nullptr), m_pNarrow(narrowText), m_pOwnedCopy(nullptr), m_codePage(codePage) {}

CAutoConvertString::~CAutoConvertString() {
  // Only one direction is ever converted, so the copy is of one type.
  if (m_pNarrow == m_pOwnedCopy) {
    delete[] static_cast<char*>(m_pOwnedCopy);
  } else {
    delete[] static_cast<wchar_t*>(m_pOwnedCopy);
  }
}

char* CAutoConvertString::ToNarrow() {
  // An existing narrow text is returned unchanged, including a copy made by an earlier call; with
  // no wide text there is nothing to convert.
  if (m_pNarrow != nullptr || m_pWide == nullptr) {
    return m_pNarrow;
  }
  // A length of -1 makes the size include the terminating zero. The first call measures and the
  // second converts.
  const int nSize = WideCharToMultiByte(m_codePage, 0, m_pWide, -1, nullptr, 0, nullptr, nullptr);
  if (nSize <= 0) {
    return nullptr;
  }
  // A failed allocation returns null instead of throwing.
  char* pCopy = new (std::nothrow) char[nSize];
  if (pCopy == nullptr) {
    return nullptr;
  }
  if (WideCharToMultiByte(m_codePage, 0, m_pWide, -1, pCopy, nSize, nullptr, nullptr) <= 0) {
    delete[] pCopy;
    return nullptr;
  }
  m_pNarrow = pCopy;
  m_pOwnedCopy = pCopy;
  return m_pNarrow;
}

wchar_t* CAutoConvertString::ToWide() {
  if (m_pWide != nullptr || m_pNarrow == nullptr) {
    return m_pWide;
  }
  const int nSize = MultiByteToWideChar(m_codePage, 0, m_pNarrow, -1, nullptr, 0);
  if (nSize <= 0) {
    return nullptr;
  }
  wchar_t* pCopy = new (std::nothrow) wchar_t[nSize];
  if (pCopy == nullptr) {
    return nullptr;
  }
  if (MultiByteToWideChar(m_codePage, 0, m_pNarrow, -1, pCopy, nSize) <= 0) {
    delete[] pCopy;
    return nullptr;
  }
  m_pWide = pCopy;
  m_pOwnedCopy = pCopy;
  return m_pWide;
}
