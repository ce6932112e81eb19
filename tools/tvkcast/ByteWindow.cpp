#include "ByteWindow.h"

#include <cstring>
#include <new>

namespace tvkcast {

void CByteWindow::Attach(const uint8_t* data, size_t length) {
  *this = CByteWindow();
  m_data = data;
  m_size = data != nullptr ? length : 0;
  m_atEnd = true;
}

void CByteWindow::Attach(IByteReader* reader, size_t capacity) {
  *this = CByteWindow();
  m_reader = reader;
  m_capacity = capacity > 0 ? capacity : kDefaultCapacity;
}

bool CByteWindow::More(size_t keepFrom) {
  if (m_atEnd) return false;
  // Drop what neither the splitter nor the frames handed out still need.
  const size_t keep = keepFrom < m_released ? keepFrom : m_released;
  const size_t drop = keep > m_base ? (keep < End() ? keep : End()) - m_base : 0;
  if (m_buffer == nullptr || m_size - drop == m_capacity) {
    // Everything in the window is still wanted (a frame larger than the
    // buffer, or frames read ahead): a larger buffer.
    const size_t capacity = m_buffer == nullptr ? m_capacity : m_capacity * 2;
    std::unique_ptr<uint8_t[]> bigger(new (std::nothrow) uint8_t[capacity]);
    if (bigger == nullptr) {
      m_failed = m_atEnd = true;
      return false;
    }
    if (m_size > drop) std::memcpy(bigger.get(), m_data + drop, m_size - drop);
    m_buffer.swap(bigger);
    m_capacity = capacity;
  } else if (drop > 0 && m_size > drop) {
    std::memmove(m_buffer.get(), m_data + drop, m_size - drop);
  }
  m_data = m_buffer.get();
  m_base += drop;
  m_size -= drop;
  const long got = m_reader->Read(m_buffer.get() + m_size, m_capacity - m_size);
  if (got <= 0) {
    m_failed = got < 0;
    m_atEnd = true;
    return false;
  }
  m_size += static_cast<size_t>(got);
  return true;
}

bool CByteWindow::Rewind() {
  if (m_reader == nullptr) {
    m_released = 0;
    return true;  // the whole stream is in memory
  }
  if (!m_reader->Rewind()) return false;
  m_base = 0;
  m_size = 0;
  m_released = 0;
  m_atEnd = false;
  m_failed = false;
  return true;
}

}  // namespace tvkcast
