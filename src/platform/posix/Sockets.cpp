// Winsock's socket calls and error numbers over BSD sockets.
#include "platform/Platform.h"
#include "platform/posix/Waitable.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

// This file implements the Winsock-flavoured calls over the system's own.
#undef send
#undef getsockopt

namespace {

// One errno value and the Winsock number it is reported as.
struct ErrnoMapping {
  int posixError;
  int winsockError;
};

// errno values whose Winsock number is not simply WSABASEERR + errno (BSD
// numbering, which Linux shares only below 35).
const ErrnoMapping kErrnoMappings[] = {
    {EWOULDBLOCK, WSAEWOULDBLOCK},
    {EAGAIN, WSAEWOULDBLOCK},
    // A non-blocking connect under way reads as "would block" on Winsock.
    {EINPROGRESS, WSAEWOULDBLOCK},
    {EALREADY, WSAEALREADY},
    {ENOTSOCK, WSAENOTSOCK},
    {EBADF, WSAENOTSOCK},
    {EDESTADDRREQ, WSAEDESTADDRREQ},
    {EMSGSIZE, WSAEMSGSIZE},
    {EPROTOTYPE, WSAEPROTOTYPE},
    {ENOPROTOOPT, WSAENOPROTOOPT},
    {EPROTONOSUPPORT, WSAEPROTONOSUPPORT},
    {ESOCKTNOSUPPORT, WSAESOCKTNOSUPPORT},
    {EOPNOTSUPP, WSAEOPNOTSUPP},
    {EPFNOSUPPORT, WSAEPFNOSUPPORT},
    {EAFNOSUPPORT, WSAEAFNOSUPPORT},
    {EADDRINUSE, WSAEADDRINUSE},
    {EADDRNOTAVAIL, WSAEADDRNOTAVAIL},
    {ENETDOWN, WSAENETDOWN},
    {ENETUNREACH, WSAENETUNREACH},
    {ENETRESET, WSAENETRESET},
    {ECONNABORTED, WSAECONNABORTED},
    {ECONNRESET, WSAECONNRESET},
    // Writing after the peer has gone is a reset connection on Winsock.
    {EPIPE, WSAECONNRESET},
    {ENOBUFS, WSAENOBUFS},
    {ENOMEM, WSAENOBUFS},
    {EISCONN, WSAEISCONN},
    {ENOTCONN, WSAENOTCONN},
    {ESHUTDOWN, WSAESHUTDOWN},
    {ETOOMANYREFS, WSAETOOMANYREFS},
    {ETIMEDOUT, WSAETIMEDOUT},
    {ECONNREFUSED, WSAECONNREFUSED},
    {ELOOP, WSAELOOP},
    {ENAMETOOLONG, WSAENAMETOOLONG},
    {EHOSTDOWN, WSAEHOSTDOWN},
    {EHOSTUNREACH, WSAEHOSTUNREACH},
    {ENOTEMPTY, WSAENOTEMPTY},
    {EUSERS, WSAEUSERS},
    {EDQUOT, WSAEDQUOT},
    {ESTALE, WSAESTALE},
    {EREMOTE, WSAEREMOTE},
    {EINTR, WSAEINTR},
    {EACCES, WSAEACCES},
    {EPERM, WSAEACCES},
    {EFAULT, WSAEFAULT},
    {EINVAL, WSAEINVAL},
    {EMFILE, WSAEMFILE},
    {ENFILE, WSAEMFILE},
};

}  // namespace

int TvkWinsockErrorFromErrno(int posixError) {
  // A cleared errno reads as no error.
  if (posixError == 0) {
    return 0;
  }
  // Values at or above WSABASEERR were stored by WSASetLastError and pass through, so they read
  // back unchanged.
  if (posixError >= WSABASEERR) {
    return posixError;  // already a Winsock number (WSASetLastError)
  }
  // Linear search, first match wins; where EWOULDBLOCK equals EAGAIN the second entry is never
  // reached, but both give WSAEWOULDBLOCK.
  for (const ErrnoMapping& mapping : kErrnoMappings) {
    if (mapping.posixError == posixError) {
      return mapping.winsockError;
    }
  }
  // Any errno missing from the table, such as ENOENT, is reported as WSASYSCALLFAILURE.
  return WSASYSCALLFAILURE;
}

// Reads errno at call time, so it must come right after the failing call, before anything else can
// overwrite errno.
int WSAGetLastError() {
  return TvkWinsockErrorFromErrno(errno);
}

// Winsock numbers are all above every errno value, so errno can carry them.
void WSASetLastError(int error) {
  errno = error;
}

// Any requested version is accepted and echoed in wVersion; the high version is MAKEWORD(2, 2),
// i.e. 0x0202. A null pointer returns WSAEFAULT directly rather than through errno.
int WSAStartup(WORD versionRequested, WSADATA* wsaData) {
  if (wsaData == nullptr) {
    return WSAEFAULT;
  }
  // Zeroing leaves iMaxSockets, iMaxUdpDg and lpVendorInfo at zero or null.
  std::memset(wsaData, 0, sizeof(*wsaData));
  wsaData->wVersion = versionRequested;
  wsaData->wHighVersion = MAKEWORD(2, 2);
  std::strcpy(wsaData->szDescription, "POSIX sockets");
  std::strcpy(wsaData->szSystemStatus, "Running");
  return 0;
}

int WSACleanup() {
  return 0;
}

int TvkSend(SOCKET s, const char* buffer, int length, int flags) {
  // A negative length is rejected before the cast to size_t would turn it into a huge size;
  // WSAGetLastError then gives WSAEINVAL.
  if (length < 0) {
    errno = EINVAL;
    return SOCKET_ERROR;
  }
  // MSG_NOSIGNAL: a vanished peer is an error result, as on Winsock, never a
  // SIGPIPE that would end the host process.
  const ssize_t sent =
      ::send(static_cast<int>(s), buffer, static_cast<size_t>(length), flags | MSG_NOSIGNAL);
  // The count fits in int because it cannot exceed length; on failure errno is left as send set
  // it.
  return sent < 0 ? SOCKET_ERROR : static_cast<int>(sent);
}

// Handles FIONBIO and FIONREAD; any other command fails with EINVAL.
int ioctlsocket(SOCKET s, long command, u_long* argument) {
  if (argument == nullptr) {
    errno = EFAULT;
    return SOCKET_ERROR;
  }
  const int fd = static_cast<int>(s);
  if (command == static_cast<long>(FIONBIO)) {
    if (*argument == 0 && tvkposix::IsEventSelected(fd)) {
      errno = EINVAL;  // Winsock: a socket with events selected stays non-blocking
      return SOCKET_ERROR;
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0) {
      return SOCKET_ERROR;
    }
    // Only the O_NONBLOCK bit changes; if it already has the wanted value the second fcntl is
    // skipped.
    const int wanted = *argument != 0 ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return (wanted == flags || fcntl(fd, F_SETFL, wanted) == 0) ? 0 : SOCKET_ERROR;
  }
  if (command == static_cast<long>(FIONREAD)) {
    // FIONREAD reports the bytes ready to read, widened into the u_long argument.
    int available = 0;
    if (ioctl(fd, FIONREAD, &available) != 0) {
      return SOCKET_ERROR;
    }
    *argument = static_cast<u_long>(available);
    return 0;
  }
  errno = EINVAL;
  return SOCKET_ERROR;
}

int TvkGetSockOpt(SOCKET s, int level, int name, char* value, socklen_t* valueLength) {
  if (::getsockopt(static_cast<int>(s), level, name, value, valueLength) != 0) {
    return SOCKET_ERROR;
  }
  // Winsock reports a socket's pending error as a Winsock number.
  if (level == SOL_SOCKET && name == SO_ERROR && value != nullptr &&
      *valueLength >= static_cast<socklen_t>(sizeof(int))) {
    int error;
    std::memcpy(&error, value, sizeof(error));
    error = TvkWinsockErrorFromErrno(error);
    std::memcpy(value, &error, sizeof(error));
  }
  return 0;
}

int TvkGetSockOpt(SOCKET s, int level, int name, char* value, int* valueLength) {
  // A null or negative length is rejected before it is cast to the unsigned socklen_t.
  if (valueLength == nullptr || *valueLength < 0) {
    errno = EFAULT;
    return SOCKET_ERROR;
  }
  socklen_t length = static_cast<socklen_t>(*valueLength);
  const int result = TvkGetSockOpt(s, level, name, value, &length);
  *valueLength = static_cast<int>(length);
  return result;
}

int getsockname(SOCKET s, sockaddr* address, int* addressLength) {
  if (addressLength == nullptr || *addressLength < 0) {
    errno = EFAULT;
    return SOCKET_ERROR;
  }
  socklen_t length = static_cast<socklen_t>(*addressLength);
  const int result = ::getsockname(static_cast<int>(s), address, &length);
  *addressLength = static_cast<int>(length);
  return result == 0 ? 0 : SOCKET_ERROR;
}

SOCKET accept(SOCKET s, sockaddr* address, int* addressLength) {
  // A null addressLength passes null through to the system call; otherwise the length is written
  // back only on success.
  socklen_t length = addressLength != nullptr ? static_cast<socklen_t>(*addressLength) : 0;
  const int fd =
      ::accept(static_cast<int>(s), address, addressLength != nullptr ? &length : nullptr);
  if (fd < 0) {
    return INVALID_SOCKET;
  }
  if (addressLength != nullptr) {
    *addressLength = static_cast<int>(length);
  }
  return static_cast<SOCKET>(fd);
}

int recvfrom(SOCKET s, char* buffer, int length, int flags, sockaddr* from, int* fromLength) {
  if (length < 0) {
    errno = EINVAL;
    return SOCKET_ERROR;
  }
  // Same pattern as accept: the sender's address length is copied back only when something was
  // received.
  socklen_t addressLength = fromLength != nullptr ? static_cast<socklen_t>(*fromLength) : 0;
  const ssize_t received =
      ::recvfrom(static_cast<int>(s), buffer, static_cast<size_t>(length), flags, from,
                 fromLength != nullptr ? &addressLength : nullptr);
  if (received < 0) {
    return SOCKET_ERROR;
  }
  if (fromLength != nullptr) {
    *fromLength = static_cast<int>(addressLength);
  }
  return static_cast<int>(received);
}
