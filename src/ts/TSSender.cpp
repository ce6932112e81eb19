#include "ts/TSSender.h"

#include <cstdio>
#include <new>

#include "common/DebugText.h"
#include "common/TavikAutoLock.h"
#include "ts/DestinationText.h"

namespace {

// A little-endian signed 32-bit value: the low half of a 64-bit timestamp.
int32_t ReadLow32(const unsigned char* p) {
  uint32_t v = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
               static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
  return static_cast<int32_t>(v);
}

const size_t kPtsOffset = 8;   // TVK_FRAME_INFO.pts
const size_t kDtsOffset = 16;  // TVK_FRAME_INFO.dts

}  // namespace

CTSSender::CTSSender()
    : bHasAudio(0),
      nAudioFrames(0),
      nVideoFrames(0),
      nPatCC(0),
      nPmtCC(0),
      nVideoCC(0),
      nAudioCC(0),
      sectionBuffer() {
  InitializeCriticalSection(&csLock);
}

CTSSender::~CTSSender() {
  Uninit();  // nothing left when the owner already called it
  DeleteCriticalSection(&csLock);
}

int CTSSender::Init(const char* destinations, int hasAudio) {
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
    if (pData->destAddress.IsMulticast()) {
      pData->udpSocket.JoinGroup(pData->destAddress);
    }
    try {
      vecSenderData.push_back(pData);
    } catch (...) {
      delete pData;
    }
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
  int32_t pts = 0;
  int32_t dts = 0;
  if (frameInfo != nullptr) {
    pts = ReadLow32(frameInfo + kPtsOffset);
    dts = ReadLow32(frameInfo + kDtsOffset);
  }
  packetBuffer.Clear();
  WriteFrame(bVideo, data, length, pts, dts);
  SendPackets();
  return 1;
}

void CTSSender::Uninit() {
  for (tagSENDER_DATA* pData : vecSenderData) {
    if (pData->destAddress.IsMulticast()) {
      pData->udpSocket.LeaveGroup();
    }
    pData->udpSocket.Close();
    delete pData;
  }
  vecSenderData.clear();
}

void CTSSender::SendPackets() {
  int count = static_cast<int>(packetBuffer.Count());
  if (count == 0) {
    return;
  }
  // Each destination gets the whole frame in one batch: per destination the
  // datagrams and their order are those of packet-by-packet sending.
  for (tagSENDER_DATA* pData : vecSenderData) {
    pData->udpSocket.SendBatch(packetBuffer.Data(), kPacketSize, count, pData->destAddress);
  }
}
