// The transport stream sender behind TVK_CreateTSSender and
// TVK_CreateTSSenderEx: a fixed list of UDP destinations and a one-program
// MPEG-2 transport stream multiplexer. By default every frame is multiplexed
// and sent on the caller's thread before WriteData returns, each 188-byte
// packet as one datagram to every destination. Options put 7 packets in a
// datagram, wrap datagrams in RTP, set TTL, DSCP and the multicast interface,
// or hand frames to a pacer thread that spreads them over their duration.
// The extended reading of the list adds srt:// destinations, fed with the
// same packets on the writer's thread (CSrtLinkSet).
#ifndef TVK_TS_TSSENDER_H
#define TVK_TS_TSSENDER_H

#include <atomic>
#include <cstdint>
#include <vector>

#include <string>

#include "common/IpAddress.h"
#include "platform/Platform.h"
#include "srt/SrtLinkConfig.h"
#include "srt/SrtLinkSet.h"
#include "ts/RtpFramer.h"
#include "ts/TSPacer.h"
#include "ts/TSPacketBuffer.h"
#include "ts/UDPSocket.h"

class CTSSender : private CTSPacer::ISink {
 public:
  // One destination.
  struct tagSENDER_DATA {
    CUDPSocket udpSocket;       // bound to 0.0.0.0, system-chosen port; joined when multicast
    CIpAddress destAddress;     // where the packets go
    uint16_t nRtpSequence = 0;  // next RTP sequence number
    std::atomic<unsigned long long> nSent{0};     // datagrams the system accepted
    std::atomic<unsigned long long> nRefused{0};  // refused by the system or the pacer's queue
  };

  // How the stream goes out; the defaults are the classic sender.
  struct tagOPTIONS {
    int nTtl = 0;  // 1-255; 0: the system's default
    bool bMulticastInterface = false;
    CIpAddress multicastInterface;  // with bMulticastInterface
    int nDscp = 0;                  // 0-63
    int nPacketsPerDatagram = 1;    // 1 or 7
    bool bRtp = false;
    bool bPacing = false;
    int nVideoCodec = kVideoH264;  // kVideoH264 or kVideoHevc
    // The extended create's reading of the list: every entry must be readable
    // (or the create fails), and srt:// entries are taken.
    bool bStrict = false;
    SrtLinkConfig srtDefaults;                     // what srt:// queries leave out
    CSrtLinkSet::EventCallback pEvents = nullptr;  // SRT events; null: none
    void* pEventUser = nullptr;

    // Null when the values are within their ranges, else which is not.
    const char* Invalid() const;
    bool IsValid() const { return Invalid() == nullptr; }
  };

  // Why Init failed; the codes are TVK_TS_ERROR's.
  struct tagINIT_ERROR {
    enum Code { kNone = 0, kDestination = 1, kPort = 2, kOption = 3, kNoSrt = 4, kSystem = 5 };
    int code = kNone;
    int entry = 0;  // 1-based destination entry at fault; 0: none in particular
    int systemError = 0;
    std::string text;
  };

  // Counters, readable from any thread while the sender works.
  struct tagSTATS {
    unsigned long long nFrames;
    unsigned long long nPackets;  // 188-byte packets given to each destination, null ones included
    unsigned long long nRefused;  // frames WriteData refused: audio that is not ADTS
  };

  static const int kPacketSize = 188;
  static const uint16_t kPatPid = 0x0000;
  static const uint16_t kPmtPid = 0x1001;
  static const uint16_t kVideoPid = 0x0100;
  static const uint16_t kAudioPid = 0x0101;

  static constexpr int kMaxPacketsPerDatagram = 7;
  // Video codecs of the stream (the values of TVK_VIDEO_CODEC).
  static constexpr int kVideoH264 = 0;
  static constexpr int kVideoHevc = 1;
  // The HEVC video descriptor of the PMT: tag, length and 13 bytes.
  static constexpr size_t kHevcDescriptorSize = 15;

  CTSSender();
  virtual ~CTSSender();
  CTSSender(const CTSSender&) = delete;
  CTSSender& operator=(const CTSSender&) = delete;

  // Takes the destinations named by the text, stores the audio flag and resets
  // the multiplexer. With the default options always 1, even when no
  // destination could be taken; 0 when the options are invalid, a socket
  // refuses one of them or a thread cannot start, and with bStrict also for
  // a list that cannot be read in full, a socket that cannot be had or an
  // srt:// destination that cannot be set up; pError then says why.
  int Init(const char* destinations, int bHasAudio, const tagOPTIONS& options,
           tagINIT_ERROR* pError = nullptr);
  int Init(const char* destinations, int bHasAudio) {
    return Init(destinations, bHasAudio, tagOPTIONS());
  }
  // Multiplexes and sends one frame. frameInfo points at a TVK_FRAME_INFO or
  // is null (timestamps 0). Always 1.
  int WriteData(int bVideo, const unsigned char* data, int length, const unsigned char* frameInfo);
  // Audio the host wrote that is not whole ADTS frames (IsWholeAdtsFrames),
  // which the stream's type declares: counted, logged the first time; 0.
  int RefuseAudio();
  // Stops the pacer and the SRT links, leaves the multicast groups, closes and
  // frees all destinations.
  void Uninit();

  // Every destination, UDP and SRT, in the order of the text.
  size_t DestinationCount() const { return vecOrder.size(); }
  // Datagrams (SRT: messages) accepted and refused by destination `index`.
  bool DestinationCounters(size_t index, unsigned long long& sent,
                           unsigned long long& refused) const;
  // The SRT figures of destination `index`; false for a UDP destination.
  bool SrtStats(size_t index, SrtLinkStats& stats) const;

  tagSTATS Stats() const {
    return {nFramesWritten.load(), nPacketsWritten.load(), nFramesRefused.load()};
  }
  const tagOPTIONS& Options() const { return options; }
  uint32_t RtpSsrc() const { return rtpFramer.Ssrc(); }
  // True when a paced sender has handed every frame written so far to the system.
  bool IsPacerIdle() { return pacer.IsIdle(); }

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
  // A key frame also brings PAT and PMT when bTablesBeforeKeyFrames.
  void WriteFrame(int bVideo, const unsigned char* data, int length, uint64_t pts, uint64_t dts,
                  bool bKeyFrame = false);
  void SendPatPmt();
  void SendPAT(int programs, int transportStreamId);
  void SendPMT(int programNumber, uint16_t pmtPid);
  void SendPES(const unsigned char* data, int length, int bVideo, uint64_t pts, uint64_t dts);
  // The HEVC descriptor from the SPS of the first video frame, when it has one.
  void TakeHevcDescriptor(const unsigned char* data, int length);
  // Cuts header + payload (a PSI section when bPes is 0, else one PES packet)
  // into packets. The payload follows the header without being copied first.
  void SendTSPackets(const unsigned char* header, size_t headerLength, const unsigned char* payload,
                     size_t payloadLength, uint16_t pid, int bPes, int* pCounter, uint64_t pcrBase);
  // Packet output: hands the datagrams built for this frame to every
  // destination now, or to the pacer. frameTime is the frame's timestamp
  // (90 kHz) for RTP and the pacer's frame duration.
  void SendPackets(int bVideo, int32_t frameTime, bool bKeyFrame);
  // Opens the socket of one UDP destination with the options and appends it;
  // when the system refuses the socket or an option, nothing is kept and
  // *pRefused names the option.
  enum UdpResult { kUdpAdded, kUdpNoSocket, kUdpOptionRefused };
  UdpResult AddUdpDestination(const CIpAddress& address, const char** pRefused, int* pSystemError);
  // Sends a run of equal-sized datagrams to every destination, numbering them
  // for RTP per destination, and counts them.
  void SendDue(unsigned char* datagrams, int size, int count) override;
  // The duration of this frame from the distance to the previous frame of its kind.
  uint64_t FrameDurationUs(int bVideo, int32_t frameTime);

  std::vector<tagSENDER_DATA*> vecSenderData;  // owned, the UDP ones in the order of the text
  // Every destination in the order of the text: an index into vecSenderData
  // (UDP) or into srtLinks (SRT).
  struct tagORDER {
    bool bSrt;
    size_t index;
  };
  std::vector<tagORDER> vecOrder;
  CSrtLinkSet srtLinks;
  // With srt:// destinations every key frame brings PAT and PMT, so that a
  // connection starting there (a new caller, a reconnect) has its tables.
  bool bTablesBeforeKeyFrames = false;
  int bHasAudio;
  int nAudioFrames;         // counted, read by nothing
  int nVideoFrames;         // drives the PAT/PMT repetition
  CRITICAL_SECTION csLock;  // serialises WriteData; the only lock of a sender
  int nPatCC;
  int nPmtCC;
  int nVideoCC;
  int nAudioCC;
  unsigned char sectionBuffer[1024];  // PAT and PMT sections are assembled here
  unsigned char hevcDescriptor[kHevcDescriptorSize];  // with nHevcDescriptor bytes
  size_t nHevcDescriptor = 0;
  CTSPacketBuffer packetBuffer;       // the packets of the current frame, reused

  tagOPTIONS options;
  CRtpFramer rtpFramer;  // with options.bRtp: the frame's datagrams with RTP headers
  CTSPacer pacer;        // with options.bPacing
  // Pacing: last timestamps and durations per kind (index 1 video, 0 audio).
  int32_t nLastFrameTime[2] = {0, 0};
  bool bHaveFrameTime[2] = {false, false};
  uint64_t nFrameDurationUs[2];
  std::atomic<unsigned long long> nFramesWritten{0};
  std::atomic<unsigned long long> nPacketsWritten{0};
  std::atomic<unsigned long long> nFramesRefused{0};
};

#endif  // TVK_TS_TSSENDER_H
