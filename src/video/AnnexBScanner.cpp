#include "video/AnnexBScanner.h"

#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

CAnnexBScanner::CAnnexBScanner(const uint8_t* data, size_t length)
    : m_data(data), m_length(data != nullptr ? length : 0), m_next(0) {
  m_next = FindStartCodeEnd(m_data, m_length, 0);
}

#if defined(__GNUC__)
#define TVK_SCAN_INLINE __attribute__((always_inline)) inline
#else
#define TVK_SCAN_INLINE inline
#endif

namespace {

constexpr size_t kBlock = 64;

// One bit per byte k of the 64 at p: set where bytes k and k+1 are both zero
// (byte 64 is read too). Two zeros in a row are rare in coded slices (start
// codes and emulation-prevention sites only), single zeros are not: testing
// pairs keeps the branch below almost always untaken.
#if defined(__SSE2__) || defined(_M_X64)
TVK_SCAN_INLINE uint64_t ZeroPairs(const uint8_t* p) {
  const __m128i zero = _mm_setzero_si128();
  uint64_t mask = 0;
  for (int k = 0; k < 4; ++k) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k + 1));
    const __m128i both = _mm_cmpeq_epi8(_mm_or_si128(v, w), zero);
    mask |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(both))) << (16 * k);
  }
  return mask;
}
#else
TVK_SCAN_INLINE uint64_t ZeroPairs(const uint8_t* p) {
  uint64_t mask = 0;
  for (size_t k = 0; k < kBlock; k += 8) {
    uint64_t w;
    std::memcpy(&w, p + k, 8);
    // Any zero byte in the word: only then are its bytes looked at.
    if (((w - 0x0101010101010101ull) & ~w & 0x8080808080808080ull) == 0) continue;
    for (size_t j = 0; j < 8; ++j) {
      mask |= static_cast<uint64_t>(p[k + j] == 0 && p[k + j + 1] == 0) << (k + j);
    }
  }
  return mask;
}
#endif

// Whole blocks are tested for zero pairs at once, and only a pair is looked
// at more closely. MASK gives the zero pairs of a block. A macro rather than
// a template, so that the AVX2 copy below is compiled for that instruction
// set as a whole.
#define TVK_FIND_START_CODE_END(MASK)                                               \
  size_t i = from;                                                                  \
  while (i + kBlock + 2 <= length) {                                                \
    uint64_t pairs = MASK(data + i);                                                \
    for (size_t k = 0; pairs != 0; ++k, pairs >>= 1) {                              \
      if ((pairs & 1) != 0 && data[i + k + 2] == 1) return i + k + 3;               \
    }                                                                               \
    i += kBlock;                                                                    \
  }                                                                                 \
  for (; i + 3 <= length; ++i) {                                                   \
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) return i + 3;         \
  }                                                                                 \
  return CAnnexBScanner::kNone

size_t FindStartCodeEndPortable(const uint8_t* data, size_t length, size_t from) {
  TVK_FIND_START_CODE_END(ZeroPairs);
}

#if defined(__GNUC__) && defined(__x86_64__)
// With AVX2 (chosen at run time) a block is four loads instead of eight.
__attribute__((target("avx2"), always_inline)) inline uint64_t ZeroPairsAvx2(const uint8_t* p) {
  const __m256i zero = _mm256_setzero_si256();
  uint64_t mask = 0;
  for (int k = 0; k < 2; ++k) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * k));
    const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * k + 1));
    const __m256i both = _mm256_cmpeq_epi8(_mm256_or_si256(v, w), zero);
    mask |= static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(both))) << (32 * k);
  }
  return mask;
}

__attribute__((target("avx2"))) size_t FindStartCodeEndAvx2(const uint8_t* data, size_t length,
                                                             size_t from) {
  TVK_FIND_START_CODE_END(ZeroPairsAvx2);
}

// Detection runs here, in a static initializer that may come before the
// compiler run-time's own: it is started explicitly.
bool DetectAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}
const bool kHasAvx2 = DetectAvx2();
#endif

}  // namespace

size_t CAnnexBScanner::FindStartCodeEnd(const uint8_t* data, size_t length, size_t from) {
#if defined(__GNUC__) && defined(__x86_64__)
  if (kHasAvx2) return FindStartCodeEndAvx2(data, length, from);
#endif
  return FindStartCodeEndPortable(data, length, from);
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

bool CAnnexBScanner::BeginsWithStartCode(const uint8_t* data, size_t length) {
  size_t zeros = 0;
  while (zeros < length && data[zeros] == 0) ++zeros;
  return zeros >= 2 && zeros < length && data[zeros] == 1;
}

bool CAnnexBScanner::BeginsWithUnit(const uint8_t* data, size_t length) {
  size_t at = 0;
  bool first = true;
  for (;;) {
    const size_t zerosFrom = at;
    while (at < length && data[at] == 0) ++at;
    if (at == length) return false;  // zeros to the end: no unit
    if (data[at] != 1 || at - zerosFrom < 2) return !first;  // a unit's first byte
    ++at;  // behind another start code
    first = false;
  }
}
