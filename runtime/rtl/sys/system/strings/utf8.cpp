// UTF-8: conversions between UTF-16 and UTF-8 into buffers and strings.
//
// Every answer is the OS's (code page 65001, no flags): the OS turns
// ill-formed input into U+FFFD (overlongs, encoded surrogates, values above
// U+10FFFF, truncated and stray bytes; a lone UTF-16 surrogate becomes
// EF BF BD), counts its replacements its own way, and refuses a buffer too
// small for the whole text. Our own converter is only a faster way to the
// same answer on well-formed text:
//   1. ASCII runs, 16 bytes (units) a step with SSE2, else byte by byte;
//   2. other well-formed sequences one at a time, strictly checked;
//   3. at the first ill-formed sequence it gives up, and the whole text goes
//      to the OS, so replacement counts are always the OS's own;
//   4. the OS's refusals are mirrored: no source units, a count or capacity
//      it reads as negative (0), an output that does not fit (0).
// A capacity of 0 means "count only", as for the OS.
//
// The buffer routines add the terminator rules of UnicodeToUtf8 and
// Utf8ToUnicode; the string routines convert once into a worst-case string
// and cut it.

#include "internal.h"

#include "../exceptions/internal.h"

#include <emmintrin.h>

namespace System {

using namespace detail;

namespace detail {
namespace {

constexpr int32_t kIllFormed = -1;

// ---- UTF-16 to UTF-8 ----------------------------------------------------------

template <bool kWrite>
__attribute__((target("sse2"))) int32_t to_utf8_sse2(uint8_t* dst, uint32_t cap,
                                                     const char16_t* src, uint32_t n) {
  uint32_t i = 0, o = 0;
  const __m128i high_bits = _mm_set1_epi16(static_cast<short>(0xFF80));
  const __m128i zero = _mm_setzero_si128();
  for (;;) {
    // 1. ASCII, 16 units a step.
    while (n - i >= 16 && (!kWrite || cap - o >= 16)) {
      __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
      __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 8));
      unsigned ascii = static_cast<unsigned>(
                           _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(a, high_bits), zero))) |
                       (static_cast<unsigned>(
                            _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(b, high_bits), zero)))
                        << 16);
      if (ascii != 0xFFFFFFFFu) {  // the ASCII units in front of the first other one
        uint32_t k = static_cast<uint32_t>(__builtin_ctz(~ascii)) >> 1;
        if (kWrite)
          for (uint32_t j = 0; j < k; ++j) dst[o + j] = static_cast<uint8_t>(src[i + j]);
        i += k, o += k;
        break;
      }
      if (kWrite) _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + o), _mm_packus_epi16(a, b));
      i += 16;
      o += 16;
    }
    if (i == n) return static_cast<int32_t>(o);
    // 2. Code points one at a time while non-ASCII text goes on, then back
    //    to the vector loop.
    do {
      char16_t u = src[i];
      if (u < 0x80) {
        if (kWrite) {
          if (o == cap) return 0;
          dst[o] = static_cast<uint8_t>(u);
        }
        ++i, ++o;
        continue;
      }
      if (u < 0x800) {
        if (kWrite) {
          if (cap - o < 2) return 0;
          dst[o] = static_cast<uint8_t>(0xC0 | (u >> 6));
          dst[o + 1] = static_cast<uint8_t>(0x80 | (u & 0x3F));
        }
        ++i, o += 2;
        continue;
      }
      if (u < 0xD800 || u > 0xDFFF) {
        if (kWrite) {
          if (cap - o < 3) return 0;
          dst[o] = static_cast<uint8_t>(0xE0 | (u >> 12));
          dst[o + 1] = static_cast<uint8_t>(0x80 | ((u >> 6) & 0x3F));
          dst[o + 2] = static_cast<uint8_t>(0x80 | (u & 0x3F));
        }
        ++i, o += 3;
        continue;
      }
      // A surrogate: only high + low is well-formed.
      if (u > 0xDBFF || n - i < 2 || src[i + 1] < 0xDC00 || src[i + 1] > 0xDFFF) return kIllFormed;
      uint32_t cp = 0x10000 + ((static_cast<uint32_t>(u) & 0x3FF) << 10) + (src[i + 1] & 0x3FF);
      if (kWrite) {
        if (cap - o < 4) return 0;
        dst[o] = static_cast<uint8_t>(0xF0 | (cp >> 18));
        dst[o + 1] = static_cast<uint8_t>(0x80 | ((cp >> 12) & 0x3F));
        dst[o + 2] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
        dst[o + 3] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
      }
      i += 2, o += 4;
    } while (i < n && src[i] >= 0x80);
  }
}

// The OS's UTF-16 to UTF-8 with our converter in front (steps 1 to 4 above).
int32_t utf16_to_utf8(char* dst, uint32_t cap, const char16_t* src, uint32_t n) {
  if (n == 0 || static_cast<int32_t>(n) < -1 || static_cast<int32_t>(cap) < 0) return 0;
  if (n != 0xFFFFFFFFu && have_sse2()) {
    int32_t r = dst == nullptr || cap == 0
                    ? to_utf8_sse2<false>(nullptr, 0, src, n)
                    : to_utf8_sse2<true>(reinterpret_cast<uint8_t*>(dst), cap, src, n);
    if (r != kIllFormed) return r;
  }
  return LocaleCharsFromUnicode(CP_UTF8, 0, src, static_cast<int32_t>(n), dst,
                                static_cast<int32_t>(cap), nullptr, nullptr);
}

// ---- UTF-8 to UTF-16 ----------------------------------------------------------

// Cursors rather than indexes: on i386 every live value must fit the seven
// registers, or the loop spills (and stalls on the reloads).
template <bool kWrite>
__attribute__((target("sse2"))) int32_t to_utf16_sse2(char16_t* dst, uint32_t cap,
                                                      const uint8_t* src, uint32_t n) {
  const uint8_t* p = src;
  const uint8_t* const end = src + n;
  char16_t* q = dst;  // in count mode only its distance from dst matters
  char16_t* const q_end = dst + (kWrite ? cap : 0);
  const __m128i zero = _mm_setzero_si128();
  for (;;) {
    // 1. ASCII, 16 bytes a step.
    while (end - p >= 16 && (!kWrite || q_end - q >= 16)) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      unsigned high = static_cast<unsigned>(_mm_movemask_epi8(v));
      if (high != 0) {  // the ASCII bytes in front of the first other one
        uint32_t k = static_cast<uint32_t>(__builtin_ctz(high));
        if (kWrite)
          for (uint32_t j = 0; j < k; ++j) q[j] = p[j];
        p += k, q += k;
        break;
      }
      if (kWrite) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(q), _mm_unpacklo_epi8(v, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(q + 8), _mm_unpackhi_epi8(v, zero));
      }
      p += 16, q += 16;
    }
    if (p == end) return static_cast<int32_t>(q - dst);
    // 2. Sequences one at a time, strictly checked, while non-ASCII text
    //    goes on; then back to the vector loop.
    do {
      uint32_t b0 = *p;
      if (b0 < 0x80) {
        if (kWrite) {
          if (q == q_end) return 0;
          *q = static_cast<char16_t>(b0);
        }
        ++p, ++q;
        continue;
      }
      uint32_t cp;
      if (b0 >= 0xE0 && b0 < 0xF0) {  // three bytes: no overlongs, no surrogates
        if (end - p < 3) return kIllFormed;
        uint32_t b1 = p[1];
        uint32_t lo = b0 == 0xE0 ? 0xA0 : 0x80, hi = b0 == 0xED ? 0x9F : 0xBF;
        if (b1 < lo || b1 > hi || (p[2] & 0xC0) != 0x80) return kIllFormed;
        cp = ((b0 & 0x0F) << 12) | ((b1 & 0x3F) << 6) | (p[2] & 0x3F);
        p += 3;
      } else if (b0 >= 0xC2 && b0 < 0xE0) {  // two bytes
        if (end - p < 2 || (p[1] & 0xC0) != 0x80) return kIllFormed;
        cp = ((b0 & 0x1F) << 6) | (p[1] & 0x3F);
        p += 2;
      } else if (b0 >= 0xF0 && b0 < 0xF5) {  // four bytes: no overlongs, <= U+10FFFF
        if (end - p < 4) return kIllFormed;
        uint32_t b1 = p[1];
        uint32_t lo = b0 == 0xF0 ? 0x90 : 0x80, hi = b0 == 0xF4 ? 0x8F : 0xBF;
        if (b1 < lo || b1 > hi || (p[2] & 0xC0) != 0x80 || (p[3] & 0xC0) != 0x80) return kIllFormed;
        cp = ((b0 & 0x07) << 18) | ((b1 & 0x3F) << 12) | (static_cast<uint32_t>(p[2] & 0x3F) << 6) |
             (p[3] & 0x3F);
        p += 4;
        if (kWrite) {
          if (q_end - q < 2) return 0;
          q[0] = static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
          q[1] = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        }
        q += 2;
        continue;
      } else {
        return kIllFormed;  // a stray continuation byte, an overlong lead, F5 and above
      }
      if (kWrite) {
        if (q == q_end) return 0;
        *q = static_cast<char16_t>(cp);
      }
      ++q;
    } while (p != end && *p >= 0x80);
  }
}

int32_t utf8_to_utf16(char16_t* dst, uint32_t cap, const char* src, uint32_t n) {
  if (n == 0 || static_cast<int32_t>(n) < -1 || static_cast<int32_t>(cap) < 0) return 0;
  if (n != 0xFFFFFFFFu && have_sse2()) {
    auto* bytes = reinterpret_cast<const uint8_t*>(src);
    int32_t r = dst == nullptr || cap == 0 ? to_utf16_sse2<false>(nullptr, 0, bytes, n)
                                           : to_utf16_sse2<true>(dst, cap, bytes, n);
    if (r != kIllFormed) return r;
  }
  return UnicodeFromLocaleChars(CP_UTF8, 0, src, static_cast<int32_t>(n), dst,
                                static_cast<int32_t>(cap));
}

// Counts of the zero-terminated forms, terminator included: they go to the
// converter as explicit counts, which gives the OS's answers for -1.
inline uint32_t with_terminator(const char16_t* s) {
  return static_cast<uint32_t>(_PWCharLen(s)) + 1;
}
inline uint32_t with_terminator(const char* s) { return static_cast<uint32_t>(_PCharLen(s)) + 1; }

}  // namespace

// ---- The string builders ---------------------------------------------------------

// The builders convert once into a string of the worst-case size (3 bytes
// a unit, 1 unit a byte) and cut it to what came out; the cut reallocates in
// place. (Measuring first and converting into the exact size was tried: two
// passes over the text cost more than the cut; docs/strings.md.)
// The worst-case string is held in a finally until it is stored: the cut
// may move the block (a smaller size class) and a refusal raises, which
// must not leave the string behind.
namespace {
template <typename Ch>
struct Building {
  const void* source;
  int32_t count;
  Ch*& result;
  Ch* work;
};
template <typename Ch>
void drop_work(void* arg) {
  auto* b = static_cast<Building<Ch>*>(arg);
  if constexpr (sizeof(Ch) == 1)
    _LStrClr(b->work);
  else
    _UStrClr(b->work);
}
void build_utf8(void* arg) {
  auto* b = static_cast<Building<char>*>(arg);
  int32_t worst = b->count * 3;
  b->work = _NewAnsiString(worst, CP_UTF8);
  int32_t r = static_cast<int32_t>(UnicodeToUtf8(b->work, static_cast<uint32_t>(worst) + 1,
                                                 static_cast<const char16_t*>(b->source),
                                                 static_cast<uint32_t>(b->count)));
  if (r <= 1)
    _LStrClr(b->work);
  else if (r - 1 != worst)
    _LStrSetLength(b->work, r - 1, CP_UTF8);
  char* done = b->work;
  b->work = nullptr;  // the finally has nothing left to drop
  store(b->result, done);
}
void build_utf16(void* arg) {
  auto* b = static_cast<Building<char16_t>*>(arg);
  b->work = _NewUnicodeString(b->count);
  int32_t r = static_cast<int32_t>(Utf8ToUnicode(b->work, static_cast<uint32_t>(b->count) + 1,
                                                 static_cast<const char*>(b->source),
                                                 static_cast<uint32_t>(b->count)));
  if (r <= 1)
    _UStrClr(b->work);
  else if (r - 1 != b->count)
    _UStrSetLength(b->work, r - 1);
  char16_t* done = b->work;
  b->work = nullptr;
  store(b->result, done);
}
}  // namespace

void encode_utf8(const char16_t* source, int32_t units, char*& result) {
  if (units <= 0) {
    _LStrClr(result);
    return;
  }
  int32_t worst;
  if (__builtin_mul_overflow(units, 3, &worst)) _IntOver();
  Building<char> b{source, units, result, nullptr};
  call_with_finally(build_utf8, drop_work<char>, &b);
}

void decode_utf8(const char* source, int32_t bytes, char16_t*& result) {
  if (bytes <= 0) {
    _UStrClr(result);
    return;
  }
  Building<char16_t> b{source, bytes, result, nullptr};
  call_with_finally(build_utf16, drop_work<char16_t>, &b);
}

}  // namespace detail

// ---- Buffers ------------------------------------------------------------------------

uint32_t ZULN_CALL UnicodeToUtf8(char* Dest, uint32_t MaxDestBytes, const char16_t* Source,
                                 uint32_t SourceChars) {
  if (Source == nullptr) return 0;
  bool terminated = SourceChars == 0xFFFFFFFFu;
  uint32_t n = terminated ? with_terminator(Source) : SourceChars;
  if (Dest == nullptr) return static_cast<uint32_t>(utf16_to_utf8(nullptr, 0, Source, n));
  uint32_t r = static_cast<uint32_t>(utf16_to_utf8(Dest, MaxDestBytes, Source, n));
  if (r == 0 || r > MaxDestBytes) return r;
  if (terminated && Dest[r - 1] == 0) return r;
  if (r < MaxDestBytes) {
    Dest[r] = 0;
    return r + 1;
  }
  // Exactly full: the last character makes room for the terminator.
  while (r > 1 && (static_cast<uint8_t>(Dest[r - 1]) & 0xC0) == 0x80) --r;
  Dest[r - 1] = 0;
  return r;
}

uint32_t ZULN_CALL UnicodeToUtf8(char* Dest, const char16_t* Source, int32_t MaxBytes) {
  return UnicodeToUtf8(Dest, static_cast<uint32_t>(MaxBytes), Source, 0xFFFFFFFFu);
}

uint32_t ZULN_CALL Utf8ToUnicode(char16_t* Dest, uint32_t MaxDestChars, const char* Source,
                                 uint32_t SourceBytes) {
  if (Source == nullptr) return 0;
  bool terminated = SourceBytes == 0xFFFFFFFFu;
  uint32_t n = terminated ? with_terminator(Source) : SourceBytes;
  if (Dest == nullptr || MaxDestChars == 0)
    return static_cast<uint32_t>(utf8_to_utf16(nullptr, 0, Source, n));
  uint32_t r = static_cast<uint32_t>(utf8_to_utf16(Dest, MaxDestChars, Source, n));
  if (r == 0 || r > MaxDestChars) return r;
  if (terminated && Dest[r - 1] == 0) return r;
  if (r < MaxDestChars) {
    Dest[r] = 0;
    return r + 1;
  }
  // Exactly full: a pair at the end goes as a whole.
  if (r > 1 && Dest[r - 1] >= 0xDC00 && Dest[r - 1] <= 0xDFFF) --r;
  Dest[r - 1] = 0;
  return r;
}

uint32_t ZULN_CALL Utf8ToUnicode(char16_t* Dest, const char* Source, int32_t MaxChars) {
  return Utf8ToUnicode(Dest, static_cast<uint32_t>(MaxChars), Source, 0xFFFFFFFFu);
}

// ---- UTF-16 to UTF-8 strings ----------------------------------------------------------

void ZULN_CALL UTF8Encode(const char16_t* S, char*& Result) {
  encode_utf8(S, length_of(S), Result);
}

void ZULN_CALL UTF8Encode(const OleChar* S, char*& Result) {
  auto* s = reinterpret_cast<const char16_t*>(S);
  encode_utf8(s, wide_length(s), Result);
}

namespace detail {
namespace {

struct ReencodeFrame {
  const char* source;
  char*& result;
  char16_t* utf16;  // the temporary UTF-16 form, released on every path
};

void reencode(void* arg) {
  auto* f = static_cast<ReencodeFrame*>(arg);
  _UStrFromLStr(f->utf16, f->source);
  encode_utf8(f->utf16, length_of(f->utf16), f->result);
}

void release_reencode(void* arg) { _UStrClr(static_cast<ReencodeFrame*>(arg)->utf16); }

uint16_t code_page_or_default(const char* s) {
  return s == nullptr ? static_cast<uint16_t>(DefaultSystemCodePage) : rec(s)->codePage;
}

}  // namespace
}  // namespace detail

void ZULN_CALL UTF8Encode(const char* S, char*& Result) {
  if (code_page_or_default(S) == CP_UTF8) {
    _LStrAsg(Result, S);
    return;
  }
  ReencodeFrame frame{S, Result, nullptr};
  call_with_finally(reencode, release_reencode, &frame);
}

void ZULN_CALL AnsiToUtf8(const char16_t* S, char*& Result) { UTF8Encode(S, Result); }

void ZULN_CALL UTF8Encode(const char16_t* S, uint8_t* B, int32_t BHigh) {
  // B[0] is the count, B[1 .. BHigh] the room (terminator included).
  int32_t room = BHigh < 0 ? 0 : BHigh;
  B[0] = static_cast<uint8_t>(UnicodeToUtf8(reinterpret_cast<char*>(B + 1),
                                            static_cast<uint32_t>(room), S,
                                            static_cast<uint32_t>(length_of(S))));
}

namespace detail {
namespace {

void encode_to_short(const char16_t* s, int32_t units, uint8_t* result) {
  uint32_t r =
      UnicodeToUtf8(reinterpret_cast<char*>(result + 1), 255, s, static_cast<uint32_t>(units));
  result[0] = static_cast<uint8_t>(r > 0 ? r - 1 : 0);
}

}  // namespace
}  // namespace detail

void ZULN_CALL UTF8EncodeToShortString(const char16_t* S, uint8_t* Result) {
  encode_to_short(S, length_of(S), Result);
}

void ZULN_CALL UTF8EncodeToShortString(const OleChar* S, uint8_t* Result) {
  auto* s = reinterpret_cast<const char16_t*>(S);
  encode_to_short(s, wide_length(s), Result);
}

namespace detail {
namespace {

struct ShortFrame {
  const char* source;
  uint8_t* result;
  char16_t* utf16;
};

void reencode_short(void* arg) {
  auto* f = static_cast<ShortFrame*>(arg);
  _UStrFromLStr(f->utf16, f->source);
  encode_to_short(f->utf16, length_of(f->utf16), f->result);
}

void release_short(void* arg) { _UStrClr(static_cast<ShortFrame*>(arg)->utf16); }

}  // namespace
}  // namespace detail

void ZULN_CALL UTF8EncodeToShortString(const char* S, uint8_t* Result) {
  if (code_page_or_default(S) == CP_UTF8) {
    _LStrToString(Result, S, 255);
    return;
  }
  ShortFrame frame{S, Result, nullptr};
  call_with_finally(reencode_short, release_short, &frame);
}

// ---- UTF-8 to UTF-16 strings ------------------------------------------------------------

void ZULN_CALL UTF8ToUnicodeString(const char* S, char16_t*& Result) {
  decode_utf8(S, length_of(S), Result);
}

void ZULN_CALL UTF8ToUnicodeString(const Utf8Text* S, char16_t*& Result) {
  auto* s = reinterpret_cast<const char*>(S);
  decode_utf8(s, _PCharLen(s), Result);
}

void ZULN_CALL UTF8ToUnicodeString(const uint8_t* S, char16_t*& Result) {
  decode_utf8(reinterpret_cast<const char*>(S + 1), S[0], Result);
}

void ZULN_CALL UTF8ToString(const char* S, char16_t*& Result) { UTF8ToUnicodeString(S, Result); }

void ZULN_CALL UTF8ToString(const Utf8Text* S, char16_t*& Result) {
  UTF8ToUnicodeString(S, Result);
}

void ZULN_CALL UTF8ToString(const char* S, int32_t SHigh, char16_t*& Result) {
  decode_utf8(S, bounded_length(S, SHigh + 1), Result);  // nothing after the last element is read
}

void ZULN_CALL UTF8ToString(const uint8_t* S, char16_t*& Result) { UTF8ToUnicodeString(S, Result); }

void ZULN_CALL UTF8ToString(const uint8_t* S, int32_t SHigh, char16_t*& Result) {
  if (SHigh < 0) {
    _UStrClr(Result);
    return;
  }
  int32_t n = S[0];
  if (n > SHigh) n = SHigh;  // bytes 1 .. N, never beyond the array
  char16_t buffer[512];
  int32_t r =
      n == 0 ? 0
             : static_cast<int32_t>(Utf8ToUnicode(buffer, 512, reinterpret_cast<const char*>(S + 1),
                                                  static_cast<uint32_t>(n)));
  _UStrFromPWCharLen(Result, buffer, r > 0 ? r - 1 : 0);
}

void ZULN_CALL Utf8ToAnsi(const char* S, char16_t*& Result) { UTF8ToUnicodeString(S, Result); }

void ZULN_CALL UTF8Decode(const char* S, char16_t*& Result) {
  // Decoded into a UnicodeString first, released on every path.
  char16_t* utf16 = nullptr;
  struct Frame {
    const char* s;
    char16_t*& result;
    char16_t*& utf16;
  } frame{S, Result, utf16};
  call_with_finally(
      [](void* arg) {
        auto* f = static_cast<Frame*>(arg);
        UTF8ToUnicodeString(f->s, f->utf16);
        _WStrFromUStr(f->result, f->utf16);
      },
      [](void* arg) { _UStrClr(static_cast<Frame*>(arg)->utf16); }, &frame);
}

void ZULN_CALL UTF8ToWideString(const char* S, char16_t*& Result) { UTF8Decode(S, Result); }

}  // namespace System
