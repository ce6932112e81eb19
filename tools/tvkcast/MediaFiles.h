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
  CFileView video;
  AnnexBStream videoStream;
  SpsInfo sps;
  int keyFrameInterval = 0;  // frames between the first two key frames, 0 if fewer
  bool hasAudio = false;
  CFileView audio;
  AdtsStream audioStream;
};

// The frame rate to pace and stamp the video with: the one given on the
// command line, else the SPS's, else 30.
double ChooseFrameRate(bool given, double fps, const SpsInfo& sps);

// Warnings about inputs that are sent but may not play well, one line each
// (empty when there is nothing to say).
std::vector<std::string> InputWarnings(const MediaInput& input, const std::string& videoPath);

// Reads and splits both inputs (audioPath may be empty). On failure error is a
// complete message naming the file.
bool LoadMedia(const std::string& videoPath, const std::string& audioPath, MediaInput& input,
               std::string& error);

}  // namespace tvkcast

#endif  // TVKCAST_MEDIAFILES_H
