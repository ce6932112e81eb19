// A stream of input bytes seen through one reused buffer: the readers of the
// media files split what is in the window and ask for more, so a file of any
// size is read with a few system calls per megabyte into memory that stays
// the same size (and stays in the cache while the frame is sent).
#ifndef TVKCAST_BYTEWINDOW_H
#define TVKCAST_BYTEWINDOW_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace tvkcast {

// What a splitter's step found: a unit (an access unit, an audio frame), the
// end of the stream, or bytes that are not what the splitter reads.
enum class SplitStep { kUnit, kEnd, kError };

// Where the bytes come from (a file, or memory in the tests).
class IByteReader {
 public:
  virtual ~IByteReader() = default;
  // Up to size bytes into buffer: the number read, 0 at the end, -1 on an
  // error (Error() says why).
  virtual long Read(uint8_t* buffer, size_t size) = 0;
  // Back to the first byte; false if that is impossible.
  virtual bool Rewind() = 0;
  // Whether Rewind can work (a file on disk, not a pipe).
  virtual bool CanRewind() const = 0;
  virtual std::string Error() const = 0;
};

// Bytes [Base(), End()) of the stream are in memory at Data(). Offsets are
// from the start of the stream. The window over memory holds the whole stream
// at once; over a reader it holds what was read and not yet released.
class CByteWindow {
 public:
  // Small enough that what read() wrote is still in the core's cache when the
  // splitter scans it and the library copies it (256 KiB measured a little
  // cheaper than 1 MiB); the window grows while more is held (a large frame,
  // or frames split ahead).
  static const size_t kDefaultCapacity = 256 << 10;

  // The whole stream, already in memory (not copied; must outlive the window).
  void Attach(const uint8_t* data, size_t length);
  // A stream read from reader, which must outlive the window.
  void Attach(IByteReader* reader, size_t capacity = kDefaultCapacity);

  const uint8_t* Data() const { return m_data; }
  size_t Base() const { return m_base; }
  size_t End() const { return m_base + m_size; }
  // The byte at offset, which must be in [Base(), End()).
  uint8_t At(size_t offset) const { return m_data[offset - m_base]; }
  const uint8_t* Pointer(size_t offset) const { return m_data + (offset - m_base); }
  // Nothing more will come: the end of the stream, or a read error (Failed).
  bool AtEnd() const { return m_atEnd; }
  size_t Capacity() const { return m_capacity; }  // of the buffer, over a reader
  bool Failed() const { return m_failed; }
  std::string Error() const { return m_reader != nullptr ? m_reader->Error() : std::string(); }

  // Reads more, keeping the bytes from keepFrom on (and everything not yet
  // released, see Release). False, with AtEnd, when nothing more comes.
  bool More(size_t keepFrom);
  // The bytes before offset are no longer needed by whoever uses the frames.
  void Release(size_t offset) {
    if (offset > m_released) m_released = offset;
  }
  // Back to the start of the stream (a loop); false if the reader cannot.
  bool Rewind();
  bool CanRewind() const { return m_reader == nullptr || m_reader->CanRewind(); }

 private:
  IByteReader* m_reader = nullptr;
  std::unique_ptr<uint8_t[]> m_buffer;
  size_t m_capacity = 0;
  const uint8_t* m_data = nullptr;
  size_t m_base = 0;      // stream offset of m_data[0]
  size_t m_size = 0;      // bytes in the window
  size_t m_released = 0;  // bytes before this offset may be dropped
  bool m_atEnd = false;
  bool m_failed = false;
};

}  // namespace tvkcast

#endif  // TVKCAST_BYTEWINDOW_H
