// The librtmp reference publisher from an FLV file, for bench/rtmp_publish.py:
// each FLV tag goes out as one RTMP message as it stands in the file (no
// splitting, no tag building) with chunk size 65536, so nearly every message
// is a single chunk; the leanest way librtmp publishes. The file is streamed
// through one reused buffer with read() and each tag copied once into the
// packet. Built by the script with: g++ -O2 librtmp_flv_publish.cpp -lrtmp
//
// usage: librtmp_flv_publish rtmp://127.0.0.1:PORT/app/stream clip.flv
#include <librtmp/log.h>
#include <librtmp/rtmp.h>

#include <cstdio>
#include <cstring>
#include <cstdint>
#include <string>

#include "MediaSplit.h"

namespace {

constexpr int kChunkSize = 65536;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  MediaStream file(argv[2]);
  FlvTagReader tags(file);
  if (!file.Ok() || !tags.Start()) return 3;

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

  // One packet buffer, grown to the largest tag so far.
  RTMPPacket packet;
  std::memset(&packet, 0, sizeof packet);  // no body yet
  uint32_t packetSize = 0;
  bool first[3] = {true, true, true};  // audio, video, data
  unsigned long long bytes = 0, tags_sent = 0;
  uint8_t type = 0;
  uint32_t ts = 0;
  MediaFrame tag{};
  while (tags.Next(type, ts, tag)) {
    const uint32_t n = static_cast<uint32_t>(tag.length);
    if (n > packetSize) {
      RTMPPacket_Free(&packet);
      packetSize = n + (n >> 1);
      if (!RTMPPacket_Alloc(&packet, packetSize)) return 1;
    }
    const int kind = type == RTMP_PACKET_TYPE_AUDIO ? 0 : type == RTMP_PACKET_TYPE_VIDEO ? 1 : 2;
    std::memcpy(packet.m_body, tag.data, n);
    packet.m_packetType = type;
    packet.m_nChannel = kind == 0 ? 5 : 4;
    packet.m_headerType = first[kind] ? RTMP_PACKET_SIZE_LARGE : RTMP_PACKET_SIZE_MEDIUM;
    packet.m_nTimeStamp = ts;
    packet.m_hasAbsTimestamp = 0;
    packet.m_nInfoField2 = r->m_stream_id;
    packet.m_nBodySize = n;
    first[kind] = false;
    if (!RTMP_SendPacket(r, &packet, FALSE)) return 1;
    bytes += n;
    ++tags_sent;
  }
  RTMPPacket_Free(&packet);
  RTMP_Close(r);
  RTMP_Free(r);
  printf("tag_bytes %llu tags %llu\n", bytes, tags_sent);
  return 0;
}
