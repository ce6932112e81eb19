// One gather write of several buffers on a connected stream socket: a single
// system call where the OS has one (sendmsg on POSIX, WSASend on Windows), so
// a worker with several buffers queued pays one call instead of one per buffer.
#ifndef TVK_PLATFORM_VECTOREDSEND_H
#define TVK_PLATFORM_VECTOREDSEND_H

#include "platform/Platform.h"

struct TvkSendPiece {
  const char* pData;
  int nLength;  // positive
};

// Most pieces one call takes.
const int kTvkMaxSendPieces = 64;

// Writes the pieces in order as one byte stream, as far as the socket takes
// them. Returns the number of bytes written, or SOCKET_ERROR with the reason
// in the thread's last socket error (10035 when the socket is full). Never
// raises SIGPIPE. The pieces' total must fit in an int.
int TvkSendVectored(SOCKET s, const TvkSendPiece* pieces, int count);

#endif  // TVK_PLATFORM_VECTOREDSEND_H
