/*
 * Splits the video and audio files as they are sent, and loads and checks them beforehand.
 * CSplitInput keeps a deque of units numbered from the file's start, with m_first as the index of
 * its front. SplitTo pulls units from the splitter through the byte window, Release drops sent
 * units so the window can discard their bytes, and Restart rewinds both for another pass.
 * LoadMedia opens the inputs, scans to the second key frame, reads the picture size from the SPS
 * or sequence header, and rewinds where it can. FrameTimes then stamps each frame, taking HEVC
 * presentation times from CHevcPictureOrder.
 */
#include "MediaFiles.h"

#include <cmath>

#include "video/Av1Obu.h"
#include "video/HevcParameterSets.h"

namespace tvkcast {

// How far loading looks for the second key frame (a stream of one key frame
// and intra refresh has none): 40 s at 25 fps.
const size_t kKeyFrameSearchLimit = 1000;

// Puts the kind and path before a splitter's reason, as "video file 'a.h264' " + reason. Window
// read errors already name the file and pass through unchanged; 13 is the length of their "cannot
// read '" prefix.
template <class Splitter, class Unit>
std::string CSplitInput<Splitter, Unit>::Message(const std::string& reason) const {
  // A read error names the file itself.
  if (reason.compare(0, 13, "cannot read '") == 0) return reason;
  return m_kind + " file '" + m_path + "' " + reason;
}

// Units and numbering are cleared before opening, so a reused input starts again at index 0. The
// window is attached before Start because the splitter reads through it.
template <class Splitter, class Unit>
bool CSplitInput<Splitter, Unit>::Open(const std::string& path, const char* kind,
                                       std::string& error) {
  m_path = path;
  m_kind = kind;
  m_units.clear();
  m_first = 0;
  m_complete = false;
  if (!m_file.Open(path, error)) return false;
  m_window.Attach(&m_file);
  std::string reason;
  if (m_splitter.Start(m_window, reason)) return true;
  error = Message(reason);
  return false;
}

template <class Splitter, class Unit>
bool CSplitInput<Splitter, Unit>::SplitTo(size_t index, std::string& error) {
  // Count is one past the last known index, so the loop runs until index < Count. At the end of
  // the file it stops with the index still unknown, which callers detect with Has.
  while (!m_complete && Count() <= index) {
    Unit unit{};
    std::string reason;
    const SplitStep step = m_splitter.NextUnit(unit, reason);
    // A window failure is checked on every step, not only on kError, and its message is preferred
    // over the splitter's reason.
    if (step == SplitStep::kError || m_window.Failed()) {
      error = Message(m_window.Failed() ? m_window.Error() : reason);
      return false;
    }
    if (step == SplitStep::kEnd) {
      m_complete = true;
    } else {
      m_units.push_back(unit);
    }
  }
  return true;
}

template <class Splitter, class Unit>
void CSplitInput<Splitter, Unit>::Release(size_t index) {
  // Releases from the front, in order. Example: with m_first 5, Release(6) drops units 5 and 6 and
  // leaves m_first at 7; an index below m_first does nothing.
  while (!m_units.empty() && m_first <= index) {
    m_window.Release(m_units.front().offset + m_units.front().length);
    m_units.pop_front();
    ++m_first;
  }
}

template <class Splitter, class Unit>
bool CSplitInput<Splitter, Unit>::Restart(std::string& error) {
  std::string reason;
  // The rewind comes first, and the state is reset only after it succeeds, so a failed Restart
  // leaves the units as they were.
  if (!m_window.Rewind()) {
    error = m_file.Error();
    return false;
  }
  m_units.clear();
  m_first = 0;
  m_complete = false;
  if (m_splitter.Start(m_window, reason)) return true;
  error = Message(reason);
  return false;
}

// Explicit instantiations for the two input kinds, since the member definitions live only in this
// file.
template class CSplitInput<CVideoSplitter, AccessUnit>;
template class CSplitInput<CAdtsSplitter, AdtsFrame>;

double ChooseFrameRate(bool given, double fps, const SpsInfo& sps) {
  if (given) return fps;
  return sps.frameRate > 0 ? sps.frameRate : 30.0;
}

std::vector<std::string> InputWarnings(MediaInput& input) {
  std::vector<std::string> warnings;
  const CVideoSplitter& video = input.video.Split();
  // The warned flags make each warning appear once across repeated calls.
  if (video.HasBSlices() && !input.warnedBSlices) {
    input.warnedBSlices = true;
    // A raw stream carries no timestamps: frames go out in decoding order.
    warnings.push_back("warning: video file '" + input.videoPath +
                       "' has B-frames; they are sent with PTS = DTS in decoding order, so "
                       "players may show them out of order (encode with -bf 0)");
  }
  // Video's dropped tail is reported only once the splitter has reached the end (Complete);
  // audio's is read without that condition.
  if (input.video.Complete() && video.DroppedTailBytes() > 0 && !input.warnedVideoTail) {
    input.warnedVideoTail = true;
    warnings.push_back("warning: video file '" + input.videoPath +
                       "' ends in an incomplete frame (" +
                       std::to_string(video.DroppedTailBytes()) + " bytes), which is left out");
  }
  if (input.hasAudio && input.audio.Split().DroppedTailBytes() > 0 && !input.warnedAudioTail) {
    input.warnedAudioTail = true;
    warnings.push_back("warning: the audio file ends in an incomplete ADTS frame (" +
                       std::to_string(input.audio.Split().DroppedTailBytes()) +
                       " bytes), which is left out");
  }
  return warnings;
}

namespace {

// The picture size (and rate) from the codec's own description of the stream.
bool ReadVideoFormat(MediaInput& input, SpsInfo& info) {
  const CVideoSplitter& video = input.video.Split();
  info = SpsInfo();
  if (input.codec == VideoCodec::kH264) {
    return !video.Sps().empty() && ParseSps(video.Sps().data(), video.Sps().size(), info);
  }
  if (input.codec == VideoCodec::kHevc) {
    HevcSpsInfo sps;
    if (video.Sps().empty() || !ParseHevcSps(video.Sps().data(), video.Sps().size(), &sps)) {
      return false;
    }
    info.width = static_cast<int>(sps.width);
    info.height = static_cast<int>(sps.height);
    // HEVC fills only the size and sets reorderFrames (0 when the SPS gives no picture order).
    // frameRate stays 0, so ChooseFrameRate falls back to 30 unless a rate is given.
    input.reorderFrames = sps.hasPictureOrder ? sps.maxNumReorderPics : 0;
    return true;
  }
  Av1SequenceInfo sequence;
  const std::vector<uint8_t>& header = video.SequenceHeader();
  if (header.empty() || !ParseAv1SequenceHeader(header.data(), header.size(), &sequence)) {
    return false;
  }
  info.width = static_cast<int>(sequence.maxWidth);
  info.height = static_cast<int>(sequence.maxHeight);
  info.frameRate = video.FrameRate();
  return true;
}

}  // namespace

void FrameTimes(MediaInput& input, const ScheduledFrame& frame, double fps, const uint8_t* data,
                size_t length, long long* pts, long long* dts) {
  *pts = *dts = frame.time90k;
  if (input.codec != VideoCodec::kHevc) return;
  // Example: at 25 fps a duration is 3600 ticks, so a picture with Delay 2 is presented 7200 ticks
  // after its decoding time.
  const double duration = 90000.0 / (fps > 0 ? fps : 30.0);
  // Delay counts the units it is given, so it must see every video unit once, in decoding order.
  // Audio takes the full reorderFrames delay to stay with the pictures, and its DTS becomes its
  // PTS.
  const int delay = frame.video ? input.pictureOrder.Delay(data, length, input.reorderFrames)
                                : input.reorderFrames;
  *pts += std::llround(delay * duration);
  if (!frame.video) *dts = *pts;
}

bool LoadMedia(const std::string& videoPath, const std::string& audioPath, VideoCodec codec,
               MediaInput& input, std::string& error) {
  input.videoPath = videoPath;
  input.keyFrameInterval = 0;
  input.hasAudio = false;
  input.video.Split().SetCodec(codec);
  if (!input.video.Open(videoPath, "video", error)) return false;
  input.codec = input.video.Split().Codec();
  // On to the second key frame for the interval. A file is then read again
  // from its start, so that the window holds a frame or two, not a group of
  // pictures (touching fresh memory costs more than reading a megabyte
  // twice); what cannot be read twice (a pipe) keeps the units found until
  // they are sent.
  const bool again = input.video.CanRestart();
  bool hasParameterSets = false;
  int firstKey = -1;
  // Stops at the second key frame, at kKeyFrameSearchLimit units, or at the end of the file.
  // Example: key frames at units 0 and 50 give an interval of 50; with fewer than two key frames
  // it stays 0.
  for (size_t i = 0; input.keyFrameInterval == 0 && i < kKeyFrameSearchLimit; ++i) {
    if (!input.video.SplitTo(i, error)) return false;
    if (!input.video.Has(i)) break;  // the end of the file
    const AccessUnit& unit = input.video.At(i);
    // Only the first unit's parameter sets count, since the check below needs them at the very
    // start.
    if (i == 0) hasParameterSets = unit.hasParameterSets;
    if (unit.keyFrame && firstKey < 0) {
      firstKey = static_cast<int>(i);
    } else if (unit.keyFrame) {
      input.keyFrameInterval = static_cast<int>(i) - firstKey;
    }
    // On a rewindable file each unit is released as soon as it is examined, so the window holds
    // only the current unit during the scan.
    if (again) input.video.Release(i);
  }
  const bool av1 = input.codec == VideoCodec::kAv1;
  // Reads what the splitter has collected by the end of the scan.
  if (!ReadVideoFormat(input, input.sps)) {
    error = "video file '" + videoPath + "' has no readable " + CodecName(input.codec) +
            (av1 ? " sequence header" : " sequence parameter set (SPS)");
    return false;
  }
  if (!hasParameterSets) {
    // The library takes the decoder configuration from the first frame it is given.
    error = "video file '" + videoPath + "' does not carry its " +
            (av1                                ? "sequence header in the first temporal unit"
             : input.codec == VideoCodec::kHevc ? "VPS, SPS and PPS in the first access unit"
                                                : "SPS and PPS in the first access unit");
    return false;
  }
  // Rewinds and splits unit 0 again, so sending begins at the first unit. On a pipe, the units
  // kept by the scan are sent instead.
  if (again && !(input.video.Restart(error) && input.video.SplitTo(0, error))) return false;

  if (audioPath.empty()) return true;
  input.hasAudio = true;
  // Splitting the first audio frame makes its ADTS format known before the pump builds its
  // schedule.
  return input.audio.Open(audioPath, "audio", error) && input.audio.SplitTo(0, error);
}

}  // namespace tvkcast
