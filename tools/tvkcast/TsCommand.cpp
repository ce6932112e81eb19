// tvkcast ts: sends the inputs as an MPEG transport stream over UDP.
#include <cstdio>

#include "Commands.h"
#include "Console.h"
#include "LinePacer.h"
#include "MediaPump.h"
#include "TargetText.h"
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

}  // namespace

int RunTs(const Options& options) {
  std::vector<Destination> destinations;
  std::string error;
  if (!ParseDestinations(options.target, destinations, error)) {
    PrintError(error);
    return kExitUsage;
  }
  MediaInput input;
  double fps = 0;
  if (!LoadCommandMedia(options, input, fps)) return kExitInput;
  std::fprintf(stderr, "sending to %zu destination%s: %dx%d at %.3g fps%s\n", destinations.size(),
               destinations.size() == 1 ? "" : "s", input.sps.width, input.sps.height, fps,
               input.hasAudio
                   ? (", audio " + std::to_string(input.audio.Split().Format().sampleRate) +
                      " Hz " + std::to_string(input.audio.Split().Format().channels) + " ch")
                         .c_str()
                   : "");

  InstallStopHandler();
  TVK_Initialize();
  TVK_TS_OPTIONS tsOptions = {};
  tsOptions.cbSize = sizeof(tsOptions);
  tsOptions.ttl = options.ttl;
  tsOptions.multicastInterface =
      options.multicastInterface.empty() ? nullptr : options.multicastInterface.c_str();
  tsOptions.dscp = options.dscp;
  tsOptions.packetsPerDatagram = options.packetsPerDatagram;
  tsOptions.rtp = options.rtp ? 1 : 0;
  tsOptions.pacing = options.pace ? 1 : 0;
  void* sender = TVK_CreateTSSenderEx(options.target.c_str(), input.hasAudio ? 1 : 0, &tsOptions);
  if (sender == nullptr) {
    TVK_Uninitialize();
    PrintError("cannot create the transport stream sender (an option the system refused?)");
    return kExitFailed;
  }
  CStatusLine status(stderr, IsTerminal(stderr));
  PumpSettings settings;
  settings.fps = fps;
  settings.loop = options.loop;
  settings.fast = options.fast;
  CMediaPump pump(input, settings, nullptr, status);
  const CLinePacer pacer(kFastLineRateMbits * 1e6 / 8 / 1000, kFastBurstMs);
  // Bytes per packet on the line: the TS packet, and its share of the RTP header.
  const double packetBytes = 188.0 + (options.rtp ? 12.0 / options.packetsPerDatagram : 0.0);
  const uint64_t startMs = MonotonicMs();
  auto writeFrame = [&](const ScheduledFrame& frame, const uint8_t* data, int length,
                        bool keyFrame) {
    // The stream carries no reordering information, so decoding order is
    // presentation order (streams without B-frames).
    TVK_FRAME_INFO info = {keyFrame ? 1 : 0, 0, frame.time90k, frame.time90k};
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
      writeFrame, [] { return std::string(); }, [] { return std::string("sending"); });
  const TVK_TS_STATS stats = FinalStats(sender, options);
  TVK_DestroyTSSender(sender);
  TVK_Uninitialize();
  status.Clear();

  for (const std::string& warning : InputWarnings(input)) PrintError(warning);
  if (end == PumpEnd::kBadInput) PrintError(pump.StopReason());
  PrintSendSummary(stdout, pump, nullptr,
                   end == PumpEnd::kInterrupted ? "stopped by Ctrl-C"
                   : end == PumpEnd::kBadInput  ? "broken off"
                                                : "ok");
  std::printf("ts: %llu frames, %llu packets per destination\n", stats.framesWritten,
              stats.packetsWritten);
  for (unsigned int i = 0; i < stats.destinationCount && i < TVK_TS_MAX_DESTINATION_STATS; ++i) {
    std::printf("  %u: %llu datagrams sent, %llu refused\n", i + 1,
                stats.destinations[i].datagramsSent, stats.destinations[i].datagramsRefused);
  }
  return end == PumpEnd::kBadInput ? kExitInput : kExitOk;
}

}  // namespace tvkcast
