/*
 * Runs the send loop. CFrameSchedule decides which video or audio frame goes next and at what 90
 * kHz time. For each frame, Run splits just far enough ahead, starts a new pass when looping, and
 * waits until the frame is due while polling Ctrl-C, the caller's check and the status line. It
 * then hands the bytes to the writer and releases them. SplitAhead must come before each
 * schedule.Next, because the schedule learns the frame counts from it once a file has ended.
 * Statistics and elapsed time collect in the pump for PrintSendSummary.
 */
#include "MediaPump.h"

#include <chrono>

#include "Console.h"

namespace tvkcast {

namespace {

// The status line is redrawn at most four times a second unless forced.
const unsigned kStatusIntervalMs = 250;
// Example: a due time 180 ms away is slept off as 50, 50, 50 and 30 ms, with the stop checks
// between each sleep.
const unsigned kLongestSleepMs = 50;  // keeps Ctrl-C and the status prompt

}  // namespace

void PrintSendSummary(std::FILE* stream, const CMediaPump& pump, const CEventLog* events,
                      const char* result) {
  const SendStats& stats = pump.Stats();
  std::fprintf(stream, "video frames: %llu accepted, %llu dropped\n",
               static_cast<unsigned long long>(stats.videoAccepted),
               static_cast<unsigned long long>(stats.videoDropped));
  std::fprintf(stream, "audio frames: %llu accepted, %llu dropped\n",
               static_cast<unsigned long long>(stats.audioAccepted),
               static_cast<unsigned long long>(stats.audioDropped));
  std::fprintf(stream, "media bytes: %llu in %s, average %s\n",
               static_cast<unsigned long long>(stats.bytesAccepted),
               FormatElapsed(pump.ElapsedMs()).c_str(),
               FormatBitrate(stats.bytesAccepted, pump.ElapsedMs()).c_str());
  if (events != nullptr) std::fprintf(stream, "events: %s\n", events->Summary().c_str());
  std::fprintf(stream, "result: %s\n", result);
  std::fflush(stream);
}

// steady_clock, so changes to the wall clock do not move the pacing.
uint64_t MonotonicMs() {
  using namespace std::chrono;
  return static_cast<uint64_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

CMediaPump::CMediaPump(MediaInput& input, const PumpSettings& settings, const CEventLog* events,
                       CStatusLine& status)
    : m_input(input), m_settings(settings), m_events(events), m_status(status) {}

// force is set for the first frame and at the end, so the line shows at once and finishes with the
// final counts.
void CMediaPump::ShowProgress(uint64_t nowMs, const State& state, bool force) {
  if (!force && nowMs - m_lastShownMs < kStatusIntervalMs) return;
  m_lastShownMs = nowMs;
  std::string last;
  // Last() below 0 means no event yet, which leaves the field empty.
  if (m_events != nullptr && m_events->Last() >= 0) last = EventName(m_events->Last());
  m_status.Update(nowMs, FormatStatus(m_elapsedMs, m_stats, state(), last));
}

// Finds the access unit and the audio frame the schedule may hand out next
// just before they go out, so their bytes are still in the cache when the
// library copies them, and tells the schedule the number of frames once a
// file has ended.
bool CMediaPump::SplitAhead(CFrameSchedule& schedule) {
  if (!m_input.video.SplitTo(schedule.NextVideoIndex(), m_stopReason)) return false;
  // Count is exact only once Complete, so the schedule keeps running with an unknown count until
  // then.
  if (m_input.video.Complete()) schedule.SetVideoFrames(m_input.video.Count());
  if (!m_input.hasAudio) return true;
  if (!m_input.audio.SplitTo(schedule.NextAudioIndex(), m_stopReason)) return false;
  if (m_input.audio.Complete()) schedule.SetAudioFrames(m_input.audio.Count());
  return true;
}

// A loop starts the next pass: both files are read again from their start.
bool CMediaPump::StartPass(const ScheduledFrame& frame) {
  // Only a change of pass rereads the files.
  if (frame.pass == m_pass) return true;
  m_pass = frame.pass;
  if (!m_input.video.Restart(m_stopReason)) return false;
  if (m_input.hasAudio && !m_input.audio.Restart(m_stopReason)) return false;
  // Restart cleared the units split by SplitAhead, so the frame about to go out is split again
  // from the rewound file; the other input catches up on the next SplitAhead.
  return frame.video ? m_input.video.SplitTo(frame.index, m_stopReason)
                     : m_input.audio.SplitTo(frame.index, m_stopReason);
}

PumpEnd CMediaPump::Run(const Writer& write, const Check& check, const State& state) {
  // The format is read even without audio; the schedule is then given 0 audio frames.
  // kUnknownCount stands for an input not yet split to its end.
  const AdtsHeader& audioFormat = m_input.audio.Split().Format();
  CFrameSchedule schedule(
      m_input.video.Complete() ? m_input.video.Count() : CFrameSchedule::kUnknownCount,
      m_settings.fps,
      !m_input.hasAudio          ? 0
      : m_input.audio.Complete() ? m_input.audio.Count()
                                 : CFrameSchedule::kUnknownCount,
      audioFormat.samples, audioFormat.sampleRate, m_settings.loop);
  const uint64_t startMs = MonotonicMs();
  ScheduledFrame frame;
  bool first = true;
  // SplitAhead and Next still run so that the schedule moves past frame 0 and unit 0 is split; the
  // frame counts as accepted, with its length.
  if (m_settings.skipFirstVideoFrame) {
    // The caller wrote it when the server let us publish.
    if (!SplitAhead(schedule)) return PumpEnd::kBadInput;
    schedule.Next(frame);
    ++m_stats.videoAccepted;
    m_stats.bytesAccepted += m_input.video.At(0).length;
    m_input.video.Release(0);
    first = false;
  }
  for (;;) {
    if (!SplitAhead(schedule)) {
      m_elapsedMs = MonotonicMs() - startMs;
      return PumpEnd::kBadInput;
    }
    if (!schedule.Next(frame)) break;
    if (!StartPass(frame)) {
      m_elapsedMs = MonotonicMs() - startMs;
      return PumpEnd::kBadInput;
    }
    // Dividing by 90 turns 90 kHz ticks into ms. Example: 3003 ticks, one frame at 29.97 fps, come
    // due at startMs + 33.
    const uint64_t dueMs = startMs + static_cast<uint64_t>(frame.time90k / 90);
    for (;;) {
      const uint64_t nowMs = MonotonicMs();
      m_elapsedMs = nowMs - startMs;
      // The checks run at least once per frame, even when the frame is fast or already due. The
      // order is Ctrl-C, then the caller's check, then the status line.
      if (StopRequested()) return PumpEnd::kInterrupted;
      m_stopReason = check();
      if (!m_stopReason.empty()) return PumpEnd::kBrokenOff;
      ShowProgress(nowMs, state, first);
      // fast skips only the waiting, not the stop checks.
      if (m_settings.fast || nowMs >= dueMs) break;
      const uint64_t wait = dueMs - nowMs;
      SleepMs(static_cast<unsigned>(wait < kLongestSleepMs ? wait : kLongestSleepMs));
    }
    first = false;
    const uint8_t* data = nullptr;
    size_t length = 0;
    bool keyFrame = false;
    if (frame.video) {
      const AccessUnit& unit = m_input.video.At(frame.index);
      data = m_input.video.Bytes(unit);
      length = unit.length;
      keyFrame = unit.keyFrame;
    } else {
      const AdtsFrame& audio = m_input.audio.At(frame.index);
      data = m_input.audio.Bytes(audio);
      length = audio.length;
    }
    const bool accepted = write(frame, data, static_cast<int>(length), keyFrame);
    // The library has copied the frame (or refused it): its bytes may go.
    if (frame.video) {
      // Release comes only after write, because data points into the window that Release lets go.
      m_input.video.Release(frame.index);
    } else {
      m_input.audio.Release(frame.index);
    }
    // Picks one of four counters by stream and by outcome.
    uint64_t& counter = frame.video ? (accepted ? m_stats.videoAccepted : m_stats.videoDropped)
                                    : (accepted ? m_stats.audioAccepted : m_stats.audioDropped);
    ++counter;
    if (accepted) m_stats.bytesAccepted += length;
  }
  m_elapsedMs = MonotonicMs() - startMs;
  // A final forced redraw, so the status line ends with the complete counts.
  ShowProgress(MonotonicMs(), state, true);
  return PumpEnd::kFinished;
}

}  // namespace tvkcast
