// Reads and checks the input files of the rtmp and ts commands.
#ifndef TVKCAST_MEDIAFILES_H
#define TVKCAST_MEDIAFILES_H

#include <cstdint>
#include <string>
#include <vector>

#include "AdtsReader.h"
#include "AnnexBReader.h"
#include "FileView.h"
#include "SpsParser.h"

namespace tvkcast {

struct MediaInput {
  std::string videoPath;
  CFileView video;
  // The video is split as it is sent (SplitVideoUpTo): videoStream.units holds
  // the access units found so far, every one once videoComplete.
  CAnnexBSplitter videoSplitter;
  AnnexBStream videoStream;
  bool videoComplete = false;
  SpsInfo sps;
  int keyFrameInterval = 0;  // frames between the first two key frames, 0 if fewer
  bool hasAudio = false;
  CFileView audio;
  AdtsStream audioStream;
  bool warnedBSlices = false;  // InputWarnings gave each warning once
  bool warnedVideoTail = false;
  bool warnedAudioTail = false;
};

// The frame rate to pace and stamp the video with: the one given on the
// command line, else the SPS's, else 30.
double ChooseFrameRate(bool given, double fps, const SpsInfo& sps);

// Warnings about inputs that are sent but may not play well, one line each,
// each given once: what the video split so far shows (empty when there is
// nothing new to say).
std::vector<std::string> InputWarnings(MediaInput& input);

// Opens both inputs (audioPath may be empty), splits the audio and the video
// up to its second key frame (for the key frame interval) and checks them. On
// failure error is a complete message naming the file.
bool LoadMedia(const std::string& videoPath, const std::string& audioPath, MediaInput& input,
               std::string& error);

// Splits the video up to access unit index, or to its end (videoComplete).
// False, with a complete message in error, when the video turns out not to be
// H.264 there.
bool SplitVideoUpTo(MediaInput& input, size_t index, std::string& error);

}  // namespace tvkcast

#endif  // TVKCAST_MEDIAFILES_H
