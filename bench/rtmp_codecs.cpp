// The video message path per codec: every frame of an H.264, an HEVC and an
// AV1 clip of the same pictures packed by its codec's packer (H.264's
// CRtmpAvcPacker, HEVC's and AV1's Enhanced RTMP packers) and cut into
// 16,384-byte chunks in one reused buffer, as the client does before it
// queues a message. Rounds alternate between the codecs; medians of CPU
// seconds per GB of media, against H.264's.
//
// usage: bench_rtmp_codecs clip.h264 clip.hevc clip.obu [rounds]
//        (access unit delimiters in front of every H.264 and HEVC access
//        unit, AV1 as an OBU stream; docs/PERFORMANCE.md gives the ffmpeg
//        commands that make them)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <vector>

#include "ChunkRound.h"
#include "rtmp/RtmpAv1Packer.h"
#include "rtmp/RtmpAvcPacker.h"
#include "rtmp/RtmpChunkWriter.h"
#include "rtmp/RtmpHevcPacker.h"
#include "video/AnnexBScanner.h"
#include "video/Av1Obu.h"

namespace {

enum Codec { kH264, kHevc, kAv1 };

using tvkbench::Clip;
using tvkbench::Pass;

bool ReadFile(const char* path, std::vector<uint8_t>* bytes) {
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return false;
  uint8_t buffer[1 << 16];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
    bytes->insert(bytes->end(), buffer, buffer + n);
  std::fclose(f);
  return true;
}

// Access units begin at their delimiters (H.264 type 9, HEVC type 35);
// temporal units at their temporal delimiters. Loading is not measured.
Clip LoadClip(const char* path, Codec codec) {
  Clip clip;
  if (!ReadFile(path, &clip.bytes)) return clip;
  const uint8_t* base = clip.bytes.data();
  const size_t size = clip.bytes.size();
  auto close = [&](size_t end) {
    if (!clip.units.empty() && clip.units.back().length == 0) {
      clip.units.back().length = end - clip.units.back().offset;
    }
  };
  if (codec == kAv1) {
    CAv1ObuReader reader(base, size);
    Av1Obu obu;
    while (reader.Next(&obu) == CAv1ObuReader::OBU_OK) {
      const size_t at = static_cast<size_t>(obu.data - base);
      if (obu.type == AV1_OBU_TEMPORAL_DELIMITER) {
        close(at);
        clip.units.push_back(Clip::Unit{at, 0, false});
      }
    }
  } else {
    CAnnexBScanner scanner(base, size);
    const uint8_t* nal;
    size_t n;
    while (scanner.Next(&nal, &n)) {
      const int type = codec == kHevc ? (nal[0] >> 1) & 0x3F : nal[0] & 0x1F;
      size_t at = static_cast<size_t>(nal - base) - 3;
      if (at > 0 && base[at - 1] == 0) --at;
      if (type == (codec == kHevc ? 35 : 9)) {
        close(at);
        clip.units.push_back(Clip::Unit{at, 0, false});
      } else if (!clip.units.empty()) {
        clip.units.back().key |= codec == kHevc ? (type >= 16 && type <= 23) : type == 5;
      }
    }
  }
  close(size);
  return clip;
}

Pass Run(const Clip& clip, IRtmpVideoPacker& packer, std::vector<char>& out) {
  return tvkbench::ChunkRound(
      clip, out, [&](const uint8_t* data, size_t length, bool key, RtmpBodyParts* parts) {
        return packer.PackFrame(data, length, key, 40, parts);
      });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s clip.h264 clip.hevc clip.obu [rounds]\n", argv[0]);
    return 2;
  }
  const int rounds = argc > 4 ? std::atoi(argv[4]) : 15;
  const char* names[] = {"h264", "hevc", "av1"};
  Clip clips[3];
  std::unique_ptr<IRtmpVideoPacker> packers[3] = {
      std::unique_ptr<IRtmpVideoPacker>(new CRtmpAvcPacker()),
      std::unique_ptr<IRtmpVideoPacker>(new CRtmpHevcPacker()),
      std::unique_ptr<IRtmpVideoPacker>(new CRtmpAv1Packer())};
  size_t largest = 0;
  for (int c = 0; c < 3; ++c) {
    clips[c] = LoadClip(argv[1 + c], static_cast<Codec>(c));
    if (clips[c].units.empty()) {
      std::fprintf(stderr, "%s: no frames\n", argv[1 + c]);
      return 3;
    }
    // As the client does: the configuration from the first frame.
    packers[c]->TakeConfiguration(clips[c].bytes.data(), clips[c].units[0].length);
    for (const Clip::Unit& f : clips[c].units) largest = std::max(largest, f.length);
  }
  std::vector<char> out(largest * 2 + 65536);
  std::vector<double> seconds[3];
  unsigned long long check = 0;
  for (int c = 0; c < 3; ++c) Run(clips[c], *packers[c], out);  // warm-up
  for (int r = 0; r < rounds; ++r) {
    for (int c = 0; c < 3; ++c) {
      const Pass p = Run(clips[c], *packers[c], out);
      seconds[c].push_back(p.seconds);
      check += p.checksum;
    }
  }
  std::printf("%d rounds (checksum %llu)\n", rounds, check % 1000);
  double h264 = 0;
  for (int c = 0; c < 3; ++c) {
    const double gb = static_cast<double>(clips[c].bytes.size()) / 1e9;
    const double perGb = tvkbench::Median(seconds[c]) / gb;
    if (c == 0) h264 = perGb;
    std::printf("%-5s %7.1f MB %6zu frames %8.3f CPU s/GB  (%+.1f %% against h264)\n", names[c],
                static_cast<double>(clips[c].bytes.size()) / 1e6, clips[c].units.size(), perGb,
                (perGb / h264 - 1) * 100);
  }
  return 0;
}
