// Reads and checks the input files of the rtmp and ts commands.
#ifndef TVKCAST_MEDIAFILES_H
#define TVKCAST_MEDIAFILES_H

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "AdtsReader.h"
#include "AnnexBReader.h"
#include "ByteWindow.h"
#include "FrameSchedule.h"
#include "HevcPictureOrder.h"
#include "InputFile.h"
#include "SpsParser.h"
#include "VideoCodec.h"
#include "VideoSplitter.h"

namespace tvkcast {

// One input file split as it is sent: its units (access units, ADTS frames)
// are found one ahead of the sender and dropped with their bytes once sent,
// so memory stays the same whatever the file's size. Units are numbered from
// the start of the file; Restart goes back there for a loop.
template <class Splitter, class Unit>
class CSplitInput {
 public:
  // Opens the file and starts the splitter; false with a complete message.
  bool Open(const std::string& path, const char* kind, std::string& error);

  // Splits on until unit index is known or the file has ended (Complete).
  // False, with a complete message in error, when the file turns out bad there.
  bool SplitTo(size_t index, std::string& error);
  bool Has(size_t index) const { return index >= m_first && index - m_first < m_units.size(); }
  bool Complete() const { return m_complete; }
  size_t Count() const { return m_first + m_units.size(); }  // every unit once Complete

  // Unit index, which Has.
  const Unit& At(size_t index) const { return m_units[index - m_first]; }
  const uint8_t* Bytes(const Unit& unit) const { return m_window.Pointer(unit.offset); }
  // Units up to index have been sent: their bytes may go.
  void Release(size_t index);
  // Back to the start of the file; false with a complete message.
  bool Restart(std::string& error);
  bool CanRestart() const { return m_window.CanRewind(); }

  const Splitter& Split() const { return m_splitter; }
  // To set the splitter up before Open.
  Splitter& Split() { return m_splitter; }

 private:
  std::string Message(const std::string& reason) const;

  std::string m_path;
  std::string m_kind;  // "video", "audio"
  CInputFile m_file;
  CByteWindow m_window;
  Splitter m_splitter;
  std::deque<Unit> m_units;
  size_t m_first = 0;  // index of m_units.front()
  bool m_complete = false;
};

using CVideoInput = CSplitInput<CVideoSplitter, AccessUnit>;
using CAudioInput = CSplitInput<CAdtsSplitter, AdtsFrame>;

struct MediaInput {
  std::string videoPath;
  VideoCodec codec = VideoCodec::kH264;  // as found or forced
  CVideoInput video;
  // The picture size and, when the stream tells, the frame rate: from the SPS
  // (H.264, HEVC) or the sequence header and IVF header (AV1).
  SpsInfo sps;
  int keyFrameInterval = 0;  // frames between the first two key frames, 0 if fewer
  // HEVC: pictures the decoder may hold back for reordering (the SPS's
  // sps_max_num_reorder_pics), and the reader of each unit's picture order.
  int reorderFrames = 0;
  CHevcPictureOrder pictureOrder;
  bool hasAudio = false;
  CAudioInput audio;
  bool warnedBSlices = false;  // InputWarnings gave each warning once
  bool warnedVideoTail = false;
  bool warnedAudioTail = false;
};

// The frame rate to pace and stamp the video with: the one given on the
// command line, else the SPS's, else 30.
double ChooseFrameRate(bool given, double fps, const SpsInfo& sps);

// Warnings about inputs that are sent but may not play well, one line each,
// each given once: what the files split so far show (empty when there is
// nothing new to say).
std::vector<std::string> InputWarnings(MediaInput& input);

// The 90 kHz times of a frame about to go out (data, length: its bytes). The
// schedule's time is the decoding time; a raw stream has no other. HEVC
// pictures are presented in their picture order, reorderFrames durations
// behind, and the audio with them; H.264 and AV1 as decoded.
void FrameTimes(MediaInput& input, const ScheduledFrame& frame, double fps, const uint8_t* data,
                size_t length, long long* pts, long long* dts);

// Opens both inputs (audioPath may be empty), splits the video up to its
// second key frame (for the key frame interval) and the audio's first frame,
// and checks them. codec kAuto finds the video's codec from its first bytes.
// On failure error is a complete message naming the file.
bool LoadMedia(const std::string& videoPath, const std::string& audioPath, VideoCodec codec,
               MediaInput& input, std::string& error);

}  // namespace tvkcast

#endif  // TVKCAST_MEDIAFILES_H
