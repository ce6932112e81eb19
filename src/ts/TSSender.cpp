#include "ts/TSSender.h"

#include <cstdio>
#include <new>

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
  OutputDebugStringA(szText);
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
