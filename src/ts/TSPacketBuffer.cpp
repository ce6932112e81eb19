#include "ts/TSPacketBuffer.h"

#include <cstdlib>
#include <cstring>

CTSPacketBuffer::~CTSPacketBuffer() {
  std::free(m_pData);
}

bool CTSPacketBuffer::Reserve(size_t packets) {
  if (packets > m_nLimit || m_nCount > m_nLimit - packets) {
    return false;
  }
  size_t needed = m_nCount + packets;
  if (needed <= m_nCapacity) {
    return true;
  }
  // Grow geometrically so a stream of slowly growing frames settles quickly,
  // but fall back to the exact size when the doubled one is not available.
  size_t wanted = m_nCapacity * 2 > needed ? m_nCapacity * 2 : needed;
  if (wanted > m_nLimit) {
    wanted = needed;
  }
  void* p = std::realloc(m_pData, wanted * kPacketSize);
  if (p == nullptr && wanted != needed) {
    wanted = needed;
    p = std::realloc(m_pData, wanted * kPacketSize);
  }
  if (p == nullptr) {
    return false;
  }
  m_pData = static_cast<unsigned char*>(p);
  m_nCapacity = wanted;
  return true;
}

unsigned char* CTSPacketBuffer::Append() {
  if (m_nCount >= m_nCapacity) {
    return nullptr;
  }
  return m_pData + kPacketSize * m_nCount++;
}

bool CTSPacketBuffer::PadWithNullPackets(size_t multiple) {
  if (multiple <= 1 || m_nCount % multiple == 0) {
    return true;
  }
  size_t missing = multiple - m_nCount % multiple;
  if (!Reserve(missing)) {
    return false;
  }
  for (size_t i = 0; i < missing; ++i) {
    unsigned char* pkt = Append();
    // Sync byte, PID 0x1FFF, payload only, counter 0 (receivers ignore the
    // counter of null packets); the payload is all ones.
    pkt[0] = 0x47;
    pkt[1] = 0x1F;
    pkt[2] = 0xFF;
    pkt[3] = 0x10;
    std::memset(pkt + 4, 0xFF, kPacketSize - 4);
  }
  return true;
}
