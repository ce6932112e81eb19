/*
 * Sends count datagrams of size bytes each, laid end to end in data, to one destination.
 */
#include "platform/DatagramBatch.h"

// Plain sends: one sendto per datagram.
int CDatagramBatch::Send(SOCKET s, const sockaddr* dest, int destLength, const unsigned char* data,
                         int size, int count) {
  if (data == nullptr || size <= 0 || count <= 0) {
    return 0;
  }
  int sent = 0;
  for (int i = 0; i < count; ++i) {
    const char* p = reinterpret_cast<const char*>(data) + static_cast<size_t>(size) * i;
    // A short or failed send is not counted and the loop goes on; the result is the whole sends.
    if (sendto(s, p, size, 0, dest, destLength) == size) {
      ++sent;
    }
  }
  return sent;
}
