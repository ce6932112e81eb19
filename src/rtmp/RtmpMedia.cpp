#include "rtmp/RtmpMedia.h"

#include <cstring>

#include "rtmp/Amf0.h"

namespace {

char* WriteStringProperty(char* p, const char* name, const char* value) {
  p = WriteAmfName(p, name);
  p = WriteByte(p, AMF_STRING);
  return WriteAmfName(p, value);
}

char* WriteNumberProperty(char* p, const char* name, double value) {
  return WriteAmfNumber(WriteAmfName(p, name), value);
}

// Offset of the first 00 00 01 at or after from, or -1.
int FindStartCode(const unsigned char* data, int length, int from) {
  for (int i = from; i + 3 <= length; ++i) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) return i;
  }
  return -1;
}

void KeepParameterSet(const unsigned char* nal, int n, unsigned char* field, int32_t* pLength) {
  if (n < 1 || n > kRtmpParameterSetSize) return;
  std::memcpy(field, nal, static_cast<size_t>(n));
  *pLength = n;
}

}  // namespace

unsigned char RtmpAudioTagHeader(int sampleRate, int channels) {
  unsigned char b;
  switch (sampleRate) {
    case 5512:
    case 5513:
      b = 0xA2;
      break;
    case 11025:
      b = 0xA6;
      break;
    case 22050:
      b = 0xAA;
      break;
    default:
      b = 0xAE;
      break;
  }
  return channels == 2 ? static_cast<unsigned char>(b | 0x01) : b;
}

int BuildMetaDataBody(const RtmpConnectParams& params, char* out) {
  std::memset(out, 0, kRtmpMetaDataSize);
  char* p = WriteByte(out, AMF_STRING);
  p = WriteAmfName(p, "@setDataFrame");
  p = WriteByte(p, AMF_STRING);
  p = WriteAmfName(p, "onMetaData");
  p = WriteByte(p, AMF_OBJECT);
  if (params.streamName[0] != '\0') {
    p = WriteStringProperty(p, "keywords", "trevolin rtmp live stream");
    p = WriteStringProperty(p, "copyright", "");
    p = WriteStringProperty(p, "author", params.author);
    p = WriteStringProperty(p, "title", params.title);
  }
  if (params.hasVideo) {
    // Whole frames per second in hundredths, as the integer division gives them.
    const int32_t hundredths = params.frameDuration != 0 ? 1000000000 / params.frameDuration : 0;
    p = WriteNumberProperty(p, "videokeyframe_frequency", params.keyFrameInterval);
    p = WriteNumberProperty(p, "avclevel", 31);
    p = WriteNumberProperty(p, "width", params.width);
    p = WriteStringProperty(p, "videocodecid", "avc1");
    p = WriteNumberProperty(p, "height", params.height);
    p = WriteNumberProperty(p, "framerate", hundredths / 100.0);
  }
  if (params.hasAudio) {
    p = WriteNumberProperty(p, "audiosamplerate", params.sampleRate);
    p = WriteNumberProperty(p, "audiochannels", params.channels);
    p = WriteStringProperty(p, "audiocodecid", "aac");
    p = WriteAmfBoolean(WriteAmfName(p, "stereo"), params.channels > 1);
  }
  p = WriteByte(p, 0x00);
  p = WriteByte(p, 0x00);
  p = WriteByte(p, AMF_OBJECT_END);
  return static_cast<int>(p - out);
}

int BuildAvcSequenceHeader(const RtmpConnectParams& params, char* out) {
  if (params.spsLength <= 0 || params.ppsLength <= 0) return 0;
  std::memset(out, 0, kRtmpAvcHeaderSize);
  char* p = out;
  p = WriteByte(p, 0x17);  // key frame, AVC
  p = WriteByte(p, 0x00);  // sequence header
  p = WriteByte(p, 0);
  p = WriteInt16BE(p, 0);  // composition time
  p = WriteByte(p, 0x01);  // configuration version
  p = WriteByte(p, params.sps[1]);
  p = WriteByte(p, params.sps[2]);
  p = WriteByte(p, params.sps[3]);
  p = WriteByte(p, 0xFF);  // 4-byte NAL lengths
  p = WriteByte(p, 0xE1);  // one SPS
  p = WriteInt16BE(p, params.spsLength);
  std::memcpy(p, params.sps, static_cast<size_t>(params.spsLength));
  p += params.spsLength;
  p = WriteByte(p, 0x01);  // one PPS
  p = WriteInt16BE(p, params.ppsLength);
  std::memcpy(p, params.pps, static_cast<size_t>(params.ppsLength));
  p += params.ppsLength;
  return static_cast<int>(p - out);
}

void BuildAacSequenceHeader(const RtmpConnectParams& params, char* out) {
  // AudioSpecificConfig with object type 1, as the servers in use accept it.
  unsigned char b3;
  unsigned char b4Stereo;
  unsigned char b4Other;
  switch (params.sampleRate) {
    case 11025:
      b3 = 0x0D, b4Stereo = 0x10, b4Other = 0x08;
      break;
    case 22050:
      b3 = 0x0B, b4Stereo = 0x90, b4Other = 0x88;
      break;
    case 44100:
      b3 = 0x0A, b4Stereo = 0x10, b4Other = 0x08;
      break;
    case 48000:
      b3 = 0x09, b4Stereo = 0x90, b4Other = 0x88;
      break;
    default:
      b3 = 0x0F, b4Stereo = 0x90, b4Other = 0x88;
      break;
  }
  out[0] = static_cast<char>(params.audioTagHeader);
  out[1] = 0x00;
  out[2] = static_cast<char>(b3);
  out[3] = static_cast<char>(params.channels == 2 ? b4Stereo : b4Other);
}

int FindParameterSets(const unsigned char* data, int length, RtmpConnectParams* pParams) {
  int from = 0;
  for (;;) {
    const int sc = FindStartCode(data, length, from);
    if (sc < 0) return 0;
    const int begin = sc + 3;
    const int next = FindStartCode(data, length, begin);
    int end = length;
    if (next >= 0) {
      end = next;
      if (next > begin && data[next - 1] == 0) --end;  // part of a four-byte start code
    }
    if (end > begin) {
      const int type = data[begin] & 0x1F;
      if (type == 7) {
        KeepParameterSet(data + begin, end - begin, pParams->sps, &pParams->spsLength);
      } else if (type == 8) {
        KeepParameterSet(data + begin, end - begin, pParams->pps, &pParams->ppsLength);
      }
    }
    if (pParams->spsLength > 0 && pParams->ppsLength > 0) return 1;
    if (length - end <= 3) return 0;
    from = end;
  }
}

void BuildVideoPrefix(int keyFrame, int length, char* out) {
  out[0] = static_cast<char>(keyFrame ? 0x17 : 0x27);
  out[1] = 0x01;                 // NAL units
  out[2] = out[3] = out[4] = 0;  // composition time
  // One length covers the whole Annex-B access unit, start codes included;
  // the servers and players in use read it so.
  PutInt32BE(out + 5, out + 9, length);
}

int AdtsHeaderLength(const unsigned char* data, int length) {
  if (length < 2 || data[0] != 0xFF || (data[1] & 0xF0) != 0xF0) return 0;
  return length >= kAdtsHeaderSize ? kAdtsHeaderSize : -1;
}

uint32_t RtmpVideoDelta(int32_t frameDuration, int64_t n) {
  const int64_t d = frameDuration;
  return static_cast<uint32_t>(d * n / 10000 - d * (n - 1) / 10000);
}

uint32_t RtmpAudioDelta(int32_t samplesPerFrame, int32_t sampleRate, int64_t m) {
  if (sampleRate == 0) return 0;
  const int64_t s = samplesPerFrame;
  return static_cast<uint32_t>(s * m * 1000 / sampleRate - (m - 1) * s * 1000 / sampleRate);
}
