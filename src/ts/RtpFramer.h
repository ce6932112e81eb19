// MPEG-TS over RTP as the static payload type 33: a 12-byte RTP header in
// front of each datagram's packets. The framer lays a frame's datagrams out
// back to back, headers included, so a destination sends them as one batch of
// equal-sized datagrams; only the sequence numbers differ per destination and
// are written just before each destination's send.
#ifndef TVK_TS_RTPFRAMER_H
#define TVK_TS_RTPFRAMER_H

#include <cstddef>
#include <cstdint>
#include <vector>

class CRtpFramer {
 public:
  static constexpr int kHeaderSize = 12;
  static constexpr int kPayloadTypeMp2t = 33;

  explicit CRtpFramer(uint32_t ssrc = 0) : m_nSsrc(ssrc) {}

  // Wraps `packetCount` 188-byte packets (a multiple of packetsPerDatagram)
  // into datagrams of kHeaderSize + 188 * packetsPerDatagram bytes, stamped
  // with the 90 kHz timestamp; sequence numbers are left 0. The buffer is
  // reused from frame to frame. Returns the number of datagrams.
  int Frame(const unsigned char* packets, size_t packetCount, int packetsPerDatagram,
            uint32_t timestamp);

  const unsigned char* Data() const { return m_buffer.data(); }
  unsigned char* Data() { return m_buffer.data(); }
  int DatagramSize() const { return m_nDatagramSize; }
  uint32_t Ssrc() const { return m_nSsrc; }

  // Numbers `count` datagrams of `size` bytes at `datagrams` from `first` on
  // (wrapping at 2^16); returns the number after the last.
  static uint16_t Number(unsigned char* datagrams, int size, int count, uint16_t first);

 private:
  uint32_t m_nSsrc;
  int m_nDatagramSize = 0;
  std::vector<unsigned char> m_buffer;
};

#endif  // TVK_TS_RTPFRAMER_H
