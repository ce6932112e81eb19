#include "rtmp/RtmpChunkReader.h"

#include <algorithm>
#include <cstring>

#include "common/DebugText.h"
#include "rtmp/Amf0.h"
#include "rtmp/RtmpPacket.h"

namespace {

constexpr int kMessageHeaderSize[4] = {11, 7, 3, 0};
constexpr uint32_t kExtendedTimestamp = 0xFFFFFF;
constexpr int kExtendedSize = 4;

// Basic header: one byte, or two (id 0 in the first: 64 + byte) or three
// (id 1: 64 + little-endian 16-bit value).
int BasicHeaderSize(unsigned char first) {
  const int id = first & 0x3F;
  return id == 0 ? 2 : id == 1 ? 3 : 1;
}

int32_t ChunkStreamId(const char* h) {
  const unsigned char* b = reinterpret_cast<const unsigned char*>(h);
  const int id = b[0] & 0x3F;
  if (id == 0) return 64 + b[1];
  if (id == 1) return 64 + b[1] + 256 * b[2];
  return id;
}

}  // namespace

CRtmpChunkReader::CRtmpChunkReader() : m_pMessageBuffer(new char[kBufferSize]) {
  Reset();
}

CRtmpChunkReader::~CRtmpChunkReader() {
  delete[] m_pMessageBuffer;
}

void CRtmpChunkReader::Reset() {
  m_nInChunkSize = kRtmpDefaultChunkSize;
  for (StreamEntry& e : m_streams) e = StreamEntry{-1, -1, 0, 0, 0, 0, false, 0, 0, 0};
  m_nUseClock = 0;
  m_nHeaderHave = 0;
  m_pCurrent = nullptr;
  m_nChunkRemaining = 0;
  m_pOwner = nullptr;
  m_nMessageLength = 0;
}

bool CRtmpChunkReader::SetInChunkSize(int32_t size) {
  if (size < 1) return false;
  m_nInChunkSize = size;
  return true;
}

int CRtmpChunkReader::FindStream(int32_t csid) const {
  for (int i = 0; i < kMaxChunkStreams; ++i) {
    if (m_streams[i].nChunkStreamId == csid) return i;
  }
  return -1;
}

CRtmpChunkReader::StreamEntry* CRtmpChunkReader::TakeStream(int32_t csid) {
  const int found = FindStream(csid);
  StreamEntry* pEntry = found >= 0 ? &m_streams[found] : nullptr;
  if (pEntry == nullptr) {
    // A free entry, else the one unused the longest (free ones have use 0).
    pEntry = &m_streams[0];
    for (StreamEntry& e : m_streams) {
      if (e.nLastUse < pEntry->nLastUse) pEntry = &e;
    }
    if (pEntry == m_pOwner) m_pOwner = nullptr;
    *pEntry = StreamEntry{csid, -1, 0, 0, 0, 0, false, 0, 0, 0};
  }
  pEntry->nLastUse = ++m_nUseClock;
  if (m_nUseClock == 0) {  // wrapped: start the ages again
    for (StreamEntry& e : m_streams) e.nLastUse = e.nChunkStreamId >= 0 ? 1 : 0;
    pEntry->nLastUse = m_nUseClock = 2;
  }
  return pEntry;
}

// How many header bytes this chunk has, as far as the bytes so far tell.
int CRtmpChunkReader::HeaderNeed() const {
  if (m_nHeaderHave < 1) return 1;
  const unsigned char first = static_cast<unsigned char>(m_header[0]);
  const int nFormat = first >> 6;
  const int basic = BasicHeaderSize(first);
  const int need = basic + kMessageHeaderSize[nFormat];
  if (m_nHeaderHave < need) return need;
  bool bExtended;
  if (nFormat <= 2) {
    bExtended = GetInt24BE(m_header + basic) == kExtendedTimestamp;
  } else {
    // A format 3 chunk repeats the extended timestamp when its stream's last
    // header had one, as nginx-rtmp and FFmpeg write it.
    const int found = FindStream(ChunkStreamId(m_header));
    bExtended = found >= 0 && m_streams[found].bExtended;
  }
  return bExtended ? need + kExtendedSize : need;
}

void CRtmpChunkReader::StartChunk() {
  const unsigned char first = static_cast<unsigned char>(m_header[0]);
  const int nFormat = first >> 6;
  const char* h = m_header + BasicHeaderSize(first);
  StreamEntry* pEntry = TakeStream(ChunkStreamId(m_header));
  const bool bContinues = nFormat == 3 && pEntry->nRemaining > 0;

  if (!bContinues) {
    uint32_t time = 0;
    if (nFormat <= 2) {
      time = GetInt24BE(h);
      pEntry->bExtended = time == kExtendedTimestamp;
    }
    if (pEntry->bExtended) time = GetInt32BE(h + kMessageHeaderSize[nFormat]);
    if (nFormat <= 1) {
      pEntry->nLength = GetInt24BE(h + 3);
      pEntry->nType = static_cast<unsigned char>(h[6]);
    }
    if (nFormat == 0) {
      pEntry->nMessageStreamId = static_cast<uint32_t>(static_cast<unsigned char>(h[7])) |
                                 static_cast<uint32_t>(static_cast<unsigned char>(h[8])) << 8 |
                                 static_cast<uint32_t>(static_cast<unsigned char>(h[9])) << 16 |
                                 static_cast<uint32_t>(static_cast<unsigned char>(h[10])) << 24;
      pEntry->nTimestamp = time;
      pEntry->nDelta = 0;
    } else {
      if (nFormat <= 2) pEntry->nDelta = time;
      pEntry->nTimestamp += pEntry->nDelta;
    }
    // A new message on this stream: one it had in progress is dropped, and
    // the buffer goes to it if it fits (a message in progress on another
    // stream, interleaved, is given up).
    pEntry->nRemaining = pEntry->nLength;
    pEntry->nHeaderSize = static_cast<int>(h - m_header) + kMessageHeaderSize[nFormat] +
                          (pEntry->bExtended ? kExtendedSize : 0);
    if (pEntry->nLength <= static_cast<uint32_t>(kBufferSize)) {
      m_pOwner = pEntry;
      m_nMessageLength = 0;
    } else if (m_pOwner == pEntry) {
      m_pOwner = nullptr;
    }
  }
  m_pCurrent = pEntry;
  m_nChunkRemaining = std::min(pEntry->nRemaining, static_cast<uint32_t>(m_nInChunkSize));
}

void CRtmpChunkReader::TakeBody(const char* data, uint32_t n, IMessageSink* pSink) {
  StreamEntry* pEntry = m_pCurrent;
  if (pEntry == m_pOwner) {
    std::memcpy(m_pMessageBuffer + m_nMessageLength, data, n);
    m_nMessageLength += static_cast<int>(n);
  }
  pEntry->nRemaining -= n;
  m_nChunkRemaining -= n;
  if (pEntry->nRemaining > 0 || pEntry != m_pOwner) return;
  const Message message{pEntry->nChunkStreamId,   pEntry->nType,    pEntry->nTimestamp,
                        pEntry->nMessageStreamId, m_pMessageBuffer, m_nMessageLength,
                        pEntry->nHeaderSize};
  m_pOwner = nullptr;
  m_nMessageLength = 0;
  if (pSink != nullptr) pSink->HandleMessage(message);
}

void CRtmpChunkReader::ReceiveChunks(const char* data, int length, IMessageSink* pSink) {
  if (data == nullptr || length < 1) return;
  uint32_t left = static_cast<uint32_t>(length);
  while (left > 0) {
    if (m_nChunkRemaining > 0) {
      const uint32_t n = std::min(m_nChunkRemaining, left);
      data += n;
      left -= n;
      TakeBody(data - n, n, pSink);
      continue;
    }
    // A chunk header, gathered across calls as it arrives.
    int need = HeaderNeed();
    while (m_nHeaderHave < need && left > 0) {
      const uint32_t n = std::min(static_cast<uint32_t>(need - m_nHeaderHave), left);
      std::memcpy(m_header + m_nHeaderHave, data, n);
      m_nHeaderHave += static_cast<int>(n);
      data += n;
      left -= n;
      need = HeaderNeed();
    }
    if (m_nHeaderHave < need) return;
    m_nHeaderHave = 0;
    StartChunk();
    // An empty message is whole at its header.
    if (m_nChunkRemaining == 0) TakeBody(data, 0, pSink);
  }
}
