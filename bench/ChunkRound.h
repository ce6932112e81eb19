// What the packing benchmarks share: a clip held in memory as access units,
// and one timed round of the video message path over it (every unit packed
// and cut into 16,384-byte chunks in one reused buffer, as the client does
// before it queues a message).
#ifndef TVK_BENCH_CHUNKROUND_H
#define TVK_BENCH_CHUNKROUND_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <vector>

#include "rtmp/RtmpChunkWriter.h"
#include "rtmp/RtmpVideoPacker.h"

namespace tvkbench {

inline double CpuSeconds() {
  return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

// Loading a clip is not what is measured: its bytes stay in memory for the
// rounds.
struct Clip {
  std::vector<uint8_t> bytes;
  struct Unit {
    size_t offset;
    size_t length;
    bool key;
  };
  std::vector<Unit> units;
};

struct Pass {
  double seconds;
  unsigned long long checksum;  // keeps the work from being optimised away
};

// pack(data, length, key, &parts) fills the body parts of one unit and
// returns false for a unit it refuses (left out of the round).
template <class Pack>
Pass ChunkRound(const Clip& clip, std::vector<char>& out, Pack pack) {
  RtmpBodyParts parts;
  unsigned long long sum = 0;
  const double start = CpuSeconds();
  for (const Clip::Unit& f : clip.units) {
    if (!pack(clip.bytes.data() + f.offset, f.length, f.key, &parts)) continue;
    size_t bodySize = 0;
    for (const RtmpBodyPart& p : parts) bodySize += p.nLength;
    const RtmpPacket packet{1, 9, 4, 40, 1, static_cast<uint32_t>(bodySize), nullptr};
    RtmpChunkHeaders headers;
    BuildRtmpChunkHeaders(packet, &headers);
    const size_t n = WriteRtmpChunks(out.data(), headers, kRtmpOutChunkSize, parts.data(),
                                     static_cast<int>(parts.size()));
    sum += static_cast<unsigned char>(out[n - 1]) + n;
  }
  return Pass{CpuSeconds() - start, sum};
}

inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace tvkbench

#endif  // TVK_BENCH_CHUNKROUND_H
