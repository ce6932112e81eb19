// The librtmp reference publisher from an FLV file, for bench/rtmp_publish.py:
// each FLV tag goes out as one RTMP message as it stands in the file (no
// splitting, no tag building) with chunk size 65536, so nearly every message
// is a single chunk; the leanest way librtmp publishes. Built by the script
// with: g++ -O2 librtmp_flv_publish.cpp -lrtmp
//
// usage: librtmp_flv_publish rtmp://127.0.0.1:PORT/app/stream clip.flv
#include <librtmp/log.h>
#include <librtmp/rtmp.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "MediaSplit.h"

namespace {

constexpr int kChunkSize = 65536;

uint32_t Be24(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const MediaFile flv = ReadMediaFile(argv[2]);
  const unsigned char* d = flv.data.get();
  if (flv.size < 13 || std::memcmp(d, "FLV", 3) != 0) return 3;
  // The largest tag, for the one packet buffer.
  size_t largest = 0;
  for (size_t at = 13; at + 11 <= flv.size;) {
    const size_t n = Be24(d + at + 1);
    largest = n > largest ? n : largest;
    at += 11 + n + 4;
  }

  RTMP_LogSetLevel(RTMP_LOGERROR);
  RTMP* r = RTMP_Alloc();
  RTMP_Init(r);
  std::string url = argv[1];
  if (!RTMP_SetupURL(r, &url[0])) return 4;
  RTMP_EnableWrite(r);
  if (!RTMP_Connect(r, nullptr) || !RTMP_ConnectStream(r, 0)) return 4;

  RTMPPacket chunkSize;
  RTMPPacket_Alloc(&chunkSize, 4);
  chunkSize.m_packetType = RTMP_PACKET_TYPE_CHUNK_SIZE;
  chunkSize.m_nChannel = 0x02;
  chunkSize.m_headerType = RTMP_PACKET_SIZE_LARGE;
  chunkSize.m_nTimeStamp = 0;
  chunkSize.m_nInfoField2 = 0;
  chunkSize.m_hasAbsTimestamp = 0;
  chunkSize.m_nBodySize = 4;
  AMF_EncodeInt32(chunkSize.m_body, chunkSize.m_body + 4, kChunkSize);
  RTMP_SendPacket(r, &chunkSize, FALSE);
  r->m_outChunkSize = kChunkSize;

  RTMPPacket packet;
  RTMPPacket_Reset(&packet);
  RTMPPacket_Alloc(&packet, static_cast<uint32_t>(largest + 16));
  bool first[3] = {true, true, true};  // audio, video, data
  unsigned long long bytes = 0, tags = 0;
  for (size_t at = 13; at + 11 <= flv.size;) {
    const unsigned char* tag = d + at;
    const uint8_t type = tag[0];
    const size_t n = Be24(tag + 1);
    if (at + 11 + n > flv.size) break;
    const uint32_t ts = Be24(tag + 4) | static_cast<uint32_t>(tag[7]) << 24;
    const int kind = type == RTMP_PACKET_TYPE_AUDIO ? 0 : type == RTMP_PACKET_TYPE_VIDEO ? 1 : 2;
    std::memcpy(packet.m_body, tag + 11, n);
    packet.m_packetType = type;
    packet.m_nChannel = kind == 0 ? 5 : 4;
    packet.m_headerType = first[kind] ? RTMP_PACKET_SIZE_LARGE : RTMP_PACKET_SIZE_MEDIUM;
    packet.m_nTimeStamp = ts;
    packet.m_hasAbsTimestamp = 0;
    packet.m_nInfoField2 = r->m_stream_id;
    packet.m_nBodySize = static_cast<uint32_t>(n);
    first[kind] = false;
    if (!RTMP_SendPacket(r, &packet, FALSE)) return 1;
    bytes += n;
    ++tags;
    at += 11 + n + 4;
  }
  RTMPPacket_Free(&packet);
  RTMP_Close(r);
  RTMP_Free(r);
  printf("tag_bytes %llu tags %llu\n", bytes, tags);
  return 0;
}
