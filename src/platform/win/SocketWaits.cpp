// Waits on sockets need nothing of their own on Windows: WSAEventSelect ties
// a socket to an event the worker already owns.
#include "platform/Platform.h"

bool TvkPrepareSocketWaits() {
  return true;
}
