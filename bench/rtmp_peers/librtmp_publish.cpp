// The librtmp reference publisher for bench/rtmp_publish.py: the same files,
// the same FLV tag bodies and chunk size 16384 as bench_rtmp_publish, at full
// speed; the files streamed through reused buffers with read() and split as
// they are sent (MediaSplit.h). Built by the script with: g++ -O2 librtmp_publish.cpp -lrtmp
//
// usage: librtmp_publish rtmp://127.0.0.1:PORT/app/stream clip.h264 clip.aac
#include <librtmp/log.h>
#include <librtmp/rtmp.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "MediaSplit.h"

namespace {

constexpr int kChunkSize = 16384;

bool SendTag(RTMP* r, RTMPPacket* p, bool* first, uint8_t type, int channel, uint32_t ts,
             const unsigned char* prefix, size_t prefixLength, const unsigned char* data,
             size_t length) {
  std::memcpy(p->m_body, prefix, prefixLength);
  if (length > 0) std::memcpy(p->m_body + prefixLength, data, length);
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

// The NAL unit of the given type in an Annex-B access unit (header byte on).
bool FindNal(const unsigned char* p, size_t n, int type, const unsigned char** nal,
             size_t* length) {
  for (size_t i = 0; i + 3 < n; ++i) {
    if (p[i] != 0 || p[i + 1] != 0 || p[i + 2] != 1 || (p[i + 3] & 0x1F) != type) continue;
    size_t end = i + 3;
    while (end + 2 < n && !(p[end] == 0 && p[end + 1] == 0 && (p[end + 2] == 1 || p[end + 2] == 0)))
      ++end;
    if (end + 2 >= n) end = n;
    *nal = p + i + 3;
    *length = end - (i + 3);
    return true;
  }
  return false;
}

// The AVC sequence header (AVCDecoderConfigurationRecord) from the SPS and
// PPS of the first access unit, as every FLV publisher sends before the first
// picture.
size_t AvcSequenceHeader(const MediaFrame& first, unsigned char (&out)[1024]) {
  const unsigned char *sps = nullptr, *pps = nullptr;
  size_t spsLength = 0, ppsLength = 0;
  if (!FindNal(first.data, first.length, 7, &sps, &spsLength) || spsLength < 4 ||
      !FindNal(first.data, first.length, 8, &pps, &ppsLength) ||
      spsLength + ppsLength + 16 > sizeof out) {
    return 0;
  }
  size_t n = 0;
  const unsigned char head[] = {0x17,
                                0,
                                0,
                                0,
                                0,
                                1,
                                sps[1],
                                sps[2],
                                sps[3],
                                0xFF,
                                0xE1,
                                static_cast<unsigned char>(spsLength >> 8),
                                static_cast<unsigned char>(spsLength)};
  std::memcpy(out + n, head, sizeof head);
  n += sizeof head;
  std::memcpy(out + n, sps, spsLength);
  n += spsLength;
  out[n++] = 1;
  out[n++] = static_cast<unsigned char>(ppsLength >> 8);
  out[n++] = static_cast<unsigned char>(ppsLength);
  std::memcpy(out + n, pps, ppsLength);
  return n + ppsLength;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  MediaStream videoFile(argv[2]);
  MediaStream audioFile(argv[3], 64 << 10);
  if (!videoFile.Ok() || !audioFile.Ok()) return 3;
  AccessUnitReader videoFrames(videoFile);
  AdtsReader audioFrames(audioFile);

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

  // One packet buffer, grown to the largest frame so far.
  RTMPPacket packet;
  std::memset(&packet, 0, sizeof packet);  // no body yet
  size_t packetSize = 0;
  auto fit = [&](size_t n) {
    if (n <= packetSize) return true;
    RTMPPacket_Free(&packet);
    packetSize = n + (n >> 1);
    return RTMPPacket_Alloc(&packet, static_cast<uint32_t>(packetSize)) != 0;
  };
  bool firstVideo = true;
  bool firstAudio = true;
  unsigned long long bytes = 0;
  size_t v = 0, a = 0;
  MediaFrame audio{};
  bool audioLeft = audioFrames.Next(audio);
  // Audio due before each video frame's time (40 ms frames, 1024/48000 s
  // audio frames; video first on a tie, as a player needs the picture's
  // sequence header first), the rest of it after the last video frame.
  auto sendAudioUpTo = [&](size_t videoFrame, bool all) {
    while (audioLeft && (all || a * 1024 * 25 < videoFrame * 48000)) {
      const unsigned char prefix[2] = {0xAF, 0x01};
      if (!fit(audio.length) || !SendTag(r, &packet, &firstAudio, RTMP_PACKET_TYPE_AUDIO, 5,
                                         static_cast<uint32_t>(a * 1024 * 1000 / 48000), prefix, 2,
                                         audio.data + 7, audio.length - 7)) {
        return false;
      }
      bytes += audio.length;
      ++a;
      audioLeft = audioFrames.Next(audio);
    }
    return true;
  };
  MediaFrame f{};
  for (; videoFrames.Next(f); ++v) {
    if (v == 0) {
      // The sequence headers: the AVC configuration from the first frame, the
      // AAC AudioSpecificConfig from the first ADTS header.
      unsigned char header[1024];
      const size_t n = AvcSequenceHeader(f, header);
      if (n == 0 || !fit(f.length + 9)) return 3;
      if (!SendTag(r, &packet, &firstVideo, RTMP_PACKET_TYPE_VIDEO, 4, 0, header, n, nullptr, 0)) {
        return 1;
      }
      if (audioLeft) {
        const unsigned char* h = audio.data;
        const unsigned objectType = (h[2] >> 6) + 1u, rate = (h[2] >> 2) & 0x0Fu;
        const unsigned channels = ((h[2] & 1u) << 2) | (h[3] >> 6);
        const unsigned char config[4] = {
            0xAF, 0, static_cast<unsigned char>(objectType << 3 | rate >> 1),
            static_cast<unsigned char>((rate & 1u) << 7 | channels << 3)};
        if (!SendTag(r, &packet, &firstAudio, RTMP_PACKET_TYPE_AUDIO, 5, 0, config, 4, nullptr,
                     0)) {
          return 1;
        }
      }
    }
    if (!sendAudioUpTo(v, false)) return 1;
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
    if (!fit(f.length + 9) ||
        !SendTag(r, &packet, &firstVideo, RTMP_PACKET_TYPE_VIDEO, 4, static_cast<uint32_t>(v * 40),
                 prefix, 9, f.data, f.length)) {
      return 1;
    }
    bytes += f.length;
  }
  if (!sendAudioUpTo(v, true)) return 1;
  RTMPPacket_Free(&packet);
  RTMP_Close(r);
  RTMP_Free(r);
  printf("media_bytes %llu video_frames %zu audio_frames %zu\n", bytes, v, a);
  return 0;
}
