// Benchmark host for the transport stream sender: reads an Annex-B H.264 file
// and an ADTS AAC file, and writes every frame at full speed (no pacing) to the
// destinations given, then prints how many TS packets one destination got.
//
// usage: bench_ts_send DESTINATIONS clip.h264 clip.aac [batch|plain-batch|per-packet]
//   batch       the sender as shipped (segmentation offload where the OS has it)
//   plain-batch batched system calls without segmentation offload
//   per-packet  one send call per packet and destination
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "rtmp_peers/MediaSplit.h"
#include "tavik.h"
#include "ts/DestinationText.h"
#include "ts/TSSender.h"
#include "ts/UDPSocket.h"

namespace {

const long long kVideoStep = 3600;  // 25 frames per second in 90 kHz units
const long long kAudioStep = 1920;  // 1024 samples at 48 kHz

// The sender adds its own access unit delimiter; drop the one the file has.
void SkipDelimiter(MediaFrame* frame) {
  const unsigned char* p = frame->data;
  if (frame->length >= 6 && p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 1 &&
      (p[4] & 0x1F) == 9) {
    frame->data += 6;
    frame->length -= 6;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s DESTINATIONS clip.h264 clip.aac [mode]\n", argv[0]);
    return 2;
  }
  const std::string mode = argc > 4 ? argv[4] : "batch";
  if (mode != "batch" && mode != "plain-batch" && mode != "per-packet") {
    std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
    return 2;
  }
  WSADATA wsaData;
  WSAStartup(0x0202, &wsaData);
  // Streamed through reused buffers and split as they are sent.
  MediaStream videoFile(argv[2]);
  MediaStream audioFile(argv[3], 64 << 10);
  AccessUnitReader videoFrames(videoFile);
  AdtsReader audioFrames(audioFile);
  MediaFrame video{};
  MediaFrame audio{};
  bool videoLeft = videoFrames.Next(video);
  bool audioLeft = audioFrames.Next(audio);
  if (!videoLeft || !audioLeft) {
    std::fprintf(stderr, "no frames in the media files\n");
    return 1;
  }

  // per-packet: the sender only multiplexes; this host sends each packet itself.
  const bool bOwnSockets = mode == "per-packet";
  std::unique_ptr<CTSSender> sender(new CTSSender);
  sender->Init(bOwnSockets ? "" : argv[1], 1);
  std::vector<std::unique_ptr<CUDPSocket>> sockets;
  std::vector<CIpAddress> targets;
  if (bOwnSockets) {
    std::vector<TSDestinationEntry> entries;
    ParseTSDestinationText(argv[1], entries);
    for (const TSDestinationEntry& e : entries) {
      sockets.emplace_back(new CUDPSocket);
      sockets.back()->Create(CIpAddress(static_cast<unsigned long>(INADDR_ANY), 0));
      targets.emplace_back(e.szHost, e.port);
    }
  } else if (mode == "plain-batch") {
    for (CTSSender::tagSENDER_DATA* d : sender->Destinations()) {
      d->udpSocket.GetBatch().DisableOffload();
    }
  }

  unsigned long long packets = 0;
  size_t v = 0;
  size_t a = 0;
  TVK_FRAME_INFO info = {};
  while (videoLeft || audioLeft) {
    const long long vt = static_cast<long long>(v) * kVideoStep;
    const long long at = static_cast<long long>(a) * kAudioStep;
    const bool bVideo = !audioLeft || (videoLeft && vt <= at);
    MediaFrame f = bVideo ? video : audio;
    if (bVideo) SkipDelimiter(&f);
    info.pts = info.dts = bVideo ? vt : at;
    sender->WriteData(bVideo ? 1 : 0, f.data, static_cast<int>(f.length),
                      reinterpret_cast<const unsigned char*>(&info));
    if (bVideo) {
      ++v;
      videoLeft = videoFrames.Next(video);
    } else {
      ++a;
      audioLeft = audioFrames.Next(audio);
    }
    const size_t n = sender->LastPacketCount();
    packets += n;
    if (bOwnSockets) {
      for (size_t k = 0; k < n; ++k) {
        for (size_t d = 0; d < sockets.size(); ++d) {
          int sent = 0;
          sockets[d]->SendTo(sender->LastPackets() + 188 * k, 188, &sent, targets[d]);
        }
      }
    }
  }
  sender->Uninit();
  std::printf("packets %llu\n", packets);
  WSACleanup();
  return 0;
}
