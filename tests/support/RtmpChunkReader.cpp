/*
 * Reassembles RTMP chunks into messages and cuts messages into chunks for tests. Feed appends
 * incoming bytes to pending_ and calls ParseChunk until a chunk is incomplete or malformed; a
 * chunk is consumed only once it has fully arrived, so a partial one leaves offset_ in place and
 * is parsed again on the next Feed. Each chunk stream's Stream record keeps the header fields
 * later formats leave out, together with the message being built, and each finished message is
 * moved to the output. A Set Chunk Size message changes chunkSize_ for every chunk parsed after
 * it. EncodeRtmpMessage does the reverse for a single message.
 */
#include "support/RtmpChunkReader.h"

namespace tvktest {
namespace {

// Big-endian unsigned value of n bytes, n at most 4.
uint32_t BE(const uint8_t* p, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

void PutBasicHeader(Bytes* out, int format, uint32_t csid) {
  uint8_t top = static_cast<uint8_t>(format << 6);
  // Ids below 64 take the one-byte form; 64 to 319 use marker 0 and the id minus 64; larger ids
  // use marker 1 and the id minus 64 in little-endian, e.g. 400 gives 0x50 0x01.
  if (csid < 64) {
    out->push_back(static_cast<uint8_t>(top | csid));
  } else if (csid < 320) {
    out->push_back(top);
    out->push_back(static_cast<uint8_t>(csid - 64));
  } else {
    out->push_back(static_cast<uint8_t>(top | 1));
    out->push_back(static_cast<uint8_t>((csid - 64) & 0xFF));
    out->push_back(static_cast<uint8_t>((csid - 64) >> 8));
  }
}

}  // namespace

std::vector<AmfValue> RtmpMessage::Values() const {
  std::vector<AmfValue> values;
  AmfDecodeAll(body.data(), body.size(), &values);
  return values;
}

std::string RtmpMessage::Name() const {
  // Only a short-string first value counts: marker 0x02, a two-byte length, then the text.
  if (body.empty() || body[0] != 0x02 || body.size() < 3) return std::string();
  size_t n = BE(&body[1], 2);
  if (body.size() < 3 + n) return std::string();
  return std::string(reinterpret_cast<const char*>(&body[3]), n);
}

double RtmpMessage::Transaction() const {
  std::vector<AmfValue> v = Values();
  // Decodes the whole body; -1 when there is no second value or it is not a number.
  return v.size() >= 2 && v[1].IsNumber() ? v[1].number : -1;
}

bool RtmpChunkReader::Feed(const uint8_t* data, size_t length, std::vector<RtmpMessage>* out) {
  if (failed_) return false;
  // New bytes join any unparsed tail left by earlier calls.
  pending_.insert(pending_.end(), data, data + length);
  for (;;) {
    int r = ParseChunk(out);
    if (r < 0) {
      failed_ = true;
      return false;
    }
    if (r == 0) break;
  }
  // Drops only the consumed prefix; an incomplete chunk stays for the next call.
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<ptrdiff_t>(offset_));
  offset_ = 0;
  return true;
}

int RtmpChunkReader::ParseChunk(std::vector<RtmpMessage>* out) {
  const uint8_t* p = pending_.data() + offset_;
  size_t avail = pending_.size() - offset_;
  // Every return of 0 leaves offset_ where it was, so the chunk is reparsed from its first byte
  // once more data arrives.
  if (avail < 1) return 0;
  int format = p[0] >> 6;
  uint32_t csid = p[0] & 0x3F;
  size_t pos = 1;
  if (csid == 0) {
    if (avail < 2) return 0;
    csid = 64 + p[1];
    pos = 2;
  } else if (csid == 1) {
    if (avail < 3) return 0;
    csid = 64 + p[1] + 256u * p[2];
    pos = 3;
  }
  // Message header sizes for formats 0 to 3; the format is the top two bits, so it never exceeds
  // 3.
  static const size_t kHeaderSize[4] = {11, 7, 3, 0};
  if (avail < pos + kHeaderSize[format]) return 0;
  Stream& st = streams_[csid];
  // Formats 1 to 3 reuse earlier header fields, so they are malformed on a chunk stream that has
  // not yet had a format 0 header.
  if (format != 0 && !st.known) return -1;
  const uint8_t* h = p + pos;
  pos += kHeaderSize[format];
  // For format 3 the stream's last delta is the field, which applies when a format 3 chunk starts
  // a new message.
  uint32_t field = st.delta;
  if (format <= 2) field = BE(h, 3);
  // As nginx-rtmp reads it: a format 3 chunk carries the extended timestamp
  // again whenever its stream's last full header had one.
  const bool extended = format <= 2 ? field == 0xFFFFFF : st.extended;
  if (extended) {
    if (avail < pos + 4) return 0;
    const uint32_t full = BE(p + pos, 4);
    if (format <= 2) field = full;
    pos += 4;
  }
  // A format 3 chunk continues the open message; another format while a message is open is
  // malformed, and format 3 with none open starts a new message reusing the stream's fields.
  bool continuation = format == 3 && st.inMessage;
  if (!continuation && st.inMessage) return -1;  // a new header inside an unfinished message
  uint32_t length = st.length;
  if (format <= 1) length = BE(h + 3, 3);
  uint32_t have = continuation ? static_cast<uint32_t>(st.message.body.size()) : 0;
  // Body bytes in this chunk are the remaining message bytes capped at the chunk size, e.g. a
  // 300-byte body with chunk size 128 arrives as 128, 128 and 44.
  uint32_t n = length - have < chunkSize_ ? length - have : chunkSize_;
  // No stream state changes before this check, so an incomplete chunk leaves no trace.
  if (avail < pos + n) return 0;

  if (format <= 2) st.extended = extended;
  if (!continuation) {
    st.known = true;
    st.length = length;
    if (format <= 1) st.type = h[6];
    if (format == 0)
      st.streamId = h[7] | h[8] << 8 | h[9] << 16 | static_cast<uint32_t>(h[10]) << 24;
    // Format 0 carries an absolute time; other formats add their delta to the previous one, e.g.
    // 1000 and then a delta of 40 gives 1040.
    uint32_t ts = format == 0 ? field : st.timestamp + field;
    st.delta = field;
    st.timestamp = ts;
    st.inMessage = true;
    st.message = RtmpMessage();
    st.message.csid = csid;
    st.message.format = format;
    st.message.type = st.type;
    st.message.streamId = st.streamId;
    st.message.timestampField = field;
    st.message.timestamp = ts;
    st.message.body.reserve(length);
  }
  st.message.body.insert(st.message.body.end(), p + pos, p + pos + n);
  st.message.chunks++;
  offset_ += pos + n;
  completeChunks_++;
  // A zero-length message completes on its first chunk.
  if (st.message.body.size() == st.length) {
    st.inMessage = false;
    if (st.message.type == kRtmpSetChunkSize && st.message.body.size() >= 4) {
      // The top bit is masked off and a resulting size of 0 fails the stream; the new size applies
      // to every chunk stream from the next chunk on.
      uint32_t size = BE(st.message.body.data(), 4) & 0x7FFFFFFF;
      if (size == 0) return -1;
      chunkSize_ = size;
    }
    out->push_back(std::move(st.message));
    st.message = RtmpMessage();
  }
  return 1;
}

Bytes EncodeRtmpMessage(uint32_t csid, uint8_t type, uint32_t streamId, uint32_t timestamp,
                        const Bytes& body, uint32_t chunkSize) {
  Bytes out;
  // Timestamps of 0xFFFFFF or more go in the four-byte extended field, with 0xFFFFFF in the header
  // as its marker.
  bool extended = timestamp >= 0xFFFFFF;
  PutBasicHeader(&out, 0, csid);
  uint32_t field = extended ? 0xFFFFFF : timestamp;
  uint32_t size = static_cast<uint32_t>(body.size());
  // Format 0 header: three-byte timestamp, three-byte length, type, then the stream id in
  // little-endian, as the reader decodes it.
  const uint8_t header[11] = {static_cast<uint8_t>(field >> 16),
                              static_cast<uint8_t>(field >> 8),
                              static_cast<uint8_t>(field),
                              static_cast<uint8_t>(size >> 16),
                              static_cast<uint8_t>(size >> 8),
                              static_cast<uint8_t>(size),
                              type,
                              static_cast<uint8_t>(streamId),
                              static_cast<uint8_t>(streamId >> 8),
                              static_cast<uint8_t>(streamId >> 16),
                              static_cast<uint8_t>(streamId >> 24)};
  out.insert(out.end(), header, header + 11);
  if (extended)
    for (int i = 3; i >= 0; --i) out.push_back(static_cast<uint8_t>(timestamp >> (8 * i)));
  size_t done = 0;
  // At least one chunk is written, so an empty body still gives one format 0 header.
  for (;;) {
    size_t n = body.size() - done < chunkSize ? body.size() - done : chunkSize;
    out.insert(out.end(), body.begin() + static_cast<ptrdiff_t>(done),
               body.begin() + static_cast<ptrdiff_t>(done + n));
    done += n;
    if (done >= body.size()) break;
    PutBasicHeader(&out, 3, csid);
    // Each continuation repeats the extended timestamp, which is what the reader expects after a
    // full header that had one.
    if (extended)
      for (int i = 3; i >= 0; --i) out.push_back(static_cast<uint8_t>(timestamp >> (8 * i)));
  }
  return out;
}

}  // namespace tvktest
