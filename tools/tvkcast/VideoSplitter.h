// The video input's splitter for any of the codecs: H.264 and HEVC Annex-B
// streams, AV1 as IVF or OBUs. The codec is the one asked for, or found from
// the stream's first bytes.
#ifndef TVKCAST_VIDEOSPLITTER_H
#define TVKCAST_VIDEOSPLITTER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "AnnexBReader.h"
#include "Av1Reader.h"
#include "ByteWindow.h"
#include "VideoCodec.h"

namespace tvkcast {

class CVideoSplitter {
 public:
  using Step = SplitStep;
  // How much of the stream the codec is found from.
  static const size_t kDetectBytes = 4096;

  // From the next Start on; kAuto (the default) looks at the stream.
  void SetCodec(VideoCodec codec) { m_asked = codec; }
  VideoCodec Codec() const { return m_codec; }

  bool Start(CByteWindow& window, std::string& error);
  Step NextUnit(AccessUnit& unit, std::string& error);

  // H.264 and HEVC: the first SPS (header on), and whether B-slices were
  // seen (H.264 only). AV1: the first sequence header's payload and the IVF
  // frame rate.
  const std::vector<uint8_t>& Sps() const { return m_annexB.Sps(); }
  bool HasBSlices() const { return m_codec == VideoCodec::kH264 && m_annexB.HasBSlices(); }
  const std::vector<uint8_t>& SequenceHeader() const { return m_av1.SequenceHeader(); }
  double FrameRate() const { return m_codec == VideoCodec::kAv1 ? m_av1.FrameRate() : 0; }
  size_t DroppedTailBytes() const {
    return m_codec == VideoCodec::kAv1 ? m_av1.DroppedTailBytes() : m_annexB.DroppedTailBytes();
  }

 private:
  VideoCodec m_asked = VideoCodec::kAuto;
  VideoCodec m_codec = VideoCodec::kH264;
  CAnnexBSplitter m_annexB;
  CAv1Splitter m_av1;
};

}  // namespace tvkcast

#endif  // TVKCAST_VIDEOSPLITTER_H
