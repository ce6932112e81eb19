#include "AnnexBReader.h"

#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "BitReader.h"

namespace tvkcast {

namespace {

// Offset of the next 00 00 01 at or after from, or length. Outside a start
// code, H.264 never holds two zero bytes in a row other than in front of an
// emulation prevention byte (00 00 03), so pairs of zeros are the rare
// candidates: with SSE2 (every x86-64) 32 positions are tested per step for a
// zero byte followed by a zero byte, and only the pairs found are looked at.
// That is twice as fast as memchr for the 01 byte, which stops about every 256
// bytes of compressed data, and runs at the speed of reading the file from
// memory.
size_t FindStartCode(const uint8_t* data, size_t length, size_t from) {
  size_t i = from;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  // Each step reads data[i, i + 33) and may look at data[i + 33].
  while (length >= 34 && i <= length - 34) {
    const uint8_t* p = data + i;
    const __m128i low = _mm_and_si128(
        _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), zero),
        _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1)), zero));
    const __m128i high = _mm_and_si128(
        _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)), zero),
        _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 17)), zero));
    if (_mm_movemask_epi8(_mm_or_si128(low, high)) != 0) {
      uint32_t pairs = static_cast<uint32_t>(_mm_movemask_epi8(low)) |
                       (static_cast<uint32_t>(_mm_movemask_epi8(high)) << 16);
      while (pairs != 0) {
        const size_t at = i + static_cast<size_t>(__builtin_ctz(pairs));
        if (data[at + 2] == 1) return at;
        pairs &= pairs - 1;
      }
    }
    i += 32;
  }
  for (; i + 2 < length; ++i) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) return i;
  }
#else
  i += 2;  // where the 01 of a start code at from would be
  while (i < length) {
    const void* hit = std::memchr(data + i, 1, length - i);
    if (hit == nullptr) break;
    const size_t one = static_cast<size_t>(static_cast<const uint8_t*>(hit) - data);
    if (data[one - 1] == 0 && data[one - 2] == 0) return one - 2;
    i = one + 1;
  }
#endif
  return length;
}

// H.264's types and those of HEVC (nal_unit_type in both header bytes' first).
enum : int {
  kAvcIdr = 5,
  kAvcSps = 7,
  kAvcPps = 8,
  kHevcVps = 32,
  kHevcSps = 33,
  kHevcPps = 34,
};

bool IsSlice(int type, bool hevc) {
  // HEVC's coded slice segments: trailing, leading and random access pictures.
  return hevc ? (type <= 9 || (type >= 16 && type <= 21)) : (type == 1 || type == 5);
}

// A slice NAL unit cut off before its slice header (the end of a truncated file).
bool IsCompleteSlice(const NalUnit& nal, bool hevc) {
  if (hevc) return IsSlice(nal.type, true) && nal.end - nal.payload >= 3;
  return (IsSlice(nal.type, false) || (nal.type >= 2 && nal.type <= 4)) &&
         nal.end - nal.payload >= 2;
}

bool OpensAccessUnit(int type, bool hevc) {
  if (hevc) {
    return (type >= 32 && type <= 35) || type == 39 || (type >= 41 && type <= 44) ||
           (type >= 48 && type <= 55);
  }
  return type == 6 || type == 7 || type == 8 || type == 9 || (type >= 14 && type <= 18);
}

// first_mb_in_slice is ue(v); it is 0 exactly when its first bit is 1 (HEVC:
// first_slice_segment_in_pic_flag, behind the second header byte). A slice
// cut off before that bit cannot continue a picture either.
bool SliceStartsPicture(const CByteWindow& window, const NalUnit& nal, bool hevc) {
  const size_t at = nal.payload + (hevc ? 2 : 1);
  return nal.end <= at || (window.At(at) & 0x80) != 0;
}

bool IsKeySlice(int type, bool hevc) {
  return hevc ? type >= 16 && type <= 23 : type == kAvcIdr;
}

// A type the codec does not use: H.264's 0 and 24-31; for HEVC a header with
// the forbidden bit, or a temporal id of zero (nuh_temporal_id_plus1 0).
bool IsForeign(const CByteWindow& window, const NalUnit& nal, bool hevc) {
  if (!hevc) return nal.type == 0 || nal.type >= 24;
  return (window.At(nal.payload) & 0x80) != 0 || nal.end < nal.payload + 2 ||
         (window.At(nal.payload + 1) & 0x07) == 0;
}

// slice_type 1 or 6 (the second ue(v) of the slice header) is a B slice.
bool IsBSlice(const CByteWindow& window, const NalUnit& nal) {
  if (!IsSlice(nal.type, false)) return false;
  // Both fields fit in the first 8 bytes; an emulation prevention byte needs
  // 16 zero bits before it, more than they hold for any real picture size.
  const size_t available = nal.end - nal.payload - 1;
  CBitReader bits(window.Pointer(nal.payload + 1), available < 8 ? available : 8);
  bits.ReadUe();  // first_mb_in_slice
  const uint32_t sliceType = bits.ReadUe();
  return bits.Ok() && (sliceType == 1 || sliceType == 6);
}

}  // namespace

bool CAnnexBSplitter::HasParameterSets() const {
  return m_hasSps && m_hasPps && (m_hasVps || !m_hevc);
}

void CAnnexBSplitter::Reset() {
  m_window = nullptr;
  m_code = m_codeBegin = 0;
  m_hasPending = m_inUnit = m_sawSlice = m_hasVps = m_hasSps = m_hasPps = false;
  m_pending = NalUnit{};
  m_unit = AccessUnit{};
  m_unitsFound = 0;
  m_failed = false;
  m_error.clear();
  m_spsOffset = 0;
  m_sps.clear();
  m_hasBSlices = false;
  m_droppedTailBytes = 0;
}

bool CAnnexBSplitter::Start(const uint8_t* data, size_t length) {
  Reset();
  if (data == nullptr) return false;
  m_memory.Attach(data, length);
  m_window = &m_memory;
  return Begin();
}

bool CAnnexBSplitter::Start(CByteWindow& window, std::string& error) {
  Reset();
  m_window = &window;
  if (Begin()) return true;
  error = window.Failed() ? window.Error()
                          : std::string("does not begin with an ") + (m_hevc ? "HEVC" : "H.264") +
                                " Annex-B start code (00 00 01 or 00 00 00 01)";
  m_window = nullptr;
  return false;
}

// Leading zero bytes, then the 01 of the first start code.
bool CAnnexBSplitter::Begin() {
  CByteWindow& w = *m_window;
  size_t zeros = 0;
  for (;;) {
    while (zeros < w.End() && w.At(zeros) == 0) ++zeros;
    if (zeros < w.End() || !w.More(0)) break;
  }
  if (zeros < 2 || zeros >= w.End() || w.At(zeros) != 1) return false;
  m_code = NextStartCode(zeros - 2);
  m_codeBegin = 0;  // leading zeros belong to the first start code
  return true;
}

// The bytes the splitter still looks at: the unit it is building, or the NAL
// unit it is reading.
size_t CAnnexBSplitter::NeededFrom() const {
  size_t from = m_codeBegin;
  if (m_inUnit && m_unit.offset < from) from = m_unit.offset;
  if (m_hasPending && m_pending.startCode < from) from = m_pending.startCode;
  return from;
}

// The next start code at or after from, reading on as needed; the end of the
// stream when there is none. Each byte is searched once: after reading more
// the search resumes two bytes before the old end, where a start code may
// have begun.
size_t CAnnexBSplitter::NextStartCode(size_t from) {
  CByteWindow& w = *m_window;
  for (;;) {
    const size_t found = w.Base() + FindStartCode(w.Data(), w.End() - w.Base(), from - w.Base());
    if (found < w.End()) return found;
    const size_t resume = w.End() >= from + 2 ? w.End() - 2 : from;
    if (!w.More(NeededFrom())) return w.End();
    from = resume;
  }
}

bool CAnnexBSplitter::NextNal(NalUnit& nal) {
  if (m_window == nullptr) return false;
  const CByteWindow& w = *m_window;
  while (m_code < w.End()) {
    const size_t payload = m_code + 3;
    const size_t next = NextStartCode(payload);
    size_t end = next;
    while (end > payload && w.At(end - 1) == 0) --end;  // zero_byte / trailing_zero_8bits
    m_code = next;
    if (end > payload) {
      const uint8_t header = w.At(payload);
      nal = NalUnit{m_codeBegin, payload, end, m_hevc ? (header >> 1) & 0x3F : header & 0x1F};
      m_codeBegin = end;
      return true;
    }
  }
  return false;
}

CAnnexBSplitter::Step CAnnexBSplitter::NextUnit(AccessUnit& unit, std::string& error) {
  if (m_failed || m_window == nullptr) {
    error = m_window == nullptr ? "no data" : m_error;
    return Step::kError;
  }
  for (;;) {
    NalUnit nal{};
    if (m_hasPending) {
      nal = m_pending;
      m_hasPending = false;
    } else if (!NextNal(nal)) {
      break;
    }
    if (IsForeign(*m_window, nal, m_hevc)) {
      m_failed = true;
      m_error = m_hevc ? "holds a NAL unit header HEVC does not allow (type " +
                             std::to_string(nal.type) + "): not an HEVC stream"
                       : "holds NAL unit type " + std::to_string(nal.type) +
                             ", which H.264 does not use: not an H.264 stream";
      error = m_error;
      return Step::kError;
    }
    const bool opens = OpensAccessUnit(nal.type, m_hevc) ||
                       (IsSlice(nal.type, m_hevc) && SliceStartsPicture(*m_window, nal, m_hevc));
    if (m_inUnit && m_sawSlice && opens) {
      // The unit ends where this NAL unit's start code begins; it opens the next.
      m_pending = nal;
      m_hasPending = true;
      m_inUnit = false;
      m_unit.length = nal.startCode - m_unit.offset;
      m_unit.hasParameterSets = HasParameterSets();
      unit = m_unit;
      ++m_unitsFound;
      return Step::kUnit;
    }
    if (!m_inUnit) {
      m_unit = AccessUnit{nal.startCode, 0, false, false};
      m_inUnit = true;
      m_sawSlice = false;
      m_hasVps = false;
      m_hasSps = false;
      m_hasPps = false;
    }
    if (IsCompleteSlice(nal, m_hevc)) m_sawSlice = true;
    if (!m_hevc && IsBSlice(*m_window, nal)) m_hasBSlices = true;
    if (IsKeySlice(nal.type, m_hevc)) m_unit.keyFrame = true;
    if (nal.type == (m_hevc ? kHevcSps : kAvcSps)) {
      m_hasSps = true;
      if (m_sps.empty()) {
        m_spsOffset = nal.payload;
        m_sps.assign(m_window->Pointer(nal.payload), m_window->Pointer(nal.end));
      }
    }
    if (nal.type == (m_hevc ? kHevcPps : kAvcPps)) m_hasPps = true;
    if (m_hevc && nal.type == kHevcVps) m_hasVps = true;
  }
  // The end of the data ends the last unit.
  if (m_inUnit) {
    m_inUnit = false;
    m_unit.length = m_window->End() - m_unit.offset;
    m_unit.hasParameterSets = HasParameterSets();
    if (m_sawSlice) {
      unit = m_unit;
      ++m_unitsFound;
      return Step::kUnit;
    }
    m_droppedTailBytes += m_unit.length;  // parameter sets or SEI with no picture
  }
  if (m_unitsFound == 0) {
    m_failed = true;
    m_error = std::string("holds no ") + (m_hevc ? "HEVC" : "H.264") +
              " picture (no slice NAL units)";
    error = m_error;
    return Step::kError;
  }
  return Step::kEnd;
}

bool FindNalUnits(const uint8_t* data, size_t length, std::vector<NalUnit>& nals) {
  nals.clear();
  CAnnexBSplitter splitter;
  if (!splitter.Start(data, length)) return false;
  NalUnit nal{};
  while (splitter.NextNal(nal)) nals.push_back(nal);
  return true;
}

bool SplitAccessUnits(const uint8_t* data, size_t length, AnnexBStream& stream,
                      std::string& error) {
  stream = AnnexBStream();
  CAnnexBSplitter splitter;
  if (!splitter.Start(data, length)) {
    error = "does not begin with an H.264 Annex-B start code (00 00 01 or 00 00 00 01)";
    return false;
  }
  AccessUnit unit{};
  CAnnexBSplitter::Step step;
  while ((step = splitter.NextUnit(unit, error)) == CAnnexBSplitter::Step::kUnit) {
    stream.units.push_back(unit);
  }
  if (step == CAnnexBSplitter::Step::kError) return false;
  stream.spsOffset = splitter.SpsOffset();
  stream.spsLength = splitter.SpsLength();
  stream.hasBSlices = splitter.HasBSlices();
  stream.droppedTailBytes = splitter.DroppedTailBytes();
  return true;
}

}  // namespace tvkcast
