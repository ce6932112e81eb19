// Benchmark host for paced transport stream output: writes synthetic video
// frames at a given bit rate in real time (25 frames a second, a key frame of
// four times the average size every 25 frames) through the sender with RTP and
// 7 packets per datagram, paced or not, then prints the sender's statistics.
// The receiver (bench/ts_peers/ts_arrivals.cpp) groups the datagrams by RTP
// timestamp, so it can tell when each frame's datagrams arrived.
//
// usage: bench_ts_pace DESTINATIONS SECONDS MBITS pace|burst
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/Platform.h"
#include "tavik.h"
#include "ts/TSSender.h"

namespace {

const int kFps = 25;
const int kGop = 25;
const long long kFrameStep = 90000 / kFps;

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s DESTINATIONS SECONDS MBITS pace|burst\n", argv[0]);
    return 2;
  }
  const int seconds = std::atoi(argv[2]);
  const double mbits = std::atof(argv[3]);
  const std::string mode = argv[4];
  if (seconds <= 0 || mbits <= 0 || (mode != "pace" && mode != "burst")) {
    std::fprintf(stderr, "bad arguments\n");
    return 2;
  }
  WSADATA wsaData;
  WSAStartup(0x0202, &wsaData);

  // Per group of pictures: one key frame of 4 units, 24 frames of 1 unit.
  const double bytesPerGop = mbits * 1e6 / 8 * kGop / kFps;
  const size_t unit = static_cast<size_t>(bytesPerGop / (4 + kGop - 1));
  std::vector<unsigned char> frame(unit * 4);
  unsigned state = 12345;
  for (unsigned char& b : frame) {
    state = state * 1103515245u + 12345u;
    b = static_cast<unsigned char>(state >> 24);
  }

  CTSSender::tagOPTIONS options;
  options.nPacketsPerDatagram = 7;
  options.bRtp = true;
  options.bPacing = mode == "pace";
  CTSSender sender;
  if (!sender.Init(argv[1], 0, options)) {
    std::fprintf(stderr, "cannot create the sender\n");
    return 1;
  }
  const int frames = seconds * kFps;
  const uint64_t start = TvkMonotonicMicroseconds();
  for (int n = 0; n < frames; ++n) {
    // Written as a live encoder writes: each frame at its time.
    const uint64_t due = start + static_cast<uint64_t>(n) * 1000000u / kFps;
    for (uint64_t now = TvkMonotonicMicroseconds(); now < due; now = TvkMonotonicMicroseconds()) {
      Sleep(static_cast<DWORD>((due - now + 999) / 1000));
    }
    TVK_FRAME_INFO info = {};
    info.keyFrame = n % kGop == 0;
    info.pts = info.dts = 90000 + kFrameStep * n;
    const size_t length = n % kGop == 0 ? unit * 4 : unit;
    sender.WriteData(1, frame.data(), static_cast<int>(length),
                     reinterpret_cast<const unsigned char*>(&info));
  }
  for (int wait = 0; wait < 500 && !sender.IsPacerIdle(); ++wait) {
    Sleep(10);
  }
  const CTSSender::tagSTATS stats = sender.Stats();
  unsigned long long sent = 0;
  unsigned long long refused = 0;
  for (CTSSender::tagSENDER_DATA* pData : sender.Destinations()) {
    sent += pData->nSent.load();
    refused += pData->nRefused.load();
  }
  std::printf("frames %llu datagrams %llu sent %llu refused %llu\n", stats.nFrames,
              stats.nPackets / 7, sent, refused);
  sender.Uninit();
  WSACleanup();
  return 0;
}
