/*
 * Wraps transport stream packets in RTP datagrams in two steps. Frame fills a reused buffer with
 * datagrams whose headers are complete except the sequence number. Number then writes consecutive
 * sequence numbers into bytes 2 and 3 of such a run, so the same framed data can be numbered again
 * before each send.
 */
#include "ts/RtpFramer.h"

#include <cstring>

namespace {

const size_t kPacketSize = 188;
const unsigned char kVersion2 = 0x80;  // version 2, no padding, extension or CSRC

void PutU32(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}

}  // namespace

int CRtpFramer::Frame(const unsigned char* packets, size_t packetCount, int packetsPerDatagram,
                      uint32_t timestamp) {
  const size_t perDatagram = static_cast<size_t>(packetsPerDatagram);
  const size_t count = packetCount / perDatagram;
  const size_t payload = kPacketSize * perDatagram;
  // With 7 packets per datagram this is 12 + 1316 = 1328 bytes; the integer division above drops
  // any packets beyond the last whole datagram.
  m_nDatagramSize = static_cast<int>(kHeaderSize + payload);
  m_buffer.resize(count * static_cast<size_t>(m_nDatagramSize));
  unsigned char* p = m_buffer.data();
  for (size_t i = 0; i < count; ++i, p += m_nDatagramSize) {
    p[0] = kVersion2;
    p[1] = kPayloadTypeMp2t;  // marker bit 0: MPEG-TS over RTP never sets it
    p[2] = 0;
    p[3] = 0;
    PutU32(p + 4, timestamp);
    PutU32(p + 8, m_nSsrc);
    std::memcpy(p + kHeaderSize, packets + payload * i, payload);
  }
  return static_cast<int>(count);
}

uint16_t CRtpFramer::Number(unsigned char* datagrams, int size, int count, uint16_t first) {
  uint16_t seq = first;
  // The uint16_t counter wraps: from 65535 with count 2 it writes 65535, then 0, and returns 1.
  for (int i = 0; i < count; ++i, ++seq) {
    unsigned char* p = datagrams + static_cast<size_t>(size) * i;
    p[2] = static_cast<unsigned char>(seq >> 8);
    p[3] = static_cast<unsigned char>(seq);
  }
  return seq;
}
