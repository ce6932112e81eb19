/*
 * BuildRtmpChunkHeaders prepares a message's first and continuation headers once, RtmpChunkedSize
 * gives the buffer size they imply, and WriteRtmpChunks copies the body parts into that buffer,
 * putting the continuation header in front of each further chunk. CRtmpChunkStreamHistory keeps
 * one bit per chunk stream id in atomic words, so that Prepare can force a type 0 header on the
 * first message of each stream.
 */
#include "rtmp/RtmpChunkWriter.h"

#include <algorithm>
#include <cstring>

#include "rtmp/Amf0.h"

namespace {

constexpr int kHeaderSizeByType[4] = {12, 8, 4, 1};  // basic header of one byte included
constexpr uint32_t kMaxShortTimestamp = 0xFFFFFF;

}  // namespace

int BuildRtmpChunkHeaders(const RtmpPacket& packet, RtmpChunkHeaders* pHeaders) {
  if (packet.headerType > 3) return 0;
  int nSize = kHeaderSizeByType[packet.headerType];
  const int32_t csid = packet.chunkStreamId;
  int nBasicExtra = 0;
  // Ids 64 to 319 take one extra basic header byte and larger ones two. For example, csid 400
  // writes low bits 1, then 336 as the bytes 0x50, 0x01, low byte first.
  if (csid > 319) {
    nBasicExtra = 2;
  } else if (csid > 63) {
    nBasicExtra = 1;
  }
  nSize += nBasicExtra;
  // Only types 0 to 2 have a timestamp field. A timestamp of exactly 0xFFFFFF also goes out
  // extended, because the field is capped at that value and the capped value marks the four extra
  // bytes.
  const bool bExtended =
      kHeaderSizeByType[packet.headerType] > 1 && packet.timestamp >= kMaxShortTimestamp;

  char* p = pHeaders->first;
  const int nLowBits = nBasicExtra == 0 ? (csid & 0x3F) : (nBasicExtra == 1 ? 0 : 1);
  p = WriteByte(p, (packet.headerType << 6) | nLowBits);
  if (nBasicExtra >= 1) p = WriteByte(p, (csid - 64) & 0xFF);
  if (nBasicExtra == 2) p = WriteByte(p, ((csid - 64) >> 8) & 0xFF);
  const int nTypeSize = kHeaderSizeByType[packet.headerType];
  if (nTypeSize > 1) {
    const uint32_t ts =
        packet.timestamp > kMaxShortTimestamp ? kMaxShortTimestamp : packet.timestamp;
    p = PutInt24BE(p, p + 3, static_cast<int>(ts));
  }
  if (nTypeSize > 4) {
    p = PutInt24BE(p, p + 3, static_cast<int>(packet.bodySize));
    p = WriteByte(p, packet.messageType);
  }
  // The message stream id is the one little-endian field in the header.
  if (nTypeSize > 8) p += WriteInt32LE(p, packet.messageStreamId);
  if (bExtended) p = PutInt32BE(p, p + 4, static_cast<int>(packet.timestamp));
  pHeaders->nFirstLength = static_cast<int>(p - pHeaders->first);

  // Continuation: format 3 with the same basic header form. It repeats the
  // extended timestamp of the first header: nginx-rtmp and FFmpeg read four
  // more bytes on a format 3 chunk whenever the message's header had them.
  pHeaders->continuation[0] = static_cast<char>(0xC0 | (pHeaders->first[0] & 0x3F));
  // These copy the one or two extra id bytes, so the continuation names the same chunk stream.
  for (int i = 1; i <= nBasicExtra; ++i) pHeaders->continuation[i] = pHeaders->first[i];
  pHeaders->nContinuationLength = 1 + nBasicExtra;
  if (bExtended) {
    PutInt32BE(pHeaders->continuation + pHeaders->nContinuationLength,
               pHeaders->continuation + sizeof pHeaders->continuation,
               static_cast<int>(packet.timestamp));
    pHeaders->nContinuationLength += 4;
  }
  return 1;
}

size_t RtmpChunkCount(size_t bodySize, int chunkSize) {
  // An empty body still counts one chunk, its header alone. Otherwise the count rounds up: 300
  // bytes at chunk size 128 give 3 chunks.
  if (bodySize == 0) return 1;
  const size_t n = static_cast<size_t>(chunkSize);
  return (bodySize + n - 1) / n;
}

size_t RtmpChunkedSize(const RtmpChunkHeaders& headers, size_t bodySize, int chunkSize) {
  // Example: a 12-byte first header and 300 bytes at chunk size 128 with 1-byte continuations come
  // to 12 + 300 + 2 × 1 = 314.
  return static_cast<size_t>(headers.nFirstLength) + bodySize +
         (RtmpChunkCount(bodySize, chunkSize) - 1) *
             static_cast<size_t>(headers.nContinuationLength);
}

size_t WriteRtmpChunks(char* out, const RtmpChunkHeaders& headers, int chunkSize,
                       const RtmpBodyPart* parts, int partCount) {
  char* p = out;
  std::memcpy(p, headers.first, static_cast<size_t>(headers.nFirstLength));
  p += headers.nFirstLength;
  size_t nRoomInChunk = static_cast<size_t>(chunkSize);
  // The header is only written once more bytes follow a full chunk. A body ending exactly on a
  // chunk boundary therefore gets no trailing header, which matches RtmpChunkCount.
  bool bNeedHeader = false;
  for (int i = 0; i < partCount; ++i) {
    const char* pData = parts[i].pData;
    size_t nLeft = parts[i].nLength;
    while (nLeft > 0) {
      if (bNeedHeader) {
        std::memcpy(p, headers.continuation, static_cast<size_t>(headers.nContinuationLength));
        p += headers.nContinuationLength;
        nRoomInChunk = static_cast<size_t>(chunkSize);
        bNeedHeader = false;
      }
      const size_t n = std::min(nLeft, nRoomInChunk);
      std::memcpy(p, pData, n);
      p += n;
      pData += n;
      nLeft -= n;
      nRoomInChunk -= n;
      if (nRoomInChunk == 0) bNeedHeader = true;
    }
  }
  return static_cast<size_t>(p - out);
}

void CRtmpChunkStreamHistory::Reset() {
  for (std::atomic<uint32_t>& word : m_used) word.store(0, std::memory_order_relaxed);
}

RtmpPacket CRtmpChunkStreamHistory::Prepare(const RtmpPacket& packet) const {
  RtmpPacket out = packet;
  // Header types above 3 pass through unchanged.
  if (out.headerType <= 3 && !IsUsed(out.chunkStreamId)) out.headerType = 0;
  return out;
}

void CRtmpChunkStreamHistory::MarkUsed(int32_t chunkStreamId) {
  if (chunkStreamId < 0 || chunkStreamId > kMaxChunkStreamId) return;
  // Id 65599 lands in word 2049, bit 31. fetch_or sets the bit without clearing bits that another
  // thread sets in the same word.
  m_used[chunkStreamId / 32].fetch_or(1u << (chunkStreamId % 32), std::memory_order_relaxed);
}

bool CRtmpChunkStreamHistory::IsUsed(int32_t chunkStreamId) const {
  // Untracked ids count as used: their headers stay as the caller chose.
  if (chunkStreamId < 0 || chunkStreamId > kMaxChunkStreamId) return true;
  return (m_used[chunkStreamId / 32].load(std::memory_order_relaxed) &
          (1u << (chunkStreamId % 32))) != 0;
}
