#include "MediaFiles.h"


namespace tvkcast {

double ChooseFrameRate(bool given, double fps, const SpsInfo& sps) {
  if (given) return fps;
  return sps.frameRate > 0 ? sps.frameRate : 30.0;
}

std::vector<std::string> InputWarnings(const MediaInput& input, const std::string& videoPath) {
  std::vector<std::string> warnings;
  if (input.videoStream.hasBSlices) {
    // A raw stream carries no timestamps: frames go out in decoding order.
    warnings.push_back("warning: video file '" + videoPath +
                       "' has B-frames; they are sent with PTS = DTS in decoding order, so "
                       "players may show them out of order (encode with -bf 0)");
  }
  if (input.videoStream.droppedTailBytes > 0) {
    warnings.push_back("warning: video file '" + videoPath + "' ends in an incomplete frame (" +
                       std::to_string(input.videoStream.droppedTailBytes) +
                       " bytes), which is left out");
  }
  if (input.hasAudio && input.audioStream.droppedTailBytes > 0) {
    warnings.push_back("warning: the audio file ends in an incomplete ADTS frame (" +
                       std::to_string(input.audioStream.droppedTailBytes) +
                       " bytes), which is left out");
  }
  return warnings;
}

bool LoadMedia(const std::string& videoPath, const std::string& audioPath, MediaInput& input,
               std::string& error) {
  input = MediaInput();
  std::string reason;
  if (!input.video.Open(videoPath, error)) return false;
  if (!SplitAccessUnits(input.video.data(), input.video.size(), input.videoStream, reason)) {
    error = "video file '" + videoPath + "' " + reason;
    return false;
  }
  if (input.videoStream.spsLength == 0 ||
      !ParseSps(input.video.data() + input.videoStream.spsOffset, input.videoStream.spsLength,
                input.sps)) {
    error = "video file '" + videoPath + "' has no readable H.264 sequence parameter set (SPS)";
    return false;
  }
  if (!input.videoStream.units.front().hasParameterSets) {
    // The library takes the SPS and PPS from the first frame it is given.
    error =
        "video file '" + videoPath + "' does not carry its SPS and PPS in the first access unit";
    return false;
  }
  int firstKey = -1;
  for (size_t i = 0; i < input.videoStream.units.size(); ++i) {
    if (!input.videoStream.units[i].keyFrame) continue;
    if (firstKey < 0) {
      firstKey = static_cast<int>(i);
    } else {
      input.keyFrameInterval = static_cast<int>(i) - firstKey;
      break;
    }
  }

  if (audioPath.empty()) return true;
  input.hasAudio = true;
  if (!input.audio.Open(audioPath, error)) return false;
  if (!SplitAdtsFrames(input.audio.data(), input.audio.size(), input.audioStream, reason)) {
    error = "audio file '" + audioPath + "' " + reason;
    return false;
  }
  return true;
}

}  // namespace tvkcast
