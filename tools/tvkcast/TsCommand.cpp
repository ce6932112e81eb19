// tvkcast ts: sends the inputs as an MPEG transport stream over UDP.
#include <cstdio>

#include "Commands.h"
#include "Console.h"
#include "MediaPump.h"
#include "TargetText.h"
#include "tavik.h"

namespace tvkcast {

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
  std::fprintf(
      stderr, "sending to %zu destination%s: %dx%d at %.3g fps, %zu frames%s\n",
      destinations.size(), destinations.size() == 1 ? "" : "s", input.sps.width, input.sps.height,
      fps, input.videoStream.units.size(),
      input.hasAudio
          ? (", audio " + std::to_string(input.audioStream.frames.size()) + " frames").c_str()
          : "");

  InstallStopHandler();
  TVK_Initialize();
  void* sender = TVK_CreateTSSender(options.target.c_str(), input.hasAudio ? 1 : 0);
  if (sender == nullptr) {
    TVK_Uninitialize();
    PrintError("cannot create the transport stream sender");
    return kExitFailed;
  }
  CStatusLine status(stderr, IsTerminal(stderr));
  PumpSettings settings;
  settings.fps = fps;
  settings.loop = options.loop;
  settings.fast = options.fast;
  CMediaPump pump(input, settings, nullptr, status);
  auto writeFrame = [&](const ScheduledFrame& frame, const uint8_t* data, int length,
                        bool keyFrame) {
    // The stream carries no reordering information, so decoding order is
    // presentation order (streams without B-frames).
    TVK_FRAME_INFO info = {keyFrame ? 1 : 0, 0, frame.time90k, frame.time90k};
    return TVK_WriteTSData(sender, frame.video ? 1 : 0, data, length,
                           reinterpret_cast<const unsigned char*>(&info), sizeof(info)) == 1;
  };
  const PumpEnd end = pump.Run(
      writeFrame, [] { return std::string(); }, [] { return std::string("sending"); });
  TVK_DestroyTSSender(sender);
  TVK_Uninitialize();
  status.Clear();

  PrintSendSummary(stdout, pump, nullptr,
                   end == PumpEnd::kInterrupted ? "stopped by Ctrl-C" : "ok");
  return kExitOk;
}

}  // namespace tvkcast
