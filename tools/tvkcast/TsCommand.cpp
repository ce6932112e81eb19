// tvkcast ts: sends the inputs as an MPEG transport stream over UDP and SRT.
#include <cstdio>

#include "Commands.h"
#include "Console.h"
#include "EventLog.h"
#include "LinePacer.h"
#include "MediaPump.h"
#include "StatusLine.h"
#include "tavik.h"

namespace tvkcast {

namespace {

// --fast sends at this line rate, not as fast as the machine can multiplex:
// UDP has no flow control, and bursts faster than the receiver drains its
// socket overrun its buffer (unpaced, a loopback receiver with a 4 MiB buffer
// lost packets in 2 of 5 runs; paced, in none). 200 Mbit/s is 50 times a
// 4 Mbit/s stream.
const double kFastLineRateMbits = 200;
const unsigned kFastBurstMs = 4;  // what may go out at once ahead of the rate

// The sender's statistics once every datagram is sent or refused; a paced
// sender may still hold the last frames, so it gets up to two seconds.
TVK_TS_STATS FinalStats(void* sender, const Options& options) {
  TVK_TS_STATS stats = {};
  stats.cbSize = sizeof(stats);
  for (int wait = 0; wait < 200; ++wait) {
    TVK_GetTSStats(sender, &stats);
    const unsigned int listed = stats.destinationCount < TVK_TS_MAX_DESTINATION_STATS
                                    ? stats.destinationCount
                                    : TVK_TS_MAX_DESTINATION_STATS;
    unsigned long long handled = 0;
    for (unsigned int i = 0; i < listed; ++i) {
      handled += stats.destinations[i].datagramsSent + stats.destinations[i].datagramsRefused;
    }
    const unsigned long long datagrams =
        stats.packetsWritten / static_cast<unsigned long long>(options.packetsPerDatagram);
    if (!options.pace || handled == datagrams * listed) break;
    SleepMs(10);
  }
  return stats;
}

// The srt:// destinations of the sender, by their place in the list.
std::vector<SrtStatus> SrtStatuses(void* sender, unsigned destinationCount) {
  std::vector<SrtStatus> statuses;
  for (unsigned i = 0; i < destinationCount; ++i) {
    TVK_SRT_STATS s = {};
    s.cbSize = sizeof(s);
    if (TVK_GetSRTStats(sender, i, &s) != 1) continue;
    SrtStatus status;
    status.number = i + 1;
    status.state = s.state;
    status.rttUs = s.rttUs;
    status.packetsLost = s.packetsLost;
    status.packetsRetransmitted = s.packetsRetransmitted;
    status.framesDropped = s.framesDropped;
    status.recommendedBitsPerSecond = s.recommendedBitsPerSecond;
    status.lastError = s.lastErrorText;
    statuses.push_back(status);
  }
  return statuses;
}

std::string SrtLine(const std::vector<SrtStatus>& statuses) {
  std::string line;
  for (const SrtStatus& status : statuses) {
    line += (line.empty() ? "" : "  |  ") + FormatSrtStatus(status);
  }
  return line;
}

// Waits until every srt:// destination is connected: a listener until its
// caller came, a caller until it got through. False after limitMs, when a
// caller gave up, or on Ctrl-C, with the reason in *why.
bool AwaitSrtPeers(void* sender, unsigned destinationCount, unsigned long limitMs,
                   std::string* why) {
  const uint64_t start = MonotonicMs();
  bool announced = false;
  for (;;) {
    const std::vector<SrtStatus> statuses = SrtStatuses(sender, destinationCount);
    bool all = true;
    for (const SrtStatus& status : statuses) {
      if (status.state == TVK_SRT_STATE_STOPPED) {
        *why = FormatSrtStatus(status);
        return false;
      }
      all = all && status.state == TVK_SRT_STATE_CONNECTED;
      if (status.state == TVK_SRT_STATE_LISTENING && !announced) {
        std::fprintf(stderr, "srt %u: waiting for a caller\n", status.number);
      }
    }
    announced = true;
    if (all) return true;
    if (StopRequested()) {
      *why = "stopped by Ctrl-C";
      return false;
    }
    if (MonotonicMs() - start >= limitMs) {
      *why = "no SRT connection within " + std::to_string(limitMs) + " ms: " + SrtLine(statuses);
      return false;
    }
    SleepMs(20);
  }
}

}  // namespace

int RunTs(const Options& options) {
  // The video's codec is one of the sender's options.
  MediaInput input;
  double fps = 0;
  if (!LoadCommandMedia(options, input, fps)) return kExitInput;
  if (input.codec == VideoCodec::kAv1) {
    PrintError("video file '" + options.videoPath +
               "' is AV1, which the transport stream sender does not carry (tvkcast rtmp does)");
    return kExitInput;
  }
  TVK_Initialize();
  CEventLog events;
  TVK_TS_CREATE_ERROR createError = {};
  createError.cbSize = sizeof(createError);
  TVK_TS_OPTIONS tsOptions = {};
  tsOptions.cbSize = sizeof(tsOptions);
  tsOptions.ttl = options.ttl;
  tsOptions.multicastInterface =
      options.multicastInterface.empty() ? nullptr : options.multicastInterface.c_str();
  tsOptions.dscp = options.dscp;
  tsOptions.packetsPerDatagram = options.packetsPerDatagram;
  tsOptions.rtp = options.rtp ? 1 : 0;
  tsOptions.pacing = options.pace ? 1 : 0;
  tsOptions.callback = &CEventLog::OnEvent;
  tsOptions.userData = &events;
  tsOptions.error = &createError;
  tsOptions.videoCodec = static_cast<int>(input.codec);
  // The list is the library's to read: it says what is wrong with it.
  void* sender =
      TVK_CreateTSSenderEx(options.target.c_str(), options.audioPath.empty() ? 0 : 1, &tsOptions);
  if (sender == nullptr) {
    TVK_Uninitialize();
    const bool usage =
        createError.code == TVK_TS_ERROR_DESTINATION || createError.code == TVK_TS_ERROR_PORT ||
        createError.code == TVK_TS_ERROR_OPTION || createError.code == TVK_TS_ERROR_NO_SRT;
    PrintError(std::string(usage ? "bad destination list: " : "cannot create the sender: ") +
               createError.text);
    return usage ? kExitUsage : kExitFailed;
  }
  TVK_TS_STATS stats = {};
  stats.cbSize = sizeof(stats);
  TVK_GetTSStats(sender, &stats);
  const unsigned destinationCount = stats.destinationCount;

  std::fprintf(
      stderr, "sending to %u destination%s: %s %dx%d at %.3g fps%s\n", destinationCount,
      destinationCount == 1 ? "" : "s", CodecName(input.codec), input.sps.width, input.sps.height,
      fps,
      input.hasAudio
          ? (", audio " + std::to_string(input.audio.Split().Format().sampleRate) + " Hz " +
             std::to_string(input.audio.Split().Format().channels) + " ch")
                .c_str()
          : "");

  InstallStopHandler();
  std::string why;
  const unsigned long limitMs = options.hasTimeout ? options.timeoutMs : kDefaultPublishTimeoutMs;
  if (!AwaitSrtPeers(sender, destinationCount, limitMs, &why)) {
    TVK_DestroyTSSender(sender);
    TVK_Uninitialize();
    PrintError(why);
    return kExitNotPublished;
  }
  CStatusLine status(stderr, IsTerminal(stderr));
  PumpSettings settings;
  settings.fps = fps;
  settings.loop = options.loop;
  settings.fast = options.fast;
  CMediaPump pump(input, settings, &events, status);
  const CLinePacer pacer(kFastLineRateMbits * 1e6 / 8 / 1000, kFastBurstMs);
  // Bytes per packet on the line: the TS packet, and its share of the RTP header.
  const double packetBytes = 188.0 + (options.rtp ? 12.0 / options.packetsPerDatagram : 0.0);
  const uint64_t startMs = MonotonicMs();
  auto writeFrame = [&](const ScheduledFrame& frame, const uint8_t* data, int length,
                        bool keyFrame) {
    TVK_FRAME_INFO info = {keyFrame ? 1 : 0, 0, 0, 0};
    FrameTimes(input, frame, fps, data, static_cast<size_t>(length), &info.pts, &info.dts);
    const bool written =
        TVK_WriteTSData(sender, frame.video ? 1 : 0, data, length,
                        reinterpret_cast<const unsigned char*>(&info), sizeof(info)) == 1;
    if (options.fast && !options.pace) {
      TVK_TS_STATS sent = {};
      sent.cbSize = sizeof(sent);
      TVK_GetTSStats(sender, &sent);
      const unsigned wait = pacer.WaitMs(
          static_cast<uint64_t>(static_cast<double>(sent.packetsWritten) * packetBytes),
          MonotonicMs() - startMs);
      if (wait > 0) SleepMs(wait < 50 ? wait : 50);  // Ctrl-C is looked at between frames
    }
    return written;
  };
  const PumpEnd end = pump.Run(
      writeFrame, [] { return std::string(); },
      [&] {
        const std::string srt = SrtLine(SrtStatuses(sender, destinationCount));
        return srt.empty() ? std::string("sending") : "sending  " + srt;
      });
  stats = FinalStats(sender, options);
  const std::vector<SrtStatus> srtAtEnd = SrtStatuses(sender, destinationCount);
  TVK_DestroyTSSender(sender);
  TVK_Uninitialize();
  status.Clear();

  for (const std::string& warning : InputWarnings(input)) PrintError(warning);
  if (end == PumpEnd::kBadInput) PrintError(pump.StopReason());
  PrintSendSummary(stdout, pump, srtAtEnd.empty() ? nullptr : &events,
                   end == PumpEnd::kInterrupted ? "stopped by Ctrl-C"
                   : end == PumpEnd::kBadInput  ? "broken off"
                                                : "ok");
  std::printf("ts: %llu frames, %llu packets per destination\n", stats.framesWritten,
              stats.packetsWritten);
  size_t srtIndex = 0;
  for (unsigned int i = 0; i < stats.destinationCount && i < TVK_TS_MAX_DESTINATION_STATS; ++i) {
    if (srtIndex < srtAtEnd.size() && srtAtEnd[srtIndex].number == i + 1) {
      const SrtStatus& s = srtAtEnd[srtIndex++];
      std::printf(
          "  %u: %llu SRT messages sent, %llu refused; %llu packets lost, %llu "
          "retransmitted, %llu frames dropped\n",
          i + 1, stats.destinations[i].datagramsSent, stats.destinations[i].datagramsRefused,
          static_cast<unsigned long long>(s.packetsLost),
          static_cast<unsigned long long>(s.packetsRetransmitted),
          static_cast<unsigned long long>(s.framesDropped));
      continue;
    }
    std::printf("  %u: %llu datagrams sent, %llu refused\n", i + 1,
                stats.destinations[i].datagramsSent, stats.destinations[i].datagramsRefused);
  }
  return end == PumpEnd::kBadInput ? kExitInput : kExitOk;
}

}  // namespace tvkcast
