// The video message path in isolation: every access unit of an Annex-B file
// packed and cut into 16,384-byte chunks in one reused buffer, as the client
// does before it queues a message, two ways side by side in one run:
//   whole  - the former form: one 4-byte length in front of the whole access
//            unit, start codes and all (a plain copy into the chunks);
//   nal    - CRtmpAvcPacker: each NAL unit behind its own length, found by
//            the Annex-B scanner, copied once into the chunks.
// Rounds alternate between the two; medians of CPU seconds per GB of media.
//
// usage: bench_rtmp_pack clip.h264 [rounds]   (bench/rtmp_pack.py makes the clip)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "rtmp_peers/MediaSplit.h"

#include "rtmp/RtmpAvcPacker.h"
#include "ChunkRound.h"
#include "rtmp/RtmpChunkWriter.h"

namespace {

using tvkbench::Clip;
using tvkbench::Pass;

Clip LoadClip(const char* path) {
  Clip clip;
  MediaStream stream(path);
  if (!stream.Ok()) return clip;
  AccessUnitReader reader(stream);
  MediaFrame frame;
  while (reader.Next(frame)) {
    clip.units.push_back(Clip::Unit{clip.bytes.size(), frame.length, frame.key});
    clip.bytes.insert(clip.bytes.end(), frame.data, frame.data + frame.length);
  }
  return clip;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s clip.h264 [rounds]\n", argv[0]);
    return 2;
  }
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 15;
  const Clip clip = LoadClip(argv[1]);
  if (clip.units.empty()) {
    std::fprintf(stderr, "no access units\n");
    return 3;
  }
  size_t largest = 0;
  for (const Clip::Unit& f : clip.units) largest = std::max(largest, f.length);
  std::vector<char> out(largest * 2 + 65536);

  char prefix[9];
  auto whole = [&](const unsigned char* data, size_t length, bool key, RtmpBodyParts* parts) {
    prefix[0] = static_cast<char>(key ? 0x17 : 0x27);
    prefix[1] = 1;
    prefix[2] = prefix[3] = prefix[4] = 0;
    for (int i = 0; i < 4; ++i) prefix[5 + i] = static_cast<char>(length >> (24 - 8 * i));
    parts->clear();
    parts->push_back(RtmpBodyPart{prefix, sizeof prefix});
    parts->push_back(RtmpBodyPart{reinterpret_cast<const char*>(data), length});
    return true;
  };
  CRtmpAvcPacker packer;
  auto nal = [&](const unsigned char* data, size_t length, bool key, RtmpBodyParts* parts) {
    packer.PackFrame(data, length, key, 0, parts);
    return true;
  };

  // One warm-up pass each: first touch of the output buffer and the caches.
  tvkbench::ChunkRound(clip, out, whole);
  tvkbench::ChunkRound(clip, out, nal);
  std::vector<double> wholeSec, nalSec;
  unsigned long long check = 0;
  for (int r = 0; r < rounds; ++r) {
    const Pass a = tvkbench::ChunkRound(clip, out, whole);
    const Pass b = tvkbench::ChunkRound(clip, out, nal);
    wholeSec.push_back(a.seconds);
    nalSec.push_back(b.seconds);
    check += a.checksum ^ b.checksum;
  }
  const double gb = static_cast<double>(clip.bytes.size()) / 1e9;
  const double w = tvkbench::Median(wholeSec) / gb, n = tvkbench::Median(nalSec) / gb;
  std::printf("media %.1f MB, %zu access units, %d rounds (checksum %llu)\n",
              static_cast<double>(clip.bytes.size()) / 1e6, clip.units.size(), rounds, check % 1000);
  std::printf("%-6s %8.3f CPU s/GB\n%-6s %8.3f CPU s/GB  (%+.1f %%)\n", "whole", w, "nal", n,
              (n / w - 1) * 100);
  return 0;
}
