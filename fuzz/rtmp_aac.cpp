// The host's AAC description and frames as the RTMP client reads them: the
// ADTS header, the AudioSpecificConfig reader, and the AAC packer fed an
// explicit configuration and a run of ADTS or raw frames cut from the input.
// What is read back agrees with what is written; the packed body stays inside
// the frame.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "FuzzQuiet.h"
#include "rtmp/AacConfig.h"
#include "rtmp/RtmpAacPacker.h"

TVK_FUZZ_QUIET_STDOUT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);  // nothing past the end
  const uint8_t* p = bytes.data();

  AacFormat format;
  if (ParseAudioSpecificConfig(p, size, &format)) {
    unsigned char out[5];
    const size_t n = BuildAudioSpecificConfig(format, out);
    AacFormat back;
    if (n > 0 && (!ParseAudioSpecificConfig(out, n, &back) || back.objectType != format.objectType ||
                  back.sampleRate != format.sampleRate ||
                  back.channelConfig != format.channelConfig)) {
      std::abort();
    }
  }
  AdtsHeader adts;
  if (ParseAdtsHeader(p, size, &adts)) {
    if (adts.headerLength > size || adts.frameLength < adts.headerLength) std::abort();
    if (AacSampleRateOfIndex(adts.format.frequencyIndex) != adts.format.sampleRate) std::abort();
  }

  // The first byte picks an explicit configuration length (0: by rate and
  // channels); the rest is cut into frames at every ADTS frame length.
  if (size < 2) return 0;
  CRtmpAacPacker packer;
  const size_t configLength = p[0] % 8;
  size_t pos = 1;
  if (configLength > 0 && configLength <= size - pos) {
    packer.SetFormat(p[pos] >> 3, 0, 0, p + pos, configLength);
    pos += configLength;
  } else {
    packer.SetFormat(0, 48000, 2, nullptr, 0);
  }
  RtmpBodyParts parts;
  while (pos < size) {
    size_t frame = size - pos;
    AdtsHeader h;
    if (ParseAdtsHeader(p + pos, frame, &h) && h.frameLength <= frame) frame = h.frameLength;
    bool newConfig = false;
    if (packer.PackFrame(p + pos, frame, 0xAF, &parts, &newConfig) == CRtmpAacPacker::PACK_OK) {
      if (parts.size() != 2 || parts[0].nLength != 2) std::abort();
      const uint8_t* body = reinterpret_cast<const uint8_t*>(parts[1].pData);
      if (body < p + pos || body + parts[1].nLength != p + pos + frame) std::abort();
    }
    char header[kRtmpAacHeaderMaxSize];
    packer.BuildSequenceHeader(0xAF, header, sizeof header);
    pos += frame;
  }
  return 0;
}
