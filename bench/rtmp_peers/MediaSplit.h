// Reading and splitting the benchmark's media, shared by bench_rtmp_publish and
// the librtmp reference publisher so both hosts do the same work around the
// library they drive.
#ifndef TVK_BENCH_RTMP_PEERS_MEDIASPLIT_H
#define TVK_BENCH_RTMP_PEERS_MEDIASPLIT_H

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

struct MediaFile {
  std::unique_ptr<unsigned char[]> data;  // not zero-filled first: fread touches it once
  size_t size = 0;
};

inline MediaFile ReadMediaFile(const char* path) {
  MediaFile file;
  FILE* f = fopen(path, "rb");
  if (f == nullptr) return file;
  fseek(f, 0, SEEK_END);
  const long n = ftell(f);
  fseek(f, 0, SEEK_SET);
  if (n > 0) {
    file.data.reset(new unsigned char[static_cast<size_t>(n)]);
    file.size = fread(file.data.get(), 1, static_cast<size_t>(n), f);
  }
  fclose(f);
  return file;
}

struct MediaFrame {
  size_t offset;
  size_t length;
  bool key;
};

// Access units of an Annex-B stream, each starting at its AUD (00 00 00 01 09);
// key when it holds an IDR slice. One pass over the start codes.
inline std::vector<MediaFrame> SplitAccessUnits(const MediaFile& file) {
  std::vector<MediaFrame> frames;
  const unsigned char* v = file.data.get();
  const size_t n = file.size;
  size_t i = 2;
  while (i < n) {
    const void* hit = std::memchr(v + i, 1, n - i);
    if (hit == nullptr) break;
    const size_t one = static_cast<size_t>(static_cast<const unsigned char*>(hit) - v);
    i = one + 1;
    if (one < 2 || v[one - 1] != 0 || v[one - 2] != 0 || one + 1 >= n) continue;
    const int type = v[one + 1] & 0x1F;
    if (type == 9 && one >= 3 && v[one - 3] == 0) {
      if (!frames.empty()) frames.back().length = one - 3 - frames.back().offset;
      frames.push_back(MediaFrame{one - 3, 0, false});
    } else if (type == 5 && !frames.empty()) {
      frames.back().key = true;
    }
  }
  if (!frames.empty()) frames.back().length = n - frames.back().offset;
  return frames;
}

inline std::vector<MediaFrame> SplitAdts(const MediaFile& file) {
  std::vector<MediaFrame> frames;
  const unsigned char* v = file.data.get();
  size_t i = 0;
  while (i + 7 <= file.size && v[i] == 0xFF && (v[i + 1] & 0xF0) == 0xF0) {
    const size_t n =
        ((v[i + 3] & 0x03u) << 11) | (static_cast<size_t>(v[i + 4]) << 3) | (v[i + 5] >> 5);
    if (n < 7 || i + n > file.size) break;
    frames.push_back(MediaFrame{i, n, false});
    i += n;
  }
  return frames;
}

#endif  // TVK_BENCH_RTMP_PEERS_MEDIASPLIT_H
