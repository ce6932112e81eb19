/*
 * Windows version of the streaming input. Open keeps the HANDLE in the intptr_t m_handle, with -1
 * (INVALID_HANDLE_VALUE's value) meaning closed, and marks only disk files as seekable. Read and
 * Rewind report failures through SetError with the system message, built by SystemText as in the
 * file view.
 */
#include "InputFile.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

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

HANDLE AsHandle(intptr_t handle) {
  return reinterpret_cast<HANDLE>(handle);
}

}  // namespace

bool CInputFile::Open(const std::string& path, std::string& error) {
  Close();
  m_path = path;
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    // The attributes tell a directory apart from a real open failure. INVALID_FILE_ATTRIBUTES has
    // every bit set, so it is ruled out before the directory bit is tested.
    const DWORD attributes = GetFileAttributesA(path.c_str());
    // A directory opens only with backup semantics: say so as a read failure.
    error = (code == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
             (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
                ? "cannot read '" + path + "': Is a directory"
                : "cannot open '" + path + "': " + SystemText(code);
    return false;
  }
  m_handle = reinterpret_cast<intptr_t>(file);
  // Pipes and character devices report other file types and are marked unseekable.
  m_seekable = GetFileType(file) == FILE_TYPE_DISK;
  return true;
}

void CInputFile::Close() {
  if (m_handle != -1) CloseHandle(AsHandle(m_handle));
  m_handle = -1;
}

long CInputFile::Read(uint8_t* buffer, size_t size) {
  DWORD got = 0;
  // ReadFile takes a DWORD count, so a larger request is cut to 1 GiB and the caller sees a short
  // read: a 3 GiB request returns at most 1 GiB. The cap also keeps the count within a 32-bit
  // long.
  const DWORD ask = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
  if (ReadFile(AsHandle(m_handle), buffer, ask, &got, nullptr)) return static_cast<long>(got);
  if (GetLastError() == ERROR_BROKEN_PIPE) return 0;  // the writer of a pipe is done
  SetError(SystemText(GetLastError()));
  return -1;
}

bool CInputFile::Rewind() {
  LARGE_INTEGER zero;
  zero.QuadPart = 0;
  // Only the file pointer moves back to offset 0; the new position is not asked for.
  if (SetFilePointerEx(AsHandle(m_handle), zero, nullptr, FILE_BEGIN)) return true;
  SetError("cannot go back to its start: " + SystemText(GetLastError()));
  return false;
}

}  // namespace tvkcast
