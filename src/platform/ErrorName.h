// The system's own names for the library's error codes, so that a reason a
// user reads is the one the system's documentation uses: the library counts
// in Winsock numbers everywhere, and each OS file names them its own way
// (ECONNREFUSED and EAI_NONAME on POSIX, WSAECONNREFUSED and
// WSAHOST_NOT_FOUND on Windows).
#ifndef TVK_PLATFORM_ERRORNAME_H
#define TVK_PLATFORM_ERRORNAME_H

#include <cstddef>

// The name of a socket or host lookup error code; null for one it does not know.
const char* TvkErrorName(int code);

// The name, or "error N" for a code without one; always zero-terminated.
void TvkDescribeError(int code, char* text, std::size_t size);

// One row of the shared table: a code with its name on each system.
struct TvkErrorNames {
  int code;
  const char* windows;
  const char* posix;
};

// The table itself, and its length (ErrorName.cpp).
extern const TvkErrorNames kTvkErrorNames[];
extern const std::size_t kTvkErrorNameCount;

#endif  // TVK_PLATFORM_ERRORNAME_H
