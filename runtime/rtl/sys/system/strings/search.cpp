// Pos for UnicodeString, WideString, RawByteString and ShortString: the first occurrence of a
// needle at or after a 1-based offset, compared unit by unit (byte by byte).
//
// Algorithm, fast path first:
//   1. With SSE2, test 16 bytes of candidate start positions per step:
//      a candidate must match the needle's first unit at its start and the
//      needle's last unit at start + m - 1; both masks are ANDed, and only
//      the surviving candidates are compared in full. A needle whose first
//      unit is everywhere is still filtered by its last unit.
//   2. The remaining candidates (fewer than one step) and processors
//      without SSE2 use the plain loop.
// Reads never pass the last candidate's last unit, so nothing beyond the
// string is touched.

#include "internal.h"

#include <cpuid.h>
#include <emmintrin.h>

namespace System {

using namespace detail;

namespace detail {

// 1 with SSE2, 0 without, -1 before the first question. A race only asks
// the processor twice.
constinit int sse2_state = -1;

bool have_sse2() {
  int s = sse2_state;
  if (s < 0) {
    unsigned a, b, c, d;
    s = (__get_cpuid(1, &a, &b, &c, &d) && (d & bit_SSE2)) ? 1 : 0;
    sse2_state = s;
  }
  return s != 0;
}

namespace {

template <typename Ch>
inline bool matches_rest(const Ch* p, const Ch* needle, int32_t m) {
  for (int32_t k = 1; k < m; ++k)
    if (p[k] != needle[k]) return false;
  return true;
}

// Index of the first match in [from, last], or -1.
template <typename Ch>
int32_t scan_plain(const Ch* str, int32_t from, int32_t last, const Ch* needle, int32_t m) {
  const Ch first = needle[0];
  for (int32_t i = from; i <= last; ++i)
    if (str[i] == first && matches_rest(str + i, needle, m)) return i;
  return -1;
}

__attribute__((target("sse2"))) int32_t scan_sse2(const char16_t* str, int32_t from, int32_t last,
                                                  const char16_t* needle, int32_t m) {
  const __m128i first = _mm_set1_epi16(static_cast<short>(needle[0]));
  const __m128i final = _mm_set1_epi16(static_cast<short>(needle[m - 1]));
  int32_t i = from;
  for (; i + 7 <= last; i += 8) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(str + i));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(str + i + m - 1));
    unsigned mask = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi16(a, first), _mm_cmpeq_epi16(b, final))));
    mask &= 0x5555;  // one bit per unit
    while (mask != 0) {
      int32_t k = __builtin_ctz(mask) >> 1;
      if (matches_rest(str + i + k, needle, m)) return i + k;
      mask &= mask - 1;
    }
  }
  return scan_plain(str, i, last, needle, m);
}

__attribute__((target("sse2"))) int32_t scan_sse2(const char* str, int32_t from, int32_t last,
                                                  const char* needle, int32_t m) {
  const __m128i first = _mm_set1_epi8(needle[0]);
  const __m128i final = _mm_set1_epi8(needle[m - 1]);
  int32_t i = from;
  for (; i + 15 <= last; i += 16) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(str + i));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(str + i + m - 1));
    unsigned mask = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, final))));
    while (mask != 0) {
      int32_t k = __builtin_ctz(mask);
      if (matches_rest(str + i + k, needle, m)) return i + k;
      mask &= mask - 1;
    }
  }
  return scan_plain(str, i, last, needle, m);
}

template <typename Ch>
int32_t pos_units(const Ch* sub, int32_t m, const Ch* str, int32_t n, int32_t offset) {
  if (m <= 0 || n <= 0 || offset < 1) return 0;
  int32_t last = n - m;  // the last possible start
  if (offset - 1 > last) return 0;
  int32_t at = have_sse2() ? scan_sse2(str, offset - 1, last, sub, m)
                           : scan_plain(str, offset - 1, last, sub, m);
  return at + 1;  // -1 (not found) gives 0
}

template <typename Ch>
int32_t pos(const Ch* sub, const Ch* str, int32_t offset) {
  return pos_units(sub, length_of(sub), str, length_of(str), offset);
}

}  // namespace

int32_t pos_in(const char16_t* sub, int32_t m, const char16_t* str, int32_t n, int32_t offset) {
  return pos_units(sub, m, str, n, offset);
}
int32_t pos_in(const char* sub, int32_t m, const char* str, int32_t n, int32_t offset) {
  return pos_units(sub, m, str, n, offset);
}

}  // namespace detail

int32_t ZULN_CALL Pos(const char16_t* SubStr, const char16_t* Str, int32_t Offset) {
  return pos(SubStr, Str, Offset);
}

int32_t ZULN_CALL Pos(const char* SubStr, const char* Str, int32_t Offset) {
  return pos(SubStr, Str, Offset);
}

int32_t ZULN_CALL Pos(const OleChar* SubStr, const OleChar* Str, int32_t Offset) {
  auto* sub = reinterpret_cast<const char16_t*>(SubStr);
  auto* str = reinterpret_cast<const char16_t*>(Str);
  return pos_in(sub, wide_length(sub), str, wide_length(str), Offset);
}

}  // namespace System
