/*
 * Takes FLV tags apart into per-codec video and audio tracks and rebuilds raw elementary streams
 * from those tracks. ReadEnhancedFlvVideo reads single-track extended video. ReadEnhancedFlvTracks
 * also reads legacy AVC/AAC tags and multitrack messages, routing each track body by id through
 * TakeVideoBody or TakeAudioBody. ElementaryStream and AdtsStream then join a track's
 * configuration record and frames into Annex-B H.264/HEVC, AV1 OBUs behind temporal delimiters, or
 * ADTS AAC, returning an empty result on malformed input. Reading errors go into an error string,
 * and reading stops at the first one.
 */
#include "support/EnhancedFlv.h"

#include <utility>

namespace tvktest {
namespace {

// FourCCs as big-endian 32-bit numbers, compared with Be of the four bytes after a tag's first
// byte.
constexpr uint32_t kHvc1 = 0x68766331;
constexpr uint32_t kAv01 = 0x61763031;
constexpr uint32_t kAvc1 = 0x61766331;
constexpr uint32_t kMp4a = 0x6D703461;
const uint8_t kStartCode[] = {0, 0, 0, 1};

// Big-endian value of n bytes, with n at most 4. For example, {0x00, 0x01, 0x02} gives 0x102.
uint32_t Be(const uint8_t* p, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = v << 8 | p[i];
  return v;
}

void Append(Bytes* out, const uint8_t* p, size_t n) { out->insert(out->end(), p, p + n); }

// A frame's NAL units, each behind its 4-byte length, as Annex-B.
bool AppendLengthPrefixed(Bytes* out, const Bytes& data) {
  // The loop ends when fewer than 4 bytes remain, so 1 to 3 trailing bytes are dropped without
  // error.
  for (size_t at = 0; at + 4 <= data.size();) {
    const size_t n = Be(&data[at], 4);
    // Written as a subtraction so that a huge length cannot wrap at + 4 + n. A length running past
    // the end fails the whole frame.
    if (n > data.size() - at - 4) return false;
    Append(out, kStartCode, 4);
    Append(out, &data[at + 4], n);
    at += 4 + n;
  }
  return true;
}

// Walks OBUs with size fields: type and the whole OBU's extent.
template <class Visit>
bool ForEachObu(const uint8_t* p, size_t n, Visit visit) {
  size_t pos = 0;
  while (pos < n) {
    const uint8_t header = p[pos];
    // Bit 2 of the header adds an extension byte. Bit 1 must be set for the OBU to carry a size
    // field, since otherwise its extent is unknown; at least one size byte must also follow the
    // header.
    const size_t headerSize = (header & 0x04) ? 2 : 1;
    if ((header & 0x02) == 0 || pos + headerSize >= n) return false;
    uint64_t size = 0;
    size_t i = pos + headerSize;
    // leb128: 7 bits per byte, lowest group first, continuing while the top bit is set. More than
    // 8 bytes fails. For example, 0x85 0x01 gives 5 + 1 × 128 = 133.
    for (int shift = 0;; shift += 7) {
      if (i >= n || shift > 56) return false;
      size |= static_cast<uint64_t>(p[i] & 0x7F) << shift;
      if ((p[i++] & 0x80) == 0) break;
    }
    if (size > n - i) return false;
    // The visitor gets the OBU type from header bits 3 to 6, the whole OBU from its first header
    // byte, and the payload alone.
    visit((header >> 3) & 0x0F, p + pos, i - pos + size, p + i, static_cast<size_t>(size));
    pos = i + static_cast<size_t>(size);
  }
  return true;
}

}  // namespace

ExVideoTrack ReadEnhancedFlvVideo(const std::vector<FlvTag>& tags) {
  ExVideoTrack track;
  for (const FlvTag& tag : tags) {
    // Only extended video tags are read: those with the top bit of the first byte set. Legacy
    // video and all audio are skipped.
    if (tag.type != 9 || tag.data.empty() || (tag.data[0] & 0x80) == 0) continue;
    const Bytes& d = tag.data;
    if (d.size() < 5) {
      track.error = "extended video tag shorter than its header";
      return track;
    }
    const int frameType = (d[0] >> 4) & 0x07;
    const int packetType = d[0] & 0x0F;
    if (packetType == 6) continue;  // multitrack: ReadEnhancedFlvTracks
    const uint32_t fourCc = Be(&d[1], 4);
    // Every extended tag must carry the FourCC of the first one; a change ends reading with the
    // error set.
    if (track.fourCc != 0 && fourCc != track.fourCc) {
      track.error = "the FourCC changed";
      return track;
    }
    track.fourCc = fourCc;
    size_t at = 5;
    // Packet type 0 replaces the stored configuration record, so the last one wins; sequenceStarts
    // counts how many arrived.
    if (packetType == 0) {
      track.config.assign(d.begin() + 5, d.end());
      ++track.sequenceStarts;
      continue;
    }
    ExVideoFrame frame;
    frame.dts = tag.timestamp;
    frame.key = frameType == 1;
    // Only HEVC's packet type 1 has a 3-byte composition time taken off here. Packet type 3, and
    // type 1 of any other FourCC, start the data at byte 5.
    if (packetType == 1 && fourCc == kHvc1) {
      if (d.size() < 8) {
        track.error = "CodedFrames without a composition time";
        return track;
      }
      int32_t cto = static_cast<int32_t>(Be(&d[5], 3));
      // Sign-extends 24 bits: 0xFFFFFF becomes -1, and 0x800000 becomes -8388608.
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
    // c[22] is the array count. Each array has a type byte and a 2-byte NAL count, and each NAL
    // has a 2-byte length. Every parameter set goes out ahead of the frames, behind a 4-byte start
    // code.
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
      // A frame whose length prefixes do not fit empties the whole result, so a caller sees any
      // failure as an empty stream.
      if (!AppendLengthPrefixed(&out, f.data)) return Bytes();
    }
    return out;
  }
  if (track.fourCc == kAvc1) {
    // AVCDecoderConfigurationRecord: 5 bytes, the SPS list, the PPS list.
    if (c.size() < 6) return Bytes();
    size_t at = 5;
    for (int list = 0; list < 2; ++list) {
      if (at >= c.size()) return Bytes();
      // The SPS count is the low 5 bits of its byte, since the top 3 bits are reserved; the PPS
      // count uses the whole byte.
      const int count = list == 0 ? (c[at] & 0x1F) : c[at];
      ++at;
      for (int i = 0; i < count; ++i) {
        if (at + 2 > c.size()) return Bytes();
        const size_t n = Be(&c[at], 2);
        if (at + 2 + n > c.size()) return Bytes();
        Append(&out, kStartCode, 4);
        Append(&out, &c[at + 2], n);
        at += 2 + n;
      }
    }
    for (const ExVideoFrame& f : track.frames) {
      if (!AppendLengthPrefixed(&out, f.data)) return Bytes();
    }
    return out;
  }
  if (track.fourCc == kAv01) {
    // The AV1 configuration record must begin with the 0x81 marker/version byte and have its 4
    // fixed bytes; its configuration OBUs follow from byte 4.
    if (c.size() < 4 || c[0] != 0x81) return Bytes();
    // A temporal delimiter OBU (type 2, size field present, size 0), written before every frame.
    const uint8_t delimiter[] = {0x12, 0x00};
    bool first = true;
    for (const ExVideoFrame& f : track.frames) {
      Append(&out, delimiter, 2);
      // The record's configuration OBUs go once, into the first temporal unit only.
      if (first) Append(&out, c.data() + 4, c.size() - 4);
      first = false;
      Append(&out, f.data.data(), f.data.size());
    }
    return out;
  }
  // Any other FourCC, including 0 for a track never seen, gives an empty stream.
  return Bytes();
}

namespace {

// One track's body of a video message, its header already read.
void TakeVideoBody(ExVideoTrack* t, uint32_t fourCc, int packetType, int frameType,
                   uint32_t dts, const uint8_t* p, size_t n, std::string* error) {
  // A track keeps the first FourCC it sees. A different one later sets the error and its body is
  // dropped.
  if (t->fourCc != 0 && t->fourCc != fourCc) {
    *error = "a track's FourCC changed";
    return;
  }
  t->fourCc = fourCc;
  // Type 0 stores the configuration record, 2 counts an end, and 4 keeps each metadata body. Types
  // 1 and 3 become frames; any other type is ignored after the FourCC is recorded.
  switch (packetType) {
    case 0:
      t->config.assign(p, p + n);
      ++t->sequenceStarts;
      return;
    case 2:
      ++t->sequenceEnds;
      return;
    case 4:
      t->metadata.emplace_back(p, p + n);
      return;
    case 1:
    case 3:
      break;
    default:
      return;
  }
  ExVideoFrame f;
  f.dts = dts;
  f.key = frameType == 1;
  // Only packet type 1 of HEVC or AVC carries the signed 24-bit composition time. For other codecs
  // and for type 3, the whole body is data and cto is left as the frame's default.
  if (packetType == 1 && (fourCc == kHvc1 || fourCc == kAvc1)) {
    if (n < 3) {
      *error = "CodedFrames without a composition time";
      return;
    }
    const int32_t cto = static_cast<int32_t>(Be(p, 3));
    f.cto = cto >= 0x800000 ? cto - 0x1000000 : cto;
    p += 3;
    n -= 3;
  }
  f.data.assign(p, p + n);
  t->frames.push_back(std::move(f));
}

void TakeAudioBody(ExAudioTrack* t, uint32_t fourCc, int packetType, uint32_t dts,
                   const uint8_t* p, size_t n, std::string* error) {
  if (t->fourCc != 0 && t->fourCc != fourCc) {
    *error = "a track's FourCC changed";
    return;
  }
  t->fourCc = fourCc;
  if (packetType == 0) {
    t->config.assign(p, p + n);
    ++t->sequenceStarts;
  } else if (packetType == 2) {
    ++t->sequenceEnds;
  } else if (packetType == 1) {
    // Only packet type 1 becomes a frame; other types change nothing but the FourCC.
    t->frames.push_back(ExAudioFrame{dts, Bytes(p, p + n)});
  }
}

// The tracks of an extended message from at (behind the first byte):
// multitrack type and packet type, the shared FourCC, then per track its
// FourCC (many codecs), id and size (many tracks). take(id, fourCc,
// packetType, body, size).
template <class Take>
bool ForEachTrack(const Bytes& d, Take take, std::string* error) {
  if (d.size() < 2) {
    *error = "multitrack tag shorter than its header";
    return false;
  }
  // The second byte holds the multitrack type in its high nibble and, in its low nibble, the
  // packet type shared by all tracks. Types 0 to 2 are accepted and anything higher fails.
  const int multitrackType = d[1] >> 4;
  const int packetType = d[1] & 0x0F;
  if (multitrackType > 2) {
    *error = "unknown multitrack type";
    return false;
  }
  size_t at = 2;
  uint32_t fourCc = 0;
  // Types 0 and 1 carry one FourCC for all tracks, right after these two bytes. Type 2 reads a
  // FourCC before each track.
  if (multitrackType != 2) {
    if (d.size() < at + 4) {
      *error = "multitrack tag without its FourCC";
      return false;
    }
    fourCc = Be(&d[at], 4);
    at += 4;
  }
  while (at < d.size()) {
    if (multitrackType == 2) {
      if (d.size() < at + 4) break;
      fourCc = Be(&d[at], 4);
      at += 4;
    }
    if (at >= d.size()) break;
    const int id = d[at++];
    size_t size = d.size() - at;
    // Type 0 has no size field: its single track runs to the end, and the loop returns after it.
    // Types 1 and 2 give each body a 24-bit size.
    if (multitrackType != 0) {
      if (d.size() < at + 3) break;
      size = Be(&d[at], 3);
      at += 3;
      if (size > d.size() - at) break;
    }
    take(id, fourCc, packetType, d.data() + at, size);
    at += size;
    if (multitrackType == 0) return true;
  }
  // A header or body that did not fit leaves at short of the end, and is reported as cut short.
  // Tracks taken before it are kept.
  if (at != d.size()) {
    *error = "multitrack tag cut short";
    return false;
  }
  return true;
}

}  // namespace

// Legacy and extended tags feed the same tracks by id. Legacy AVC and AAC go to track 0 as avc1
// and mp4a, so switching track 0 to another FourCC sets the error.
ExTracks ReadEnhancedFlvTracks(const std::vector<FlvTag>& tags) {
  ExTracks out;
  for (const FlvTag& tag : tags) {
    const Bytes& d = tag.data;
    if (d.empty() || (tag.type != 8 && tag.type != 9)) continue;
    if (tag.type == 9) {
      const int frameType = (d[0] >> 4) & 0x07;
      if ((d[0] & 0x80) == 0) {
        // FLV's own H.264: packet type, composition time, then the body.
        if ((d[0] & 0x0F) != 7 || frameType == 5) continue;
        if (d.size() < 5) {
          out.error = "AVC tag shorter than its header";
          break;
        }
        // AVCPacketType 0 is kept as 0 and 1 as 1; anything else is mapped to 2, a sequence end.
        const int packetType = d[1] == 0 ? 0 : d[1] == 1 ? 1 : 2;
        Bytes body(d.begin() + 2, d.end());  // composition time and data, as CodedFrames has them
        // For a sequence header, the composition time is dropped so the stored record is the
        // record alone. For example, data 0x17 0 0 0 0 R... leaves body R....
        if (packetType == 0) body.erase(body.begin(), body.begin() + 3);
        TakeVideoBody(&out.video[0], kAvc1, packetType, frameType, tag.timestamp, body.data(),
                      body.size(), &out.error);
      } else if ((d[0] & 0x0F) == 6) {
        ForEachTrack(d, [&](int id, uint32_t fourCc, int packetType, const uint8_t* p, size_t n) {
          TakeVideoBody(&out.video[id], fourCc, packetType, frameType, tag.timestamp, p, n,
                        &out.error);
        }, &out.error);
      } else {
        const int packetType = d[0] & 0x0F;
        if (frameType == 5 && packetType != 4) continue;  // a video command
        if (d.size() < 5) {
          out.error = "extended video tag shorter than its header";
          break;
        }
        TakeVideoBody(&out.video[0], Be(&d[1], 4), packetType, frameType, tag.timestamp,
                      d.data() + 5, d.size() - 5, &out.error);
      }
    } else {
      const int soundFormat = d[0] >> 4;
      // Sound format 10 is AAC: byte 1 is 0 for the AudioSpecificConfig and anything else for a
      // raw frame, whose data starts at byte 2.
      if (soundFormat == 10) {
        if (d.size() < 2) {
          out.error = "AAC tag shorter than its header";
          break;
        }
        TakeAudioBody(&out.audio[0], kMp4a, d[1] == 0 ? 0 : 1, tag.timestamp, d.data() + 2,
                      d.size() - 2, &out.error);
      } else if (soundFormat == 9 && (d[0] & 0x0F) == 5) {
        ForEachTrack(d, [&](int id, uint32_t fourCc, int packetType, const uint8_t* p, size_t n) {
          TakeAudioBody(&out.audio[id], fourCc, packetType, tag.timestamp, p, n, &out.error);
        }, &out.error);
      } else if (soundFormat == 9) {
        if (d.size() < 5) {
          out.error = "extended audio tag shorter than its header";
          break;
        }
        TakeAudioBody(&out.audio[0], Be(&d[1], 4), d[0] & 0x0F, tag.timestamp, d.data() + 5,
                      d.size() - 5, &out.error);
      }
    }
    // Errors set inside ForEachTrack or the Take functions also stop the loop here. Tracks keep
    // what was read before the error.
    if (!out.error.empty()) break;
  }
  return out;
}

Bytes AdtsStream(const ExAudioTrack& track) {
  const Bytes& c = track.config;
  // The AudioSpecificConfig is read as a 5-bit object type, a 4-bit frequency index and a 4-bit
  // channel count. For example, 0x12 0x10 gives type 2, index 4 and 2 channels.
  if (track.fourCc != kMp4a || c.size() < 2) return Bytes();
  const int objectType = c[0] >> 3;
  const int frequency = ((c[0] & 0x07) << 1) | (c[1] >> 7);
  const int channels = (c[1] >> 3) & 0x0F;
  // Only object types 1 to 4 fit ADTS's 2-bit profile, stored as type - 1. Frequency indices above
  // 12, including the escape, are refused.
  if (objectType < 1 || objectType > 4 || frequency > 12 || channels > 7) return Bytes();
  Bytes out;
  for (const ExAudioFrame& f : track.frames) {
    // The frame length includes the 7-byte header. It is spread as 2, 8 and 3 bits over bytes 3 to
    // 5; for example, 100 data bytes give n = 107, so the bytes are 0x00 in the low bits, 0x0D and
    // 0x7F.
    const size_t n = 7 + f.data.size();
    const uint8_t header[7] = {
        0xFF, 0xF1,  // sync word, MPEG-4, no CRC
        static_cast<uint8_t>((objectType - 1) << 6 | frequency << 2 | channels >> 2),
        static_cast<uint8_t>((channels & 3) << 6 | ((n >> 11) & 3)),
        static_cast<uint8_t>(n >> 3), static_cast<uint8_t>((n & 7) << 5 | 0x1F), 0xFC};
    Append(&out, header, 7);
    Append(&out, f.data.data(), f.data.size());
  }
  return out;
}

// Any 3-byte start code is found, which also matches the tail of a 4-byte one. The NAL type is
// taken from bits 1 to 6 of the next byte, and types 16 to 23 form the IRAP range.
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
  // A malformed OBU stops the walk, but any key frame found before it still counts, because
  // ForEachObu's result is ignored.
  ForEachObu(p, n, [&](int type, const uint8_t*, size_t, const uint8_t* payload, size_t size) {
    // OBU_FRAME or OBU_FRAME_HEADER: show_existing_frame 0, frame_type KEY, show_frame 1.
    if ((type == 6 || type == 3) && size > 0 && (payload[0] & 0xF0) == 0x10) key = true;
  });
  return key;
}

}  // namespace tvktest
