#include "rtmp/AnnexBScanner.h"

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

#if defined(__SSE2__) || defined(_M_X64)
// One bit per byte of the 64 at p: set where the byte is zero.
TVK_SCAN_INLINE uint64_t ZeroMask(const uint8_t* p) {
  const __m128i zero = _mm_setzero_si128();
  uint64_t mask = 0;
  for (int k = 0; k < 4; ++k) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    const uint32_t m = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero)));
    mask |= static_cast<uint64_t>(m) << (16 * k);
  }
  return mask;
}
#else
TVK_SCAN_INLINE uint64_t ZeroMask(const uint8_t* p) {
  uint64_t mask = 0;
  for (size_t k = 0; k < kBlock; k += 8) {
    uint64_t w;
    std::memcpy(&w, p + k, 8);
    // Any zero byte in the word: only then are its bytes looked at.
    if (((w - 0x0101010101010101ull) & ~w & 0x8080808080808080ull) == 0) continue;
    for (size_t j = 0; j < 8; ++j) mask |= static_cast<uint64_t>(p[k + j] == 0) << (k + j);
  }
  return mask;
}
#endif

// Coded slices are dense with single zero bytes but hold two in a row only
// at start codes and emulation-prevention sites: whole blocks are tested for
// zero pairs at once, and only a pair is looked at more closely. MASK gives
// the zero bytes of a block. A macro rather than a template, so that the
// AVX2 copy below is compiled for that instruction set as a whole.
#define TVK_FIND_START_CODE_END(MASK)                                               \
  size_t i = from;                                                                  \
  while (i + kBlock + 2 <= length) {                                                \
    const uint64_t zeros = MASK(data + i);                                          \
    if (zeros != 0) {                                                               \
      /* Bit k: bytes k and k+1 are zero; bit 63 pairs with the next block's first. */ \
      uint64_t pairs = zeros & (zeros >> 1);                                        \
      if ((zeros >> 63) != 0 && data[i + kBlock] == 0) pairs |= 1ull << 63;         \
      for (size_t k = 0; pairs != 0; ++k, pairs >>= 1) {                            \
        if ((pairs & 1) != 0 && data[i + k + 2] == 1) return i + k + 3;             \
      }                                                                             \
    }                                                                               \
    i += kBlock;                                                                    \
  }                                                                                 \
  for (; i + 3 <= length; ++i) {                                                   \
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) return i + 3;         \
  }                                                                                 \
  return CAnnexBScanner::kNone

size_t FindStartCodeEndPortable(const uint8_t* data, size_t length, size_t from) {
  TVK_FIND_START_CODE_END(ZeroMask);
}

#if defined(__GNUC__) && defined(__x86_64__)
// With AVX2 (chosen at run time) a block is two loads instead of four.
__attribute__((target("avx2"), always_inline)) inline uint64_t ZeroMaskAvx2(const uint8_t* p) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
  const uint32_t ma = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, zero)));
  const uint32_t mb = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(b, zero)));
  return ma | static_cast<uint64_t>(mb) << 32;
}

__attribute__((target("avx2"))) size_t FindStartCodeEndAvx2(const uint8_t* data, size_t length,
                                                             size_t from) {
  TVK_FIND_START_CODE_END(ZeroMaskAvx2);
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
