#include "ts/TSSender.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <random>

#include "common/DebugText.h"
#include "common/TavikAutoLock.h"
#include "ts/DestinationText.h"
#include "ts/H264KeyFrame.h"

namespace {

constexpr uint64_t kTimestamp33Mask = (uint64_t{1} << 33) - 1;

int32_t ReadInt32(const unsigned char* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16 |
                              static_cast<uint32_t>(p[3]) << 24);
}

// The low 33 bits of a little-endian 64-bit timestamp: exactly what the
// 33-bit PES and PCR fields carry, so the stream wraps where receivers expect.
uint64_t ReadTimestamp33(const unsigned char* p) {
  uint64_t v = 0;
  for (int i = 4; i >= 0; --i) {
    v = v << 8 | p[i];
  }
  return v & kTimestamp33Mask;
}

const size_t kKeyFrameOffset = 0;  // TVK_FRAME_INFO.keyFrame
const size_t kPtsOffset = 8;       // TVK_FRAME_INFO.pts
const size_t kDtsOffset = 16;      // TVK_FRAME_INFO.dts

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

const char* CTSSender::tagOPTIONS::Invalid() const {
  if (nTtl < 0 || nTtl > 255) return "ttl must be 0-255";
  if (nDscp < 0 || nDscp > 63) return "dscp must be 0-63";
  if (nPacketsPerDatagram != 1 && nPacketsPerDatagram != kMaxPacketsPerDatagram) {
    return "packetsPerDatagram must be 0, 1 or 7";
  }
  if (nVideoCodec != kVideoH264 && nVideoCodec != kVideoHevc) {
    return "videoCodec must be TVK_VIDEO_CODEC_H264 or TVK_VIDEO_CODEC_HEVC";
  }
  return nullptr;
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

namespace {

// Fills the caller's error record, when there is one; always false.
bool InitFailed(CTSSender::tagINIT_ERROR* pError, int code, int entry, const std::string& text,
                int systemError = 0) {
  if (pError != nullptr) {
    pError->code = code;
    pError->entry = entry;
    pError->text = text;
    pError->systemError = systemError;
  }
  return false;
}

// The destinations a list names: with the classic reading those it can
// read, up to the first malformed entry; with the extended one every entry,
// or none and a reason.
bool ReadDestinations(const char* text, const CTSSender::tagOPTIONS& options,
                      std::vector<TSDestination>& destinations, CTSSender::tagINIT_ERROR* pError) {
  if (!options.bStrict) {
    std::vector<TSDestinationEntry> entries;
    ParseTSDestinationText(text, entries);
    for (const TSDestinationEntry& entry : entries) {
      TSDestination destination;
      destination.host = entry.szHost;
      destination.port = entry.port;
      destinations.push_back(destination);
    }
    return true;
  }
  TSDestinationError error;
  const size_t length = text != nullptr ? strnlen(text, kTSDestinationListMax + 1) : 0;
  if (ParseTSDestinationList(text, length, options.srtDefaults, destinations, error)) {
    return true;
  }
  const int code = error.code == TSDestinationError::kPort ? CTSSender::tagINIT_ERROR::kPort
                   : error.code == TSDestinationError::kOption
                       ? CTSSender::tagINIT_ERROR::kOption
                       : CTSSender::tagINIT_ERROR::kDestination;
  return InitFailed(pError, code, error.entry, error.text);
}

}  // namespace

int CTSSender::Init(const char* destinations, int hasAudio, const tagOPTIONS& sendOptions,
                    tagINIT_ERROR* pError) {
  const char* invalid = sendOptions.Invalid();
  if (invalid != nullptr) {
    return InitFailed(pError, tagINIT_ERROR::kOption, 0, invalid);
  }
  options = sendOptions;
  if (options.bRtp) {
    rtpFramer = CRtpFramer(RandomNumber());
  }
  std::vector<TSDestination> list;
  if (!ReadDestinations(destinations, options, list, pError)) {
    return 0;
  }
  for (size_t i = 0; i < list.size(); ++i) {
    const TSDestination& destination = list[i];
    const int entry = static_cast<int>(i + 1);
    if (destination.kind == TSDestination::kSrt) {
      std::string why;
      int systemError = 0;
      if (!CSrtLinkSet::IsAvailable()) {
        Uninit();
        return InitFailed(
            pError, tagINIT_ERROR::kNoSrt, entry,
            "entry " + std::to_string(entry) + ": this build of the library has no SRT");
      }
      if (!srtLinks.Add(destination.srt, why, systemError)) {
        Uninit();
        return InitFailed(pError, tagINIT_ERROR::kSystem, entry,
                          "entry " + std::to_string(entry) + ": " + why, systemError);
      }
      vecOrder.push_back({true, srtLinks.Count() - 1});
      continue;
    }
    const char* refused = nullptr;
    int systemError = 0;
    switch (AddUdpDestination(CIpAddress(destination.host.c_str(), destination.port), &refused,
                              &systemError)) {
      case kUdpAdded:
        vecOrder.push_back({false, vecSenderData.size() - 1});
        break;
      case kUdpOptionRefused:
        // An option the host asked for was refused: no sender rather than a
        // stream that silently dies at the first router.
        Uninit();
        return InitFailed(pError, tagINIT_ERROR::kSystem, entry,
                          "entry " + std::to_string(entry) + ": " + refused, systemError);
      case kUdpNoSocket:
        if (options.bStrict) {
          Uninit();
          return InitFailed(pError, tagINIT_ERROR::kSystem, entry,
                            "entry " + std::to_string(entry) + ": the system refused a UDP socket",
                            systemError);
        }
        break;  // the classic sender skips a destination whose socket fails
    }
  }
  std::string why;
  if ((options.bPacing && !pacer.Start(this)) ||
      !srtLinks.Start(options.pEvents, options.pEventUser, why)) {
    Uninit();
    return InitFailed(pError, tagINIT_ERROR::kSystem, 0,
                      why.empty() ? "no thread for the pacer" : why);
  }
  bTablesBeforeKeyFrames = srtLinks.Count() != 0;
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

CTSSender::UdpResult CTSSender::AddUdpDestination(const CIpAddress& address, const char** pRefused,
                                                  int* pSystemError) {
  tagSENDER_DATA* pData = new (std::nothrow) tagSENDER_DATA;
  if (pData == nullptr) {
    return kUdpNoSocket;
  }
  pData->destAddress = address;
  if (!pData->udpSocket.Create(CIpAddress(static_cast<unsigned long>(INADDR_ANY), 0))) {
    *pSystemError = WSAGetLastError();
    delete pData;
    return kUdpNoSocket;
  }
  const bool bMulticast = pData->destAddress.IsMulticast() != 0;
  if (options.nTtl != 0 && !pData->udpSocket.SetTimeToLive(options.nTtl)) {
    *pRefused = "the system refused the ttl";
  } else if (options.nDscp != 0 && !pData->udpSocket.SetDscp(options.nDscp)) {
    *pRefused = "the system refused the dscp";
  } else if (bMulticast && options.bMulticastInterface &&
             !pData->udpSocket.SetMulticastInterface(options.multicastInterface)) {
    *pRefused = "the system refused the multicast interface";
  }
  if (*pRefused != nullptr) {
    *pSystemError = WSAGetLastError();
    delete pData;
    return kUdpOptionRefused;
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
    return kUdpNoSocket;
  }
  return kUdpAdded;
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
  // Key frames matter only to srt:// destinations, which start there; hosts
  // of the plain transport stream never had to flag them, so the access unit
  // itself is asked too.
  bool bKeyFrame = false;
  if (bVideo && srtLinks.Count() != 0) {
    bKeyFrame = (frameInfo != nullptr && ReadInt32(frameInfo + kKeyFrameOffset) != 0) ||
                (length > 0 && H264StartsWithIdrSlice(data, static_cast<size_t>(length)));
  }
  packetBuffer.Clear();
  WriteFrame(bVideo, data, length, pts, dts, bKeyFrame);
  SendPackets(bVideo, bVideo ? dts : pts, bKeyFrame);
  return 1;
}

int CTSSender::RefuseAudio() {
  if (nFramesRefused++ == 0) {
    TvkDebugText(TVK_DEBUG_DEBUGGER,
                 "TS audio refused: each audio frame must be whole ADTS frames (raw AAC "
                 "needs its ADTS header)\n");
  }
  return 0;
}

void CTSSender::Uninit() {
  pacer.Stop();
  srtLinks.Stop();
  vecOrder.clear();
  for (tagSENDER_DATA* pData : vecSenderData) {
    if (pData->destAddress.IsMulticast()) {
      pData->udpSocket.LeaveGroup();
    }
    pData->udpSocket.Close();
    delete pData;
  }
  vecSenderData.clear();
}

bool CTSSender::DestinationCounters(size_t index, unsigned long long& sent,
                                    unsigned long long& refused) const {
  if (index >= vecOrder.size()) {
    return false;
  }
  const tagORDER& at = vecOrder[index];
  if (!at.bSrt) {
    sent = vecSenderData[at.index]->nSent.load();
    refused = vecSenderData[at.index]->nRefused.load();
    return true;
  }
  SrtLinkStats stats;
  if (!srtLinks.GetStats(at.index, stats)) {
    return false;
  }
  sent = stats.messagesSent;
  refused = stats.messagesRefused;
  return true;
}

bool CTSSender::SrtStats(size_t index, SrtLinkStats& stats) const {
  return index < vecOrder.size() && vecOrder[index].bSrt &&
         srtLinks.GetStats(vecOrder[index].index, stats);
}

void CTSSender::SendPackets(int bVideo, int32_t frameTime, bool bKeyFrame) {
  const int perDatagram = options.nPacketsPerDatagram;
  // Constant-size datagrams: the frame's last one is completed with null
  // packets rather than waiting for the next frame, so latency stays one frame.
  if (packetBuffer.Count() == 0 || !packetBuffer.PadWithNullPackets(perDatagram)) {
    return;
  }
  const size_t packets = packetBuffer.Count();
  ++nFramesWritten;
  nPacketsWritten += packets;
  // SRT gets the plain packets at once: libsrt paces and frames them itself.
  for (size_t i = 0; i < srtLinks.Count(); ++i) {
    srtLinks.SendFrame(i, packetBuffer.Data(), packets, bVideo != 0, bKeyFrame);
  }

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
