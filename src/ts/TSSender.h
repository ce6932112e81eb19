// The transport stream sender behind TVK_CreateTSSender: a fixed list of UDP
// destinations and a one-program MPEG-2 transport stream multiplexer. Every
// frame is multiplexed and sent on the caller's thread before WriteData
// returns; each 188-byte packet is one datagram to every destination.
#ifndef TVK_TS_TSSENDER_H
#define TVK_TS_TSSENDER_H

#include <cstdint>
#include <vector>

#include "common/IpAddress.h"
#include "platform/Platform.h"
#include "ts/TSPacketBuffer.h"
#include "ts/UDPSocket.h"

class CTSSender {
 public:
  // One destination.
  struct tagSENDER_DATA {
    CUDPSocket udpSocket;    // bound to 0.0.0.0, system-chosen port; joined when multicast
    CIpAddress destAddress;  // where the packets go
  };

  static const int kPacketSize = 188;
  static const uint16_t kPatPid = 0x0000;
  static const uint16_t kPmtPid = 0x1001;
  static const uint16_t kVideoPid = 0x0100;
  static const uint16_t kAudioPid = 0x0101;

  CTSSender();
  virtual ~CTSSender();
  CTSSender(const CTSSender&) = delete;
  CTSSender& operator=(const CTSSender&) = delete;

  // Takes the destinations named by the text, stores the audio flag and resets
  // the multiplexer. Always 1, even when no destination could be taken.
  int Init(const char* destinations, int bHasAudio);
  // Multiplexes and sends one frame. frameInfo points at a TVK_FRAME_INFO or
  // is null (timestamps 0). Always 1.
  int WriteData(int bVideo, const unsigned char* data, int length, const unsigned char* frameInfo);
  // Leaves the multicast groups, closes and frees all destinations.
  void Uninit();

  // The MPEG-2 CRC-32 (polynomial 0x04C11DB7, no reflection, no final xor).
  static uint32_t CalcCRC32(const unsigned char* data, int length);

  // What the last WriteData produced, in sending order (for inspection).
  const unsigned char* LastPackets() const { return packetBuffer.Data(); }
  size_t LastPacketCount() const { return packetBuffer.Count(); }
  const std::vector<tagSENDER_DATA*>& Destinations() const { return vecSenderData; }
  // Most packets one frame may take; a frame that needs more is dropped like
  // one whose buffer cannot be allocated.
  void SetPacketLimit(size_t maxPackets) { packetBuffer.SetLimit(maxPackets); }

 private:
  // Multiplexer steps; each packet goes to the packet output in order.
  void WriteFrame(int bVideo, const unsigned char* data, int length, uint64_t pts, uint64_t dts);
  void SendPatPmt();
  void SendPAT(int programs, int transportStreamId);
  void SendPMT(int programNumber, uint16_t pmtPid);
  void SendPES(const unsigned char* data, int length, int bVideo, uint64_t pts, uint64_t dts);
  // Cuts header + payload (a PSI section when bPes is 0, else one PES packet)
  // into packets. The payload follows the header without being copied first.
  void SendTSPackets(const unsigned char* header, size_t headerLength, const unsigned char* payload,
                     size_t payloadLength, uint16_t pid, int bPes, int* pCounter, uint64_t pcrBase);
  // Packet output: hands the packets built for this frame to every destination.
  void SendPackets();

  std::vector<tagSENDER_DATA*> vecSenderData;  // owned, in the order of the text
  int bHasAudio;
  int nAudioFrames;         // counted, read by nothing
  int nVideoFrames;         // drives the PAT/PMT repetition
  CRITICAL_SECTION csLock;  // serialises WriteData; the only lock of a sender
  int nPatCC;
  int nPmtCC;
  int nVideoCC;
  int nAudioCC;
  unsigned char sectionBuffer[1024];  // PAT and PMT sections are assembled here
  CTSPacketBuffer packetBuffer;       // the packets of the current frame, reused
};

#endif  // TVK_TS_TSSENDER_H
