#include "platform/DatagramBatch.h"

#include <errno.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <stdint.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/uio.h>

#ifndef UDP_SEGMENT
#define UDP_SEGMENT 103
#endif
#ifndef SOL_UDP
#define SOL_UDP 17
#endif

namespace {

const int kMaxMessages = 64;       // messages handed to one sendmmsg
const int kMaxSegments = 64;       // datagrams per offloaded message; every kernel with
                                   // UDP_SEGMENT takes at least 64
const int kMaxUdpPayload = 65507;  // an offloaded message is still one IPv4 datagram

union SegmentControl {
  char buf[CMSG_SPACE(sizeof(uint16_t))];
  cmsghdr align;
};

// Errors that say the kernel or the route cannot segment for us; a plain send
// of the same datagrams may still work.
bool IsOffloadRefusal(int err) {
  return err == EIO || err == EINVAL || err == ENOPROTOOPT || err == EOPNOTSUPP;
}

}  // namespace

int CDatagramBatch::Send(SOCKET s, const sockaddr* dest, int destLength, const unsigned char* data,
                         int size, int count) {
  if (data == nullptr || size <= 0 || count <= 0) {
    return 0;
  }
  mmsghdr msgs[kMaxMessages];
  iovec iov[kMaxMessages];
  SegmentControl control[kMaxMessages];
  int segments[kMaxMessages];

  int perMessage = kMaxUdpPayload / size;
  if (perMessage > kMaxSegments) {
    perMessage = kMaxSegments;
  }
  int sent = 0;
  int next = 0;
  int singlesUntil = 0;  // datagrams before this index go one per message (retry after a failure)
  while (next < count) {
    bool bOffload = m_nOffload != kUnavailable && perMessage > 1 && next >= singlesUntil;
    int m = 0;
    for (int pos = next; m < kMaxMessages && pos < count; ++m) {
      int n = 1;
      if (bOffload) {
        n = count - pos < perMessage ? count - pos : perMessage;
      } else if (pos >= singlesUntil && m_nOffload != kUnavailable && perMessage > 1) {
        break;  // the retried stretch is done; offload resumes with the next call
      }
      memset(&msgs[m], 0, sizeof(msgs[m]));
      iov[m].iov_base = const_cast<unsigned char*>(data) + static_cast<size_t>(size) * pos;
      iov[m].iov_len = static_cast<size_t>(size) * n;
      msgs[m].msg_hdr.msg_name = const_cast<sockaddr*>(dest);
      msgs[m].msg_hdr.msg_namelen = static_cast<socklen_t>(destLength);
      msgs[m].msg_hdr.msg_iov = &iov[m];
      msgs[m].msg_hdr.msg_iovlen = 1;
      if (n > 1) {
        memset(&control[m], 0, sizeof(control[m]));
        msgs[m].msg_hdr.msg_control = control[m].buf;
        msgs[m].msg_hdr.msg_controllen = sizeof(control[m].buf);
        cmsghdr* cm = CMSG_FIRSTHDR(&msgs[m].msg_hdr);
        cm->cmsg_level = SOL_UDP;
        cm->cmsg_type = UDP_SEGMENT;
        cm->cmsg_len = CMSG_LEN(sizeof(uint16_t));
        uint16_t segmentSize = static_cast<uint16_t>(size);
        memcpy(CMSG_DATA(cm), &segmentSize, sizeof(segmentSize));
      }
      segments[m] = n;
      pos += n;
    }

    int r = sendmmsg(static_cast<int>(s), msgs, static_cast<unsigned>(m), 0);
    if (r > 0) {
      for (int j = 0; j < r; ++j) {
        sent += segments[j];
        next += segments[j];
        if (segments[j] > 1) {
          m_nOffload = kWorks;
        }
      }
      continue;
    }
    // The first message failed; the others were not tried.
    int err = errno;
    if (r < 0 && err == EINTR) {
      continue;
    }
    if (segments[0] > 1) {
      if (r < 0 && IsOffloadRefusal(err)) {
        m_nOffload = kUnavailable;
      }
      // Retry the stretch datagram by datagram so each one stands or falls
      // on its own, as separate sends would.
      singlesUntil = next + segments[0];
      continue;
    }
    ++next;  // this datagram is refused; go on with the rest
  }
  return sent;
}
