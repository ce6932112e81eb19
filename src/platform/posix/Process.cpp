// Process-wide Windows services that have nothing to do on POSIX, and the
// debugger output channel.
#include "platform/Platform.h"

#include <cstdio>
#include <cstring>

HRESULT CoInitializeEx(void*, DWORD) {
  return S_OK;
}

void CoUninitialize() {}

void OutputDebugStringA(const char* text) {
  if (text == nullptr) {
    return;
  }
  // Standard error, in one write so that lines of different threads do not
  // interleave; the host's standard output stays untouched.
  ssize_t ignored = write(STDERR_FILENO, text, std::strlen(text));
  (void)ignored;
}
