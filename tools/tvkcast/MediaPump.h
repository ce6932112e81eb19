// Feeds the frames of the inputs to a writer, paced in real time unless fast,
// with the live status line, the event lines and the stop conditions.
#ifndef TVKCAST_MEDIAPUMP_H
#define TVKCAST_MEDIAPUMP_H

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "EventLog.h"
#include "FrameSchedule.h"
#include "MediaFiles.h"
#include "StatusLine.h"

namespace tvkcast {

struct PumpSettings {
  double fps = 30.0;
  bool loop = false;
  bool fast = false;
  bool skipFirstVideoFrame = false;  // already written before the pump started
};

enum class PumpEnd {
  kFinished,     // every frame was handed to the writer
  kInterrupted,  // Ctrl-C
  kBrokenOff,    // the check function asked to stop
  kBadInput,     // the video turned out not to be H.264 further on (StopReason says why)
};

class CMediaPump {
 public:
  // Writes one frame; true when the library accepted it.
  using Writer = std::function<bool(const ScheduledFrame& frame, const uint8_t* data, int length,
                                    bool keyFrame)>;
  // Called between frames; returns a non-empty reason to stop the stream.
  using Check = std::function<std::string()>;

  // Splits the video of input as it goes.
  CMediaPump(MediaInput& input, const PumpSettings& settings, const CEventLog* events,
             CStatusLine& status);

  // The state shown in the status line ("publishing").
  using State = std::function<std::string()>;

  PumpEnd Run(const Writer& write, const Check& check, const State& state);

  const SendStats& Stats() const { return m_stats; }
  uint64_t ElapsedMs() const { return m_elapsedMs; }
  const std::string& StopReason() const { return m_stopReason; }

 private:
  void ShowProgress(uint64_t nowMs, const State& state, bool force);
  bool SplitAhead(CFrameSchedule& schedule);
  bool StartPass(const ScheduledFrame& frame);

  MediaInput& m_input;
  PumpSettings m_settings;
  const CEventLog* m_events;
  CStatusLine& m_status;
  SendStats m_stats;
  uint64_t m_elapsedMs = 0;
  uint64_t m_lastShownMs = 0;
  std::string m_stopReason;
  uint64_t m_pass = 0;  // of the inputs as they are being read
};

// The closing summary: frames accepted and dropped, bytes, average bitrate,
// events (when given) and the result.
void PrintSendSummary(std::FILE* stream, const CMediaPump& pump, const CEventLog* events,
                      const char* result);

// Milliseconds on a monotonic clock.
uint64_t MonotonicMs();

}  // namespace tvkcast

#endif  // TVKCAST_MEDIAPUMP_H
