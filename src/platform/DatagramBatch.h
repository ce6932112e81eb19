// Sending runs of equal-sized datagrams to one destination with as few system
// calls as the OS allows: on Linux sendmmsg, with UDP segmentation offload
// where the kernel and route accept it; elsewhere one sendto per datagram.
// Every datagram keeps its bytes and its order; only the calls change.
#ifndef TVK_PLATFORM_DATAGRAMBATCH_H
#define TVK_PLATFORM_DATAGRAMBATCH_H

#include "platform/Platform.h"

class CDatagramBatch {
 public:
  CDatagramBatch() = default;

  // Sends `count` datagrams of `size` bytes each, laid out back to back at
  // `data`, to `dest`, in order. A datagram the system refuses is skipped and
  // the following ones are still sent, as separate sends would do. Returns
  // the number of datagrams the system accepted.
  int Send(SOCKET s, const sockaddr* dest, int destLength, const unsigned char* data, int size,
           int count);

  // Forgets what was learned about the socket (call when it is replaced).
  void Reset() { m_nOffload = kUntried; }

  // Turns segmentation offload off for this batch (benchmarks compare both).
  void DisableOffload() { m_nOffload = kUnavailable; }
  bool UsesOffload() const { return m_nOffload == kWorks; }

 private:
  enum { kUntried = 0, kWorks = 1, kUnavailable = -1 };
  int m_nOffload = kUntried;  // whether the socket's route takes segmented sends
};

#endif  // TVK_PLATFORM_DATAGRAMBATCH_H
