/*
 * Copies up to kTvkMaxSendPieces caller pieces into a stack WSABUF array and sends them with one
 * gather WSASend call, returning the byte count or SOCKET_ERROR.
 */
#include "platform/VectoredSend.h"

int TvkSendVectored(SOCKET s, const TvkSendPiece* pieces, int count) {
  if (count <= 0 || count > kTvkMaxSendPieces) {
    WSASetLastError(WSAEINVAL);
    return SOCKET_ERROR;
  }
  WSABUF buffers[kTvkMaxSendPieces];
  for (int i = 0; i < count; ++i) {
    buffers[i].buf = const_cast<char*>(pieces[i].pData);
    buffers[i].len = static_cast<ULONG>(pieces[i].nLength);
  }
  DWORD sent = 0;
  if (WSASend(s, buffers, static_cast<DWORD>(count), &sent, 0, nullptr, nullptr) != 0) {
    return SOCKET_ERROR;
  }
  return static_cast<int>(sent);
}
