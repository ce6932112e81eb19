// The socket error convention of the library: a failure is never reported as 0.
#include "platform/Platform.h"

int TvkLastSocketError() {
  const int error = WSAGetLastError();
  return error != 0 ? error : 10000;
}
