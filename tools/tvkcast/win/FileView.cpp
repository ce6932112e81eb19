/*
 * Windows version of the whole-file view. A non-empty file is mapped read-only, and if mapping
 * fails it is read whole into a new[] buffer; m_mapped tells Close whether to unmap or delete[].
 * Error text comes from SystemText, which gives the system message with trailing newlines and
 * periods cut off, or "error N" when there is no message.
 */
#include "FileView.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>
#include <new>
#include <utility>

namespace tvkcast {

namespace {

std::string SystemText(DWORD code) {
  char text[256] = {};
  const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, text, sizeof(text), nullptr);
  std::string s(text, n);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == '.')) s.pop_back();
  return s.empty() ? "error " + std::to_string(code) : s;
}

}  // namespace

bool CFileView::Open(const std::string& path, std::string& error) {
  Close();
  // FILE_SHARE_WRITE lets a file that another process still has open for writing be opened here
  // too.
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    // A directory opens only with backup semantics: say so as a read failure.
    error = (code == ERROR_ACCESS_DENIED &&
             (GetFileAttributesA(path.c_str()) & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
             GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES)
                ? "cannot read '" + path + "': Is a directory"
                : "cannot open '" + path + "': " + SystemText(code);
    return false;
  }
  LARGE_INTEGER size;
  bool ok = GetFileSizeEx(file, &size) != 0;
  DWORD code = ok ? 0 : GetLastError();
  // A zero-byte file cannot be mapped, so it skips this block: ok stays true with m_data null and
  // m_size 0.
  if (ok && size.QuadPart > 0) {
    HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (mapping != nullptr) {
      const void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
      CloseHandle(mapping);  // the view keeps the mapping alive
      if (view != nullptr) {
        m_data = static_cast<const uint8_t*>(view);
        m_size = static_cast<size_t>(size.QuadPart);
        m_mapped = true;
      }
    }
    // Reached both when the mapping cannot be created and when the view cannot be mapped.
    if (!m_mapped) {
      // Read it whole instead.
      uint8_t* buffer = new (std::nothrow) uint8_t[static_cast<size_t>(size.QuadPart)];
      size_t used = 0;
      while (buffer != nullptr && used < static_cast<size_t>(size.QuadPart)) {
        const size_t left = static_cast<size_t>(size.QuadPart) - used;
        DWORD got = 0;
        // ReadFile takes a DWORD count, so each call asks for at most 1 GiB; a 2.5 GiB file takes
        // reads of 1, 1 and 0.5 GiB. A read of 0 bytes ends the loop early.
        if (!ReadFile(file, buffer + used,
                      left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left), &got, nullptr) ||
            got == 0) {
          break;
        }
        used += got;
      }
      // Fails if the allocation failed or the file gave fewer bytes than its size when opened.
      ok = buffer != nullptr && used == static_cast<size_t>(size.QuadPart);
      code = ok ? 0 : GetLastError();
      if (ok) {
        m_data = buffer;
        m_size = used;
      } else {
        delete[] buffer;
      }
    }
  }
  CloseHandle(file);
  if (!ok) error = "cannot read '" + path + "': " + SystemText(code);
  return ok;
}

void CFileView::Close() {
  if (m_mapped) {
    UnmapViewOfFile(m_data);
  } else {
    delete[] m_data;
  }
  m_data = nullptr;
  m_size = 0;
  m_mapped = false;
}

}  // namespace tvkcast
