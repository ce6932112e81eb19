// tvkcast rtmp: publishes the inputs to an RTMP server.
#include <cstdio>
#include <cstring>

#include "Commands.h"
#include "Console.h"
#include "EventLog.h"
#include "LinePacer.h"
#include "MediaPump.h"
#include "TargetText.h"
#include "tavik.h"

namespace tvkcast {

namespace {

const unsigned kPollMs = 20;
// With --fast the writer waits while the library's own queue holds more than
// this much media (or this many messages): it never runs into the queue's
// limit, where the library would drop frames.
// Once waiting it lets the queue drain to half of that, so the worker writes
// in large batches and the host wakes up seldom. With the drain-time sleeps
// below, 1,600 ms cost 0.92 times the CPU of 800 ms (7 paired runs of a
// 4 Mbit/s stream, about 115 messages queued) and 3,200 ms the same as 1,600.
const unsigned kFastQueueMs = 1600;
const unsigned kFastQueueMessages = 256;
// While the queue drains the writer sleeps about as long as the rest takes
// at the rate seen so far, from 1 ms up to this.
const unsigned kFastWaitMs = 1;
const unsigned kFastLongestWaitMs = 50;
// The queue is looked at before every this many frames, not before each: a
// look takes the statistics lock the worker takes per buffer, and a few frames
// more than the threshold stay far below the limit of 1,024 messages.
const unsigned kFastCheckFrames = 16;
// How long the end waits for the queue to empty before the close drops it.
const unsigned kLingerMs = 30000;
// How much longer than the library's attempt limit the start waits, so that
// the library's reason for a failed attempt arrives first.
const unsigned long kReasonGraceMs = 2000;

TVK_RTMP_STATS RtmpStats(void* client) {
  TVK_RTMP_STATS stats{};
  stats.cbSize = sizeof(stats);
  TVK_GetRTMPStats(client, &stats);
  return stats;
}

uint64_t LibraryDrops(const TVK_RTMP_STATS& s) {
  return s.keyFramesDropped + s.videoFramesDropped + s.audioFramesDropped;
}

// The closing statistics of the connection, as the library counted them.
void PrintRtmpSummary(std::FILE* stream, const TVK_RTMP_STATS& s) {
  std::fprintf(stream,
               "sent by the library: %llu key frames, %llu other video frames, %llu audio frames\n",
               static_cast<unsigned long long>(s.keyFramesSent),
               static_cast<unsigned long long>(s.videoFramesSent),
               static_cast<unsigned long long>(s.audioFramesSent));
  std::fprintf(stream,
               "dropped by the library: %llu key frames, %llu other video frames, %llu audio "
               "frames\n",
               static_cast<unsigned long long>(s.keyFramesDropped),
               static_cast<unsigned long long>(s.videoFramesDropped),
               static_cast<unsigned long long>(s.audioFramesDropped));
  std::fprintf(stream, "bytes: %llu queued, %llu written, %llu acknowledged; %u reconnects\n",
               static_cast<unsigned long long>(s.bytesQueued),
               static_cast<unsigned long long>(s.bytesWritten),
               static_cast<unsigned long long>(s.bytesAcknowledged), s.reconnects);
}

bool IsLibrarySampleRate(int rate) {
  return rate == 11025 || rate == 22050 || rate == 44100 || rate == 48000;
}

// Why the server will not let us publish, from the events so far; empty while
// there is still hope.
std::string PublishRefusalReason(const CEventLog& events, const Options& options) {
  if (events.Count(TVK_EVENT_PUBLISH_DENIED) > 0)
    return "the server refused the publish request (stream name in use or not allowed)";
  if (events.Count(TVK_EVENT_AUTH_FAILED) > 0)
    return "authentication failed: check --user and --password";
  if (events.Count(TVK_EVENT_AUTH_NO_SUCH_USER) > 0)
    return "the server does not know the user '" + options.user + "'";
  if (events.Count(TVK_EVENT_AUTH_REJECTED) > 0) return "the server rejected the authentication";
  if (events.Count(TVK_EVENT_AUTH_REQUIRED) > 0 && (!options.hasUser || options.reconnectMs < 0))
    return options.hasUser
               ? "the server asks for authentication: add --reconnect MS to retry with the user"
               : "the server asks for authentication: give --user and --password";
  if (options.reconnectMs >= 0) return "";
  if (events.Count(TVK_EVENT_CONNECT_FAILED) > 0) return "cannot publish";
  // With a user name a close can be the server's authentication challenge,
  // after which the client reconnects by itself.
  if (!options.hasUser &&
      (events.Count(TVK_EVENT_DISCONNECTED) > 0 || events.Count(TVK_EVENT_DISCONNECTED_ERROR) > 0))
    return "the connection ended before the server accepted the publish";
  return "";
}

// The library's own account of the last failure (the stage, the address, what
// happened, the system's error name), or empty.
std::string LastFailureText(void* client) {
  const TVK_RTMP_STATS stats = RtmpStats(client);
  if (stats.lastError == TVK_RTMP_ERROR_NONE || stats.lastErrorText[0] == '\0') return "";
  return std::string(stats.lastErrorText, strnlen(stats.lastErrorText, sizeof stats.lastErrorText));
}

// As above, with the exit code that matches the reason.
std::string PublishRefusal(const CEventLog& events, const Options& options, int& exitCode) {
  const std::string reason = PublishRefusalReason(events, options);
  if (!reason.empty()) {
    exitCode = (options.reconnectMs < 0 && events.Count(TVK_EVENT_CONNECT_FAILED) > 0 &&
                events.Count(TVK_EVENT_CONNECTED) == 0)
                   ? kExitUnreachable
                   : kExitNotPublished;
  }
  return reason;
}

}  // namespace

int RunRtmp(const Options& options) {
  RtmpUrl url;
  std::string error;
  if (!ParseRtmpUrl(options.target, url, error)) {
    PrintError(error);
    return kExitUsage;
  }
  MediaInput input;
  double fps = 0;
  if (!LoadCommandMedia(options, input, fps)) return kExitInput;
  if (input.hasAudio && !IsLibrarySampleRate(input.audio.Split().Format().sampleRate)) {
    PrintError("warning: audio at " + std::to_string(input.audio.Split().Format().sampleRate) +
               " Hz; RTMP servers expect 11025, 22050, 44100 or 48000 Hz");
  }
  const bool terminal = IsTerminal(stderr);
  // The files are split as they are sent, so their numbers of frames are known
  // at the end.
  std::fprintf(stderr, "publishing %s: %s %dx%d at %.3g fps%s\n", options.target.c_str(),
               CodecName(input.codec), input.sps.width, input.sps.height, fps,
               input.hasAudio
                   ? (", audio " + std::to_string(input.audio.Split().Format().sampleRate) +
                      " Hz " + std::to_string(input.audio.Split().Format().channels) + " ch")
                         .c_str()
                   : "");

  InstallStopHandler();
  TVK_Initialize();
  CEventLog events;
  TVK_RTMP_OPTIONS rtmpOptions;
  std::memset(&rtmpOptions, 0, sizeof rtmpOptions);
  rtmpOptions.cbSize = sizeof rtmpOptions;
  rtmpOptions.user = options.hasUser ? options.user.c_str() : nullptr;
  rtmpOptions.password = options.hasPassword ? options.password.c_str() : nullptr;
  rtmpOptions.videoBitsPerSecond = options.bitrate;
  // Each attempt ends by the library's own limit, which says what it was
  // waiting for; the loop below waits a little longer to hear that reason.
  const unsigned long limitMs = options.hasTimeout ? options.timeoutMs : kDefaultPublishTimeoutMs;
  rtmpOptions.connectTimeoutMs = static_cast<unsigned int>(limitMs);
  if (options.noVerify) {
    rtmpOptions.certPolicy = TVK_CERT_NO_VERIFY;
  } else if (!options.caFile.empty()) {
    rtmpOptions.certPolicy = TVK_CERT_VERIFY_CA_FILE;
    rtmpOptions.caFile = options.caFile.c_str();
  }
  TVK_RTMP_CREATE_ERROR createError;
  std::memset(&createError, 0, sizeof createError);
  createError.cbSize = sizeof createError;
  rtmpOptions.error = &createError;
  void* client =
      TVK_CreateRTMPClientEx(options.target.c_str(), &rtmpOptions, &CEventLog::OnEvent, &events);
  if (client == nullptr) {
    TVK_Uninitialize();
    PrintError("cannot start a connection to " + url.host + " port " + std::to_string(url.port) +
               ": " + (createError.text[0] != '\0' ? createError.text : "refused by the library"));
    return kExitUnreachable;
  }
  // HEVC and AV1 go out over Enhanced RTMP, with the frames' own times.
  TVK_RTMP_VIDEO_FORMAT videoFormat;
  std::memset(&videoFormat, 0, sizeof videoFormat);
  videoFormat.cbSize = sizeof videoFormat;
  videoFormat.codec = static_cast<int>(input.codec);
  videoFormat.width = input.sps.width;
  videoFormat.height = input.sps.height;
  videoFormat.frameDuration = static_cast<int>(10000000.0 / fps + 0.5);
  videoFormat.keyFrameInterval = input.keyFrameInterval;
  // The library refuses (and logs why) what describes no media, e.g. a
  // frame rate above 240.
  bool formatsTaken = TVK_SetRTMPVideoFormatEx(client, &videoFormat) == 1;
  if (input.hasAudio) {
    const AdtsHeader& audio = input.audio.Split().Format();
    formatsTaken = formatsTaken &&
                   TVK_SetRTMPAudioFormat(client, audio.sampleRate, audio.channels,
                                          audio.samples) == 1;
  }
  if (!formatsTaken) {
    TVK_DestroyRTMPClient(client);
    TVK_Uninitialize();
    PrintError("the library refused the media's format (" + std::to_string(fps) + " fps)");
    return kExitInput;
  }
  if (options.reconnectMs >= 0) TVK_SetRTMPAutoReconnect(client, options.reconnectMs);

  CStatusLine status(stderr, terminal);
  CEventPrinter printer(events);
  auto printEvents = [&]() {
    if (!printer.HasNew()) return;
    status.Clear();
    printer.PrintNew(stderr);
  };

  // The library accepts frames only once the server has said "publish start";
  // the first frame (with the SPS and PPS) is offered until then.
  const AccessUnit& firstUnit = input.video.At(0);
  TVK_FRAME_INFO firstInfo = {1, 0, 0, 0};
  ScheduledFrame firstFrame;
  firstFrame.video = true;
  FrameTimes(input, firstFrame, fps, input.video.Bytes(firstUnit), firstUnit.length, &firstInfo.pts,
             &firstInfo.dts);
  const unsigned long guardMs = limitMs + kReasonGraceMs;
  const uint64_t waitStart = MonotonicMs();
  int exitCode = kExitOk;
  std::string failure;
  bool publishing = false;
  bool interrupted = false;
  while (!publishing) {
    printEvents();
    if (StopRequested()) {
      interrupted = true;
      break;
    }
    failure = PublishRefusal(events, options, exitCode);
    if (!failure.empty()) {
      const bool ended = events.Count(TVK_EVENT_CONNECT_FAILED) > 0 ||
                         events.Count(TVK_EVENT_DISCONNECTED) > 0 ||
                         events.Count(TVK_EVENT_DISCONNECTED_ERROR) > 0;
      const std::string reason = ended ? LastFailureText(client) : "";
      if (!reason.empty()) failure += ": " + reason;
      break;
    }
    if (MonotonicMs() - waitStart >= guardMs) {
      const bool everConnected = events.Count(TVK_EVENT_CONNECTED) > 0;
      failure =
          everConnected
              ? "the server did not accept the publish within " + std::to_string(limitMs) + " ms"
              : "no connection to the server within " + std::to_string(limitMs) + " ms";
      const std::string reason = LastFailureText(client);
      if (!reason.empty()) failure += ": " + reason;
      exitCode = everConnected ? kExitNotPublished : kExitUnreachable;
      break;
    }
    publishing = TVK_WriteRTMPData(
                     client, 1, input.video.Bytes(firstUnit), static_cast<int>(firstUnit.length),
                     reinterpret_cast<const unsigned char*>(&firstInfo), sizeof(firstInfo)) == 1;
    if (!publishing) {
      const uint64_t waited = MonotonicMs() - waitStart;
      const int last = events.Last();
      status.Update(MonotonicMs(), FormatStatus(waited, SendStats(),
                                                "waiting for the server to accept the publish",
                                                last >= 0 ? EventName(last) : ""));
      SleepMs(kPollMs);
    }
  }
  status.Clear();

  PumpSettings settings;
  settings.fps = fps;
  settings.loop = options.loop;
  settings.fast = options.fast;
  settings.skipFirstVideoFrame = true;
  CMediaPump pump(input, settings, &events, status);
  const char* result = "not published";
  if (publishing) {
    std::fprintf(stderr, "publish accepted after %llu ms\n",
                 static_cast<unsigned long long>(MonotonicMs() - waitStart));
    unsigned disconnectsSeen =
        events.Count(TVK_EVENT_DISCONNECTED) + events.Count(TVK_EVENT_DISCONNECTED_ERROR);
    // After a reconnect the server's players can decode nothing before the
    // next key frame, so frames up to it are dropped here (audio too, which the
    // library sends only behind video).
    bool awaitKeyFrame = false;
    unsigned framesSinceCheck = kFastCheckFrames - 1;  // look at the first frame
    uint64_t mediaBytes = 0;  // the frames the library took
    auto writeFrame = [&](const ScheduledFrame& frame, const uint8_t* data, int length,
                          bool keyFrame) {
      if (awaitKeyFrame && !(frame.video && keyFrame)) return false;
      if (options.fast && ++framesSinceCheck >= kFastCheckFrames && frame.time90k > 0) {
        framesSinceCheck = 0;
        // The media time in the library's own queue: its bytes (those the
        // system holds aside) at the input's bytes per second of media.
        // queueMs spans the system's buffer too, which at many times real
        // time holds seconds of media that drain in milliseconds.
        const uint64_t mediaMs = static_cast<uint64_t>(frame.time90k) / 90;
        auto ownQueueMs = [&](const TVK_RTMP_STATS& s) -> uint64_t {
          const uint64_t own = s.queueBytes > s.unackedBytes ? s.queueBytes - s.unackedBytes : 0;
          return mediaBytes != 0 ? own * mediaMs / mediaBytes : 0;
        };
        TVK_RTMP_STATS queue = RtmpStats(client);
        uint64_t queuedMs = ownQueueMs(queue);
        if (queuedMs > kFastQueueMs || queue.queueMessages >= kFastQueueMessages) {
          unsigned waitMs = kFastWaitMs;
          while (!StopRequested() && (queuedMs > kFastQueueMs / 2 ||
                                      queue.queueMessages >= kFastQueueMessages / 2)) {
            const uint64_t sleptFrom = MonotonicMs();
            const uint64_t queuedBefore = queuedMs;
            SleepMs(waitMs);
            queue = RtmpStats(client);
            queuedMs = ownQueueMs(queue);
            const uint64_t drained = queuedBefore > queuedMs ? queuedBefore - queuedMs : 0;
            const uint64_t left = queuedMs > kFastQueueMs / 2 ? queuedMs - kFastQueueMs / 2 : 0;
            waitMs = DrainWaitMs(drained, MonotonicMs() - sleptFrom, left, kFastWaitMs,
                                 kFastLongestWaitMs);
          }
        }
      }
      TVK_FRAME_INFO info = {keyFrame ? 1 : 0, 0, 0, 0};
      FrameTimes(input, frame, fps, data, static_cast<size_t>(length), &info.pts, &info.dts);
      const bool accepted =
          TVK_WriteRTMPData(client, frame.video ? 1 : 0, data, length,
                            reinterpret_cast<const unsigned char*>(&info), sizeof(info)) == 1;
      if (accepted) mediaBytes += static_cast<uint64_t>(length);
      if (accepted && frame.video) awaitKeyFrame = false;
      return accepted;
    };
    auto check = [&]() -> std::string {
      printEvents();
      const unsigned disconnects =
          events.Count(TVK_EVENT_DISCONNECTED) + events.Count(TVK_EVENT_DISCONNECTED_ERROR);
      if (disconnects != disconnectsSeen && options.reconnectMs < 0)
        return "the server closed the connection (use --reconnect MS to keep going)";
      if (disconnects != disconnectsSeen) awaitKeyFrame = true;
      disconnectsSeen = disconnects;
      return "";
    };
    const PumpEnd end = pump.Run(writeFrame, check, [&] {
      const TVK_RTMP_STATS s = RtmpStats(client);
      return std::string(awaitKeyFrame ? "resuming at the next key frame" : "publishing") + "  " +
             FormatLinkStatus(s.queueMs, LibraryDrops(s), s.sendBitsPerSecond, s.rttUs,
                              s.recommendedVideoBitsPerSecond);
    });
    if (end == PumpEnd::kBrokenOff || end == PumpEnd::kBadInput) {
      failure = pump.StopReason();
      exitCode = end == PumpEnd::kBadInput ? kExitInput : kExitFailed;
      result = "broken off";
    } else {
      // Give the worker time to write what is still queued before the close
      // discards it.
      const uint64_t lingerEnd = MonotonicMs() + kLingerMs;
      while (end == PumpEnd::kFinished && RtmpStats(client).queueMessages > 0 &&
             MonotonicMs() < lingerEnd && !StopRequested())
        SleepMs(kPollMs);
      result = (end == PumpEnd::kInterrupted) ? "stopped by Ctrl-C" : "ok";
    }
  } else if (interrupted) {
    exitCode = 130;
  }

  const TVK_RTMP_STATS finalStats = RtmpStats(client);
  TVK_DestroyRTMPClient(client);
  TVK_Uninitialize();
  status.Clear();
  printEvents();
  for (const std::string& warning : InputWarnings(input)) PrintError(warning);
  if (!failure.empty()) PrintError(failure);
  if (interrupted && !publishing) PrintError("interrupted before the server accepted the publish");
  PrintSendSummary(stdout, pump, &events, result);
  if (publishing) PrintRtmpSummary(stdout, finalStats);
  return exitCode;
}

}  // namespace tvkcast
