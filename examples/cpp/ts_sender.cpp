// A C++ host sending an H.264 (Annex-B) file and optionally an AAC (ADTS)
// file as an MPEG transport stream over UDP in real time, with the sender's
// options, and printing its statistics at the end.
//
//   ts_sender DESTINATIONS VIDEO.h264 [AUDIO.aac] [--packets 7] [--rtp] [--pace]
//             [--ttl N] [--dscp N] [--interface ADDRESS] [--fps N]
//   ts_sender "127.0.0.1:5000;M239.1.1.1:5002" clip.h264 clip.aac --packets 7 --pace
//
// Exit code 0 when every frame was written, 1 otherwise, 2 for a bad command
// line or file. Build: see examples/CMakeLists.txt, or
//   c++ -std=c++17 ts_sender.cpp $(pkg-config --cflags --libs tavik)
#include <tavik.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Frame {
  size_t offset;
  size_t length;
  bool key;
};

std::vector<unsigned char> ReadFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

// Access units of an Annex-B stream: a unit starts at SEI, SPS, PPS, an
// access unit delimiter or a first slice (first_mb_in_slice 0) after a slice.
std::vector<Frame> AccessUnits(const std::vector<unsigned char>& b) {
  std::vector<Frame> units;
  bool sawSlice = false, key = false, started = false;
  size_t unitBegin = 0;
  for (size_t i = 0; i + 3 < b.size(); ++i) {
    if (b[i] != 0 || b[i + 1] != 0 || b[i + 2] != 1) continue;
    const size_t begin = (i > 0 && b[i - 1] == 0) ? i - 1 : i;
    const int type = b[i + 3] & 0x1F;
    const bool slice = type == 1 || type == 5;
    const bool firstSlice = slice && i + 4 < b.size() && (b[i + 4] & 0x80);
    if (sawSlice && (type == 6 || type == 7 || type == 8 || type == 9 || firstSlice)) {
      units.push_back({unitBegin, begin - unitBegin, key});
      sawSlice = key = started = false;
    }
    if (!started) unitBegin = begin;
    started = true;
    sawSlice |= slice;
    key |= type == 5;
    i += 2;
  }
  if (sawSlice) units.push_back({unitBegin, b.size() - unitBegin, key});
  return units;
}

std::vector<Frame> AdtsFrames(const std::vector<unsigned char>& b) {
  std::vector<Frame> frames;
  for (size_t pos = 0; pos + 7 <= b.size();) {
    if (b[pos] != 0xFF || (b[pos + 1] & 0xF6) != 0xF0) break;
    const size_t size = ((b[pos + 3] & 0x03u) << 11) | (b[pos + 4] << 3) | (b[pos + 5] >> 5);
    if (size < 7 || pos + size > b.size()) break;
    frames.push_back({pos, size, false});
    pos += size;
  }
  return frames;
}

int AdtsSampleRate(const std::vector<unsigned char>& b) {
  static const int kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                               22050, 16000, 12000, 11025, 8000,  7350};
  const int index = b.size() >= 7 ? (b[2] >> 2) & 0x0F : 3;
  return index < 13 ? kRates[index] : 48000;
}

int Usage(const char* program) {
  std::fprintf(stderr,
               "usage: %s DESTINATIONS VIDEO.h264 [AUDIO.aac] [--packets 1|7] [--rtp] [--pace]\n"
               "       [--ttl N] [--dscp N] [--interface ADDRESS] [--fps N]\n",
               program);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<const char*> positional;
  TVK_TS_OPTIONS options;
  std::memset(&options, 0, sizeof options);  // zero: the classic sender
  options.cbSize = sizeof options;
  int fps = 25;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--packets" && hasValue) {
      options.packetsPerDatagram = std::atoi(argv[++i]);
    } else if (arg == "--ttl" && hasValue) {
      options.ttl = std::atoi(argv[++i]);
    } else if (arg == "--dscp" && hasValue) {
      options.dscp = std::atoi(argv[++i]);
    } else if (arg == "--interface" && hasValue) {
      options.multicastInterface = argv[++i];
    } else if (arg == "--fps" && hasValue) {
      fps = std::atoi(argv[++i]);
    } else if (arg == "--rtp") {
      options.rtp = 1;
    } else if (arg == "--pace") {
      options.pacing = 1;
    } else if (arg.rfind("--", 0) == 0) {
      return Usage(argv[0]);
    } else {
      positional.push_back(argv[i]);
    }
  }
  if (positional.size() < 2 || positional.size() > 3 || fps <= 0 || fps > 240) {
    return Usage(argv[0]);
  }
  const std::vector<unsigned char> video = ReadFile(positional[1]);
  const std::vector<unsigned char> audio =
      positional.size() == 3 ? ReadFile(positional[2]) : std::vector<unsigned char>();
  const std::vector<Frame> videoFrames = AccessUnits(video);
  const std::vector<Frame> audioFrames = AdtsFrames(audio);
  if (videoFrames.empty() || (positional.size() == 3 && audioFrames.empty())) {
    std::fprintf(stderr, "no H.264 access units or ADTS frames in the files given\n");
    return 2;
  }
  const int sampleRate = AdtsSampleRate(audio);

  TVK_Initialize();
  void* sender = TVK_CreateTSSenderEx(positional[0], audioFrames.empty() ? 0 : 1, &options);
  if (sender == nullptr) {
    std::fprintf(stderr, "the library refused the sender (destinations or options)\n");
    TVK_Uninitialize();
    return 2;
  }

  // Video frame n at n/fps seconds, audio frame m at m*1024/rate seconds;
  // timestamps in 90 kHz units.
  const auto start = std::chrono::steady_clock::now();
  size_t v = 0, a = 0, written = 0;
  while (v < videoFrames.size() || a < audioFrames.size()) {
    const long long videoTs = static_cast<long long>(v) * 90000 / fps;
    const long long audioTs = static_cast<long long>(a) * 1024 * 90000 / sampleRate;
    const bool isVideo = v < videoFrames.size() && (a >= audioFrames.size() || videoTs <= audioTs);
    const Frame& frame = isVideo ? videoFrames[v++] : audioFrames[a++];
    const long long ts = isVideo ? videoTs : audioTs;
    std::this_thread::sleep_until(start + std::chrono::microseconds(ts * 100 / 9));
    TVK_FRAME_INFO info = {frame.key ? 1 : 0, 0, ts, ts};
    const unsigned char* data = (isVideo ? video.data() : audio.data()) + frame.offset;
    written += TVK_WriteTSData(sender, isVideo ? 1 : 0, data, static_cast<int>(frame.length),
                               reinterpret_cast<const unsigned char*>(&info), sizeof info);
  }

  // A paced sender is caught up when every datagram of the first destination
  // is sent or refused; wait for it (2 s at most) before destroying.
  TVK_TS_STATS stats;
  const unsigned long long perDatagram = options.packetsPerDatagram > 1 ? 7 : 1;
  bool haveStats = false;
  for (int i = 0; i < 200; ++i) {
    std::memset(&stats, 0, sizeof stats);
    stats.cbSize = sizeof stats;  // the library fills what fits in cbSize
    haveStats = TVK_GetTSStats(sender, &stats) == 1;
    if (!haveStats ||
        stats.destinations[0].datagramsSent + stats.destinations[0].datagramsRefused >=
            stats.packetsWritten / perDatagram) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (haveStats) {
    std::printf("%llu frames, %llu packets per destination\n", stats.framesWritten,
                stats.packetsWritten);
    for (unsigned i = 0; i < stats.destinationCount && i < TVK_TS_MAX_DESTINATION_STATS; ++i) {
      std::printf("  destination %u: %llu datagrams sent, %llu refused\n", i + 1,
                  stats.destinations[i].datagramsSent, stats.destinations[i].datagramsRefused);
    }
  }
  TVK_DestroyTSSender(sender);  // a paced sender discards what is not yet due
  TVK_Uninitialize();
  const size_t frames = videoFrames.size() + audioFrames.size();
  std::printf("%zu of %zu frames written\n", written, frames);
  return written == frames ? 0 : 1;
}
