#include "rtmp/RtmpChunkReader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/DebugText.h"
#include "rtmp/Amf0.h"
#include "rtmp/RtmpPacket.h"

namespace {

constexpr int kHeaderSizeByFormat[4] = {12, 8, 4, 1};

}  // namespace

CRtmpChunkReader::CRtmpChunkReader()
    : m_pHeaderStash(new char[kBufferSize]),
      m_pJoinBuffer(new char[kBufferSize]),
      m_pMessageBuffer(new char[kBufferSize]) {
  Reset();
}

CRtmpChunkReader::~CRtmpChunkReader() {
  delete[] m_pHeaderStash;
  delete[] m_pJoinBuffer;
  delete[] m_pMessageBuffer;
}

void CRtmpChunkReader::Reset() {
  m_nInChunkSize = kRtmpDefaultChunkSize;
  for (StreamEntry& e : m_chunkStreamTable) e = StreamEntry{-1, 0};
  m_nMessageRemaining = 0;
  m_nChunkRemaining = 0;
  m_bSkipping = false;
  m_nStashLength = 0;
  m_nMessageLength = 0;
}

bool CRtmpChunkReader::SetInChunkSize(int32_t size) {
  if (size < 1 || size > 65534) return false;
  m_nInChunkSize = size;
  return true;
}

void CRtmpChunkReader::BeginMessage(const char* header, int headerSize, uint32_t length) {
  // A partly assembled message is dropped. One that cannot fit the buffer is
  // still walked chunk by chunk, so the messages behind it parse correctly.
  m_bSkipping = static_cast<uint64_t>(headerSize) + length > static_cast<uint64_t>(kBufferSize);
  m_nMessageLength = 0;
  if (!m_bSkipping) {
    std::memcpy(m_pMessageBuffer, header, static_cast<size_t>(headerSize));
    m_nMessageLength = headerSize;
  }
  m_nMessageRemaining = static_cast<int32_t>(length);
}

void CRtmpChunkReader::AppendBody(const char* data, int n) {
  if (!m_bSkipping) {
    std::memcpy(m_pMessageBuffer + m_nMessageLength, data, static_cast<size_t>(n));
    m_nMessageLength += n;
  }
  m_nMessageRemaining -= n;
}

void CRtmpChunkReader::FinishMessage(IMessageSink* pSink) {
  const bool bDeliver = !m_bSkipping;
  const int nLength = m_nMessageLength;
  m_bSkipping = false;
  if (bDeliver && pSink != nullptr) pSink->HandleMessage(m_pMessageBuffer, nLength);
  m_nMessageLength = 0;
}

void CRtmpChunkReader::DropAll() {
  m_nMessageRemaining = 0;
  m_nChunkRemaining = 0;
  m_nMessageLength = 0;
  m_bSkipping = false;
}

void CRtmpChunkReader::ReceiveChunks(const char* data, int length, IMessageSink* pSink) {
  if (data == nullptr || length < 1) return;
  if (m_nStashLength > 0) {
    if (static_cast<long long>(m_nStashLength) + length > kBufferSize) {
      TvkDebugPrintf("NEVER-NEVER\n");
      return;
    }
    std::memcpy(m_pJoinBuffer, m_pHeaderStash, static_cast<size_t>(m_nStashLength));
    std::memcpy(m_pJoinBuffer + m_nStashLength, data, static_cast<size_t>(length));
    length += m_nStashLength;
    data = m_pJoinBuffer;
    m_nStashLength = 0;
  }

  while (length >= 1) {
    if (m_nChunkRemaining > 0) {
      // The current chunk's body continues.
      const int n = std::min(m_nChunkRemaining, length);
      AppendBody(data, n);
      m_nChunkRemaining -= n;
      data += n;
      length -= n;
      if (m_nChunkRemaining > 0) return;
      if (m_nMessageRemaining == 0) FinishMessage(pSink);
      continue;
    }

    const unsigned char first = static_cast<unsigned char>(data[0]);
    const int nFormat = first >> 6;
    const int nCsid = first & 0x3F;
    if (nCsid > kMaxChunkStreamId) {
      TvkDebugPrintf("We don't accept it \n");
      DropAll();
      return;
    }
    const int h = kHeaderSizeByFormat[nFormat];
    if (length < h) {
      std::memcpy(m_pHeaderStash, data, static_cast<size_t>(length));
      m_nStashLength = length;
      return;
    }
    if (nFormat <= 2 || m_nMessageRemaining <= 0) {
      StreamEntry& entry = m_chunkStreamTable[nCsid];
      uint32_t nLength = entry.nLastLength;
      if (nFormat <= 1) {
        nLength = GetInt24BE(data + 4);
        entry.nLastLength = nLength;
        entry.nLastType = static_cast<unsigned char>(data[7]);
      }
      BeginMessage(data, h, nLength);
    }
    m_nStashLength = 0;
    const int n = std::min(m_nMessageRemaining, m_nInChunkSize);
    if (length - h >= n) {
      AppendBody(data + h, n);
      m_nChunkRemaining = 0;
      data += h + n;
      length -= h + n;
      if (m_nMessageRemaining == 0) FinishMessage(pSink);
    } else {
      AppendBody(data + h, length - h);
      m_nChunkRemaining = h + n - length;
      return;
    }
  }
}

bool CRtmpChunkReader::DescribeMessage(const char* message, int size, MessageInfo* pInfo) {
  if (message == nullptr || size < 1) return false;
  const unsigned char first = static_cast<unsigned char>(message[0]);
  pInfo->nFormat = first >> 6;
  pInfo->nChunkStreamId = first & 0x3F;
  if (pInfo->nChunkStreamId > kMaxChunkStreamId) {
    TvkDebugPrintf("We don't accept it \n");
    return false;
  }
  pInfo->nBodyOffset = kHeaderSizeByFormat[pInfo->nFormat];
  if (size < pInfo->nBodyOffset) return false;
  StreamEntry& entry = m_chunkStreamTable[pInfo->nChunkStreamId];
  if (pInfo->nFormat <= 1) {
    entry.nLastLength = GetInt24BE(message + 4);
    entry.nLastType = static_cast<unsigned char>(message[7]);
  }
  pInfo->nMessageType = entry.nLastType;
  pInfo->nMessageLength = entry.nLastLength;
  return true;
}
