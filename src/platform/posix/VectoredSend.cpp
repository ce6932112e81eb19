/*
 * Gathers up to kTvkMaxSendPieces buffers into one sendmsg call, so the pieces go out in order in
 * a single system call; returns the bytes sent, or SOCKET_ERROR with errno set.
 */
#include "platform/VectoredSend.h"

#include <sys/uio.h>

#include <cerrno>

int TvkSendVectored(SOCKET s, const TvkSendPiece* pieces, int count) {
  if (count <= 0 || count > kTvkMaxSendPieces) {
    errno = EINVAL;
    return SOCKET_ERROR;
  }
  iovec vectors[kTvkMaxSendPieces];
  for (int i = 0; i < count; ++i) {
    vectors[i].iov_base = const_cast<char*>(pieces[i].pData);
    vectors[i].iov_len = static_cast<size_t>(pieces[i].nLength);
  }
  msghdr message = {};
  message.msg_iov = vectors;
  message.msg_iovlen = static_cast<size_t>(count);
  // MSG_NOSIGNAL: a vanished peer is an error result, never a SIGPIPE.
  const ssize_t sent = ::sendmsg(static_cast<int>(s), &message, MSG_NOSIGNAL);
  // The count may be less than the pieces' total when the socket takes only part of them.
  return sent < 0 ? SOCKET_ERROR : static_cast<int>(sent);
}
