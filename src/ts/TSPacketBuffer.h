// A reusable, growable run of 188-byte transport stream packets: the packets of
// one frame are built here back to back and then handed to every destination
// in one batch, so a frame costs no allocation once the buffer has grown.
#ifndef TVK_TS_TSPACKETBUFFER_H
#define TVK_TS_TSPACKETBUFFER_H

#include <cstddef>

class CTSPacketBuffer {
 public:
  static const int kPacketSize = 188;

  CTSPacketBuffer() = default;
  ~CTSPacketBuffer();
  CTSPacketBuffer(const CTSPacketBuffer&) = delete;
  CTSPacketBuffer& operator=(const CTSPacketBuffer&) = delete;

  // Makes room for `packets` more packets behind the current ones. False when
  // the memory cannot be had (or the limit forbids it); nothing changes then.
  bool Reserve(size_t packets);
  // The next packet slot; Reserve must have made room for it.
  unsigned char* Append();
  void Clear() { m_nCount = 0; }
  // Completes the run with null packets (PID 0x1FFF) up to a multiple of
  // `multiple` packets, so fixed-size datagrams end with the frame. False when
  // the room cannot be had; nothing changes then.
  bool PadWithNullPackets(size_t multiple);

  const unsigned char* Data() const { return m_pData; }
  size_t Count() const { return m_nCount; }
  size_t Capacity() const { return m_nCapacity; }

  // Most packets the buffer may ever hold; growth beyond it fails like an
  // allocation failure. Unlimited by default.
  void SetLimit(size_t maxPackets) { m_nLimit = maxPackets; }

 private:
  unsigned char* m_pData = nullptr;
  size_t m_nCount = 0;     // packets in use
  size_t m_nCapacity = 0;  // packets allocated
  size_t m_nLimit = static_cast<size_t>(-1) / kPacketSize;
};

#endif  // TVK_TS_TSPACKETBUFFER_H
