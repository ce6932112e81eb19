#include "MediaFiles.h"

namespace tvkcast {

double ChooseFrameRate(bool given, double fps, const SpsInfo& sps) {
  if (given) return fps;
  return sps.frameRate > 0 ? sps.frameRate : 30.0;
}

std::vector<std::string> InputWarnings(MediaInput& input) {
  std::vector<std::string> warnings;
  if (input.videoStream.hasBSlices && !input.warnedBSlices) {
    input.warnedBSlices = true;
    // A raw stream carries no timestamps: frames go out in decoding order.
    warnings.push_back("warning: video file '" + input.videoPath +
                       "' has B-frames; they are sent with PTS = DTS in decoding order, so "
                       "players may show them out of order (encode with -bf 0)");
  }
  if (input.videoStream.droppedTailBytes > 0 && !input.warnedVideoTail) {
    input.warnedVideoTail = true;
    warnings.push_back(
        "warning: video file '" + input.videoPath + "' ends in an incomplete frame (" +
        std::to_string(input.videoStream.droppedTailBytes) + " bytes), which is left out");
  }
  if (input.hasAudio && input.audioStream.droppedTailBytes > 0 && !input.warnedAudioTail) {
    input.warnedAudioTail = true;
    warnings.push_back("warning: the audio file ends in an incomplete ADTS frame (" +
                       std::to_string(input.audioStream.droppedTailBytes) +
                       " bytes), which is left out");
  }
  return warnings;
}

bool SplitVideoUpTo(MediaInput& input, size_t index, std::string& error) {
  AnnexBStream& stream = input.videoStream;
  while (!input.videoComplete && stream.units.size() <= index) {
    AccessUnit unit{};
    std::string reason;
    const CAnnexBSplitter::Step step = input.videoSplitter.NextUnit(unit, reason);
    if (step == CAnnexBSplitter::Step::kError) {
      error = "video file '" + input.videoPath + "' " + reason;
      return false;
    }
    if (step == CAnnexBSplitter::Step::kEnd) {
      input.videoComplete = true;
      stream.droppedTailBytes = input.videoSplitter.DroppedTailBytes();
    } else {
      stream.units.push_back(unit);
    }
  }
  stream.spsOffset = input.videoSplitter.SpsOffset();
  stream.spsLength = input.videoSplitter.SpsLength();
  stream.hasBSlices = input.videoSplitter.HasBSlices();
  return true;
}

bool LoadMedia(const std::string& videoPath, const std::string& audioPath, MediaInput& input,
               std::string& error) {
  input = MediaInput();
  input.videoPath = videoPath;
  std::string reason;
  if (!input.video.Open(videoPath, error)) return false;
  if (!input.videoSplitter.Start(input.video.data(), input.video.size())) {
    error = "video file '" + videoPath +
            "' does not begin with an H.264 Annex-B start code (00 00 01 or 00 00 00 01)";
    return false;
  }
  // The first unit, and on to the second key frame for the interval.
  int firstKey = -1;
  for (size_t i = 0; input.keyFrameInterval == 0; ++i) {
    if (!SplitVideoUpTo(input, i, error)) return false;
    if (i >= input.videoStream.units.size()) break;  // the end of the file
    if (!input.videoStream.units[i].keyFrame) continue;
    if (firstKey < 0) {
      firstKey = static_cast<int>(i);
    } else {
      input.keyFrameInterval = static_cast<int>(i) - firstKey;
    }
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
