#include "support/EnhancedFlv.h"

namespace tvktest {
namespace {

constexpr uint32_t kHvc1 = 0x68766331;
constexpr uint32_t kAv01 = 0x61763031;
const uint8_t kStartCode[] = {0, 0, 0, 1};

uint32_t Be(const uint8_t* p, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = v << 8 | p[i];
  return v;
}

void Append(Bytes* out, const uint8_t* p, size_t n) { out->insert(out->end(), p, p + n); }

// Walks OBUs with size fields: type and the whole OBU's extent.
template <class Visit>
bool ForEachObu(const uint8_t* p, size_t n, Visit visit) {
  size_t pos = 0;
  while (pos < n) {
    const uint8_t header = p[pos];
    const size_t headerSize = (header & 0x04) ? 2 : 1;
    if ((header & 0x02) == 0 || pos + headerSize >= n) return false;
    uint64_t size = 0;
    size_t i = pos + headerSize;
    for (int shift = 0;; shift += 7) {
      if (i >= n || shift > 56) return false;
      size |= static_cast<uint64_t>(p[i] & 0x7F) << shift;
      if ((p[i++] & 0x80) == 0) break;
    }
    if (size > n - i) return false;
    visit((header >> 3) & 0x0F, p + pos, i - pos + size, p + i, static_cast<size_t>(size));
    pos = i + static_cast<size_t>(size);
  }
  return true;
}

}  // namespace

ExVideoTrack ReadEnhancedFlvVideo(const std::vector<FlvTag>& tags) {
  ExVideoTrack track;
  for (const FlvTag& tag : tags) {
    if (tag.type != 9 || tag.data.empty() || (tag.data[0] & 0x80) == 0) continue;
    const Bytes& d = tag.data;
    if (d.size() < 5) {
      track.error = "extended video tag shorter than its header";
      return track;
    }
    const int frameType = (d[0] >> 4) & 0x07;
    const int packetType = d[0] & 0x0F;
    const uint32_t fourCc = Be(&d[1], 4);
    if (track.fourCc != 0 && fourCc != track.fourCc) {
      track.error = "the FourCC changed";
      return track;
    }
    track.fourCc = fourCc;
    size_t at = 5;
    if (packetType == 0) {
      track.config.assign(d.begin() + 5, d.end());
      ++track.sequenceStarts;
      continue;
    }
    ExVideoFrame frame;
    frame.dts = tag.timestamp;
    frame.key = frameType == 1;
    if (packetType == 1 && fourCc == kHvc1) {
      if (d.size() < 8) {
        track.error = "CodedFrames without a composition time";
        return track;
      }
      int32_t cto = static_cast<int32_t>(Be(&d[5], 3));
      frame.cto = cto >= 0x800000 ? cto - 0x1000000 : cto;
      at = 8;
    } else if (packetType != 1 && packetType != 3) {
      continue;  // sequence end, metadata: nothing to decode
    }
    frame.data.assign(d.begin() + static_cast<long>(at), d.end());
    track.frames.push_back(frame);
  }
  return track;
}

Bytes ElementaryStream(const ExVideoTrack& track) {
  Bytes out;
  const Bytes& c = track.config;
  if (track.fourCc == kHvc1) {
    // HEVCDecoderConfigurationRecord: 22 bytes, then the arrays.
    if (c.size() < 23) return Bytes();
    size_t at = 23;
    for (int a = 0; a < c[22]; ++a) {
      if (at + 3 > c.size()) return Bytes();
      const size_t count = Be(&c[at + 1], 2);
      at += 3;
      for (size_t i = 0; i < count; ++i) {
        if (at + 2 > c.size()) return Bytes();
        const size_t n = Be(&c[at], 2);
        if (at + 2 + n > c.size()) return Bytes();
        Append(&out, kStartCode, 4);
        Append(&out, &c[at + 2], n);
        at += 2 + n;
      }
    }
    for (const ExVideoFrame& f : track.frames) {
      for (size_t at2 = 0; at2 + 4 <= f.data.size();) {
        const size_t n = Be(&f.data[at2], 4);
        if (n > f.data.size() - at2 - 4) return Bytes();
        Append(&out, kStartCode, 4);
        Append(&out, &f.data[at2 + 4], n);
        at2 += 4 + n;
      }
    }
    return out;
  }
  if (track.fourCc == kAv01) {
    if (c.size() < 4 || c[0] != 0x81) return Bytes();
    const uint8_t delimiter[] = {0x12, 0x00};
    bool first = true;
    for (const ExVideoFrame& f : track.frames) {
      Append(&out, delimiter, 2);
      if (first) Append(&out, c.data() + 4, c.size() - 4);
      first = false;
      Append(&out, f.data.data(), f.data.size());
    }
    return out;
  }
  return Bytes();
}

bool HevcAccessUnitHasIrap(const uint8_t* p, size_t n) {
  for (size_t i = 0; i + 3 < n; ++i) {
    if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1) {
      const int type = (p[i + 3] >> 1) & 0x3F;
      if (type >= 16 && type <= 23) return true;
    }
  }
  return false;
}

bool Av1TemporalUnitHasShownKeyFrame(const uint8_t* p, size_t n) {
  bool key = false;
  ForEachObu(p, n, [&](int type, const uint8_t*, size_t, const uint8_t* payload, size_t size) {
    // OBU_FRAME or OBU_FRAME_HEADER: show_existing_frame 0, frame_type KEY, show_frame 1.
    if ((type == 6 || type == 3) && size > 0 && (payload[0] & 0xF0) == 0x10) key = true;
  });
  return key;
}

}  // namespace tvktest
