#include "ts/TSSender.h"

#include <cstdio>
#include <new>
#include <random>

#include "common/DebugText.h"
#include "common/TavikAutoLock.h"
#include "ts/DestinationText.h"

namespace {

constexpr uint64_t kTimestamp33Mask = (uint64_t{1} << 33) - 1;

// The low 33 bits of a little-endian 64-bit timestamp: exactly what the
// 33-bit PES and PCR fields carry, so the stream wraps where receivers expect.
uint64_t ReadTimestamp33(const unsigned char* p) {
  uint64_t v = 0;
  for (int i = 4; i >= 0; --i) {
    v = v << 8 | p[i];
  }
  return v & kTimestamp33Mask;
}

const size_t kPtsOffset = 8;   // TVK_FRAME_INFO.pts
const size_t kDtsOffset = 16;  // TVK_FRAME_INFO.dts

// Pacing spreads a frame over the distance to the previous frame of its kind;
// before there is one, or when the timestamps say nothing usable (equal,
// backwards, or more than a second apart), the last good duration is kept.
const uint64_t kDefaultFrameDurationUs = 40000;  // 25 frames a second
const int32_t kMaxFrameDistance = 90000;         // one second at 90 kHz

// RTP wants an SSRC and a first sequence number nobody can predict, so that
// two senders (or a restarted one) do not look like the same source.
uint32_t RandomNumber() {
  std::random_device device;
  return static_cast<uint32_t>(device());
}

}  // namespace

bool CTSSender::tagOPTIONS::IsValid() const {
  return nTtl >= 0 && nTtl <= 255 && nDscp >= 0 && nDscp <= 63 &&
         (nPacketsPerDatagram == 1 || nPacketsPerDatagram == kMaxPacketsPerDatagram) &&
         (nVideoCodec == kVideoH264 || nVideoCodec == kVideoHevc);
}

CTSSender::CTSSender()
    : bHasAudio(0),
      nAudioFrames(0),
      nVideoFrames(0),
      nPatCC(0),
      nPmtCC(0),
      nVideoCC(0),
      nAudioCC(0),
      sectionBuffer(),
      hevcDescriptor(),
      nFrameDurationUs{kDefaultFrameDurationUs, kDefaultFrameDurationUs} {
  InitializeCriticalSection(&csLock);
}

CTSSender::~CTSSender() {
  Uninit();  // nothing left when the owner already called it
  DeleteCriticalSection(&csLock);
}

int CTSSender::Init(const char* destinations, int hasAudio, const tagOPTIONS& sendOptions) {
  if (!sendOptions.IsValid()) {
    return 0;
  }
  options = sendOptions;
  if (options.bRtp) {
    rtpFramer = CRtpFramer(RandomNumber());
  }
  std::vector<TSDestinationEntry> entries;
  ParseTSDestinationText(destinations, entries);
  for (const TSDestinationEntry& entry : entries) {
    tagSENDER_DATA* pData = new (std::nothrow) tagSENDER_DATA;
    if (pData == nullptr) {
      continue;
    }
    pData->destAddress = CIpAddress(entry.szHost, entry.port);
    if (!pData->udpSocket.Create(CIpAddress(static_cast<unsigned long>(INADDR_ANY), 0))) {
      delete pData;
      continue;
    }
    const bool bMulticast = pData->destAddress.IsMulticast() != 0;
    // Options the host asked for are kept or the sender is not made: a stream
    // that silently dies at the first router is worse than a failed create.
    if ((options.nTtl != 0 && !pData->udpSocket.SetTimeToLive(options.nTtl)) ||
        (options.nDscp != 0 && !pData->udpSocket.SetDscp(options.nDscp)) ||
        (bMulticast && options.bMulticastInterface &&
         !pData->udpSocket.SetMulticastInterface(options.multicastInterface))) {
      delete pData;
      Uninit();
      return 0;
    }
    if (bMulticast) {
      if (options.bMulticastInterface) {
        pData->udpSocket.JoinGroup(pData->destAddress, options.multicastInterface);
      } else {
        pData->udpSocket.JoinGroup(pData->destAddress);
      }
    }
    if (options.bRtp) {
      pData->nRtpSequence = static_cast<uint16_t>(RandomNumber());
    }
    try {
      vecSenderData.push_back(pData);
    } catch (...) {
      delete pData;
    }
  }
  if (options.bPacing && !pacer.Start(this)) {
    Uninit();
    return 0;
  }
  bHasAudio = hasAudio;
  char szText[64];
  std::snprintf(szText, sizeof(szText), "Init - bHasAudio = %d\n", bHasAudio);
  TvkDebugText(TVK_DEBUG_DEBUGGER, szText);
  nVideoFrames = 0;
  nAudioFrames = 0;
  nPatCC = 0;
  nPmtCC = 0;
  nVideoCC = 0;
  nAudioCC = 0;
  return 1;
}

int CTSSender::WriteData(int bVideo, const unsigned char* data, int length,
                         const unsigned char* frameInfo) {
  CTavikAutoLock lock(&csLock);
  uint64_t pts = 0;
  uint64_t dts = 0;
  if (frameInfo != nullptr) {
    pts = ReadTimestamp33(frameInfo + kPtsOffset);
    dts = ReadTimestamp33(frameInfo + kDtsOffset);
  }
  packetBuffer.Clear();
  WriteFrame(bVideo, data, length, pts, dts);
  SendPackets(bVideo, bVideo ? dts : pts);
  return 1;
}

void CTSSender::Uninit() {
  pacer.Stop();
  for (tagSENDER_DATA* pData : vecSenderData) {
    if (pData->destAddress.IsMulticast()) {
      pData->udpSocket.LeaveGroup();
    }
    pData->udpSocket.Close();
    delete pData;
  }
  vecSenderData.clear();
}

void CTSSender::SendPackets(int bVideo, int32_t frameTime) {
  const int perDatagram = options.nPacketsPerDatagram;
  // Constant-size datagrams: the frame's last one is completed with null
  // packets rather than waiting for the next frame, so latency stays one frame.
  if (packetBuffer.Count() == 0 || !packetBuffer.PadWithNullPackets(perDatagram)) {
    return;
  }
  const size_t packets = packetBuffer.Count();
  ++nFramesWritten;
  nPacketsWritten += packets;

  unsigned char* datagrams = const_cast<unsigned char*>(packetBuffer.Data());
  int size = kPacketSize * perDatagram;
  int count = static_cast<int>(packets / static_cast<size_t>(perDatagram));
  if (options.bRtp) {
    // The RTP timestamp is the frame's own 90 kHz time (its low 32 bits, as
    // RTP's field has); the packets inside carry the exact PCR.
    count = rtpFramer.Frame(packetBuffer.Data(), packets, perDatagram,
                            static_cast<uint32_t>(frameTime));
    datagrams = rtpFramer.Data();
    size = rtpFramer.DatagramSize();
  }
  if (!options.bPacing) {
    SendDue(datagrams, size, count);
    return;
  }
  if (!pacer.Enqueue(datagrams, size, count, FrameDurationUs(bVideo, frameTime))) {
    // The pacer is behind by its whole queue: this frame is lost to every
    // destination, as if the system had refused it.
    for (tagSENDER_DATA* pData : vecSenderData) {
      pData->nRefused += static_cast<unsigned long long>(count);
    }
  }
}

void CTSSender::SendDue(unsigned char* datagrams, int size, int count) {
  // Each destination gets the run in one batch: per destination the datagrams
  // and their order are those of datagram-by-datagram sending.
  for (tagSENDER_DATA* pData : vecSenderData) {
    if (options.bRtp) {
      pData->nRtpSequence = CRtpFramer::Number(datagrams, size, count, pData->nRtpSequence);
    }
    const int sent = pData->udpSocket.SendBatch(datagrams, size, count, pData->destAddress);
    pData->nSent += static_cast<unsigned long long>(sent);
    pData->nRefused += static_cast<unsigned long long>(count - sent);
  }
}

uint64_t CTSSender::FrameDurationUs(int bVideo, int32_t frameTime) {
  const int kind = bVideo ? 1 : 0;
  if (bHaveFrameTime[kind]) {
    const int32_t distance = static_cast<int32_t>(static_cast<uint32_t>(frameTime) -
                                                  static_cast<uint32_t>(nLastFrameTime[kind]));
    if (distance > 0 && distance <= kMaxFrameDistance) {
      nFrameDurationUs[kind] = static_cast<uint64_t>(distance) * 1000u / 90u;
    }
  }
  nLastFrameTime[kind] = frameTime;
  bHaveFrameTime[kind] = true;
  return nFrameDurationUs[kind];
}
