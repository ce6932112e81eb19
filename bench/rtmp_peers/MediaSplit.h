// Reading and splitting the benchmark's media, shared by bench_rtmp_publish and
// the librtmp reference publishers so every host does the same work around the
// library it drives. Files are streamed through one reused buffer, as a real
// publisher reads them: no whole-file copy, no fresh memory to touch per
// megabyte, and memory that stays flat whatever the file's size. The stream
// is unbuffered, so each fread is one read() straight into the buffer.
#ifndef TVK_BENCH_RTMP_PEERS_MEDIASPLIT_H
#define TVK_BENCH_RTMP_PEERS_MEDIASPLIT_H

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

// A window onto a file: bytes [Begin(), Begin() + Available()) are in memory.
// Ensure(n) makes at least n bytes available (fewer only at the end of the
// file); Consume(n) lets the first n go. Pointers stay valid until the next
// Ensure.
class MediaStream {
 public:
  explicit MediaStream(const char* path, size_t capacity = 1 << 20)
      : m_file(std::fopen(path, "rb")),
        m_buffer(new unsigned char[capacity]),
        m_capacity(capacity) {
    if (m_file != nullptr) std::setvbuf(m_file, nullptr, _IONBF, 0);
  }
  ~MediaStream() {
    if (m_file != nullptr) std::fclose(m_file);
  }
  MediaStream(const MediaStream&) = delete;
  MediaStream& operator=(const MediaStream&) = delete;

  bool Ok() const { return m_file != nullptr; }
  const unsigned char* Begin() const { return m_buffer.get() + m_begin; }
  size_t Available() const { return m_end - m_begin; }

  size_t Ensure(size_t n) {
    if (Available() >= n || m_eof) return Available();
    if (m_begin > 0) {  // keep what is still wanted at the front
      std::memmove(m_buffer.get(), Begin(), Available());
      m_end -= m_begin;
      m_begin = 0;
    }
    if (n > m_capacity) {  // a frame larger than the buffer
      const size_t capacity = n > 2 * m_capacity ? n : 2 * m_capacity;
      std::unique_ptr<unsigned char[]> bigger(new unsigned char[capacity]);
      std::memcpy(bigger.get(), m_buffer.get(), m_end);
      m_buffer.swap(bigger);
      m_capacity = capacity;
    }
    while (m_end < n) {
      const size_t got = std::fread(m_buffer.get() + m_end, 1, m_capacity - m_end, m_file);
      if (got == 0) {
        m_eof = true;
        break;
      }
      m_end += got;
    }
    return Available();
  }
  void Consume(size_t n) { m_begin += n; }
  // A reader hands out n bytes from Begin() as a frame; they stay until the
  // reader's next call lets them go (NextFrame).
  void Hand(size_t n) { m_handed = n; }
  void NextFrame() {
    Consume(m_handed);
    m_handed = 0;
  }

 private:
  std::FILE* m_file;
  std::unique_ptr<unsigned char[]> m_buffer;
  size_t m_capacity;
  size_t m_begin = 0;
  size_t m_end = 0;
  size_t m_handed = 0;
  bool m_eof = false;
};

struct MediaFrame {
  const unsigned char* data;  // valid until the stream's next call
  size_t length;
  bool key;
};

// The next access unit of an AUD-delimited Annex-B stream (each unit starts at
// its 00 00 00 01 09); key when it holds an IDR slice. memchr for the 01 of
// each start code, resuming where the last search stopped.
class AccessUnitReader {
 public:
  explicit AccessUnitReader(MediaStream& stream) : m_stream(stream) {}

  bool Next(MediaFrame& frame) {
    m_stream.NextFrame();
    size_t scanned = 4;  // the unit's own AUD start code
    bool key = false;
    for (;;) {
      const size_t have = m_stream.Ensure(scanned + 3);
      if (have < 5) return false;
      const unsigned char* v = m_stream.Begin();
      const void* hit =
          scanned + 2 < have ? std::memchr(v + scanned, 1, have - scanned - 1) : nullptr;
      if (hit == nullptr) {
        if (have < scanned + 3 || m_stream.Ensure(have + 1) == have) {  // the end of the file
          frame = MediaFrame{v, have, key};
          m_stream.Hand(have);
          return true;
        }
        scanned = have - 1;
        continue;
      }
      const size_t one = static_cast<size_t>(static_cast<const unsigned char*>(hit) - v);
      scanned = one + 1;
      if (v[one - 1] != 0 || v[one - 2] != 0) continue;
      const int type = v[one + 1] & 0x1F;
      if (type == 9 && v[one - 3] == 0) {
        frame = MediaFrame{v, one - 3, key};
        m_stream.Hand(one - 3);
        return true;
      }
      if (type == 5) key = true;
    }
  }

 private:
  MediaStream& m_stream;
};

// The next ADTS frame (header included).
class AdtsReader {
 public:
  explicit AdtsReader(MediaStream& stream) : m_stream(stream) {}

  bool Next(MediaFrame& frame) {
    m_stream.NextFrame();
    if (m_stream.Ensure(7) < 7) return false;
    const unsigned char* v = m_stream.Begin();
    if (v[0] != 0xFF || (v[1] & 0xF0) != 0xF0) return false;
    const size_t n = ((v[3] & 0x03u) << 11) | (static_cast<size_t>(v[4]) << 3) | (v[5] >> 5);
    if (n < 7 || m_stream.Ensure(n) < n) return false;
    frame = MediaFrame{m_stream.Begin(), n, false};
    m_stream.Hand(n);
    return true;
  }

 private:
  MediaStream& m_stream;
};

// The next FLV tag: type, 24-bit size and timestamp from its 11-byte header,
// data pointing at its body.
class FlvTagReader {
 public:
  explicit FlvTagReader(MediaStream& stream) : m_stream(stream) {}

  // Skips the file header; false when it is not an FLV file.
  bool Start() {
    if (m_stream.Ensure(13) < 13 || std::memcmp(m_stream.Begin(), "FLV", 3) != 0) return false;
    m_stream.Consume(13);  // header and the first PreviousTagSize
    return true;
  }

  bool Next(uint8_t& type, uint32_t& timestamp, MediaFrame& frame) {
    m_stream.NextFrame();
    if (m_stream.Ensure(11) < 11) return false;
    const unsigned char* h = m_stream.Begin();
    const size_t n = static_cast<size_t>(h[1]) << 16 | static_cast<size_t>(h[2]) << 8 | h[3];
    if (m_stream.Ensure(11 + n + 4) < 11 + n) return false;
    h = m_stream.Begin();
    type = h[0];
    timestamp = static_cast<uint32_t>(h[4]) << 16 | static_cast<uint32_t>(h[5]) << 8 | h[6] |
                static_cast<uint32_t>(h[7]) << 24;
    frame = MediaFrame{h + 11, n, false};
    m_stream.Hand(11 + n + 4);
    return true;
  }

 private:
  MediaStream& m_stream;
};

#endif  // TVK_BENCH_RTMP_PEERS_MEDIASPLIT_H
