#include "rtmp/AnnexBScanner.h"

#include <cstring>

CAnnexBScanner::CAnnexBScanner(const uint8_t* data, size_t length)
    : m_data(data), m_length(data != nullptr ? length : 0), m_next(0) {
  m_next = FindStartCodeEnd(m_data, m_length, 0);
}

size_t CAnnexBScanner::FindStartCodeEnd(const uint8_t* data, size_t length, size_t from) {
  // The 0x01 is rare in coded slices: memchr finds each candidate, and only
  // then are the two bytes in front of it looked at.
  size_t i = from + 2;
  while (i < length) {
    const void* hit = std::memchr(data + i, 1, length - i);
    if (hit == nullptr) break;
    i = static_cast<size_t>(static_cast<const uint8_t*>(hit) - data);
    if (data[i - 1] == 0 && data[i - 2] == 0) return i + 1;
    // A start code's 01 needs two zeros in front: the next candidate can be
    // no closer than the byte after this one.
    ++i;
  }
  return kNone;
}

bool CAnnexBScanner::Next(const uint8_t** nal, size_t* length) {
  while (m_next != kNone) {
    const size_t begin = m_next;
    const size_t nextEnd = FindStartCodeEnd(m_data, m_length, begin);
    size_t end = nextEnd != kNone ? nextEnd - 3 : m_length;
    m_next = nextEnd;
    // A unit never ends in a zero byte: zeros in front of the next start code
    // are padding or the first byte of a 4-byte start code.
    while (end > begin && m_data[end - 1] == 0) --end;
    if (end > begin) {
      *nal = m_data + begin;
      *length = end - begin;
      return true;
    }
  }
  return false;
}
