// The librtmp reference publisher for bench/rtmp_publish.py: the same files,
// the same FLV tag bodies and chunk size 16384 as bench_rtmp_publish, at full
// speed. Built by the script with: g++ -O2 librtmp_publish.cpp -lrtmp
//
// usage: librtmp_publish rtmp://127.0.0.1:PORT/app/stream clip.h264 clip.aac
#include <librtmp/log.h>
#include <librtmp/rtmp.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "MediaSplit.h"

namespace {

constexpr int kChunkSize = 16384;

bool SendTag(RTMP* r, RTMPPacket* p, bool* first, uint8_t type, int channel, uint32_t ts,
             const unsigned char* prefix, size_t prefixLength, const unsigned char* data,
             size_t length) {
  std::memcpy(p->m_body, prefix, prefixLength);
  std::memcpy(p->m_body + prefixLength, data, length);
  p->m_packetType = type;
  p->m_nChannel = channel;
  p->m_headerType = *first ? RTMP_PACKET_SIZE_LARGE : RTMP_PACKET_SIZE_MEDIUM;
  p->m_nTimeStamp = ts;
  p->m_hasAbsTimestamp = 0;
  p->m_nInfoField2 = r->m_stream_id;
  p->m_nBodySize = static_cast<uint32_t>(prefixLength + length);
  *first = false;
  return RTMP_SendPacket(r, p, FALSE) != 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const MediaFile video = ReadMediaFile(argv[2]);
  const MediaFile audio = ReadMediaFile(argv[3]);
  const std::vector<MediaFrame> videoFrames = SplitAccessUnits(video);
  const std::vector<MediaFrame> audioFrames = SplitAdts(audio);
  size_t largest = 0;
  for (const MediaFrame& f : videoFrames) largest = f.length > largest ? f.length : largest;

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
  bool firstVideo = true;
  bool firstAudio = true;
  unsigned long long bytes = 0;
  size_t a = 0;
  for (size_t v = 0; v < videoFrames.size(); ++v) {
    while (a < audioFrames.size() && a * 1024 * 25 <= v * 48000) {
      const unsigned char prefix[2] = {0xAF, 0x01};
      const MediaFrame& f = audioFrames[a];
      if (!SendTag(r, &packet, &firstAudio, RTMP_PACKET_TYPE_AUDIO, 5,
                   static_cast<uint32_t>(a * 1024 * 1000 / 48000), prefix, 2,
                   audio.data.get() + f.offset + 7, f.length - 7)) {
        return 1;
      }
      bytes += f.length;
      ++a;
    }
    const MediaFrame& f = videoFrames[v];
    const uint32_t n = static_cast<uint32_t>(f.length);
    const unsigned char prefix[9] = {static_cast<unsigned char>(f.key ? 0x17 : 0x27),
                                     1,
                                     0,
                                     0,
                                     0,
                                     static_cast<unsigned char>(n >> 24),
                                     static_cast<unsigned char>(n >> 16),
                                     static_cast<unsigned char>(n >> 8),
                                     static_cast<unsigned char>(n)};
    if (!SendTag(r, &packet, &firstVideo, RTMP_PACKET_TYPE_VIDEO, 4, static_cast<uint32_t>(v * 40),
                 prefix, 9, video.data.get() + f.offset, f.length)) {
      return 1;
    }
    bytes += f.length;
  }
  RTMPPacket_Free(&packet);
  RTMP_Close(r);
  RTMP_Free(r);
  printf("media_bytes %llu video_frames %zu audio_frames %zu\n", bytes, videoFrames.size(), a);
  return 0;
}
