// Integer text: Str and Val on integers, and the Read/Write of integers on
// text files, come here.
//
// Formatting counts the digits first (bit length, then one compare with a
// power of ten), writes the field's spaces (the width clamped to 255) and
// sign in place, then the digits backwards from the field's end, two at a
// time from a table of pairs; a 64-bit value is first cut into 9-digit
// pieces by multiplying with a reciprocal of 10^9, so no division is done.
// (A counting loop over 64-bit powers and divl cuts measured 0.62-0.75 of
// std::to_chars for int32 and 2.2-2.7 for int64; see docs/numbers.md.)
//
// The parsers follow the language's rules exactly, quirks included (see the
// comments on each): Code is the 1-based position where parsing stopped,
// length + 1 for the end of the text, 0 for success.

#include "internal.h"

#include "../strings/internal.h"

namespace System {

namespace {

constexpr char kPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

inline void put_pair(char* p, uint32_t v) { __builtin_memcpy(p, kPairs + 2 * v, 2); }

// The digits of v, ending just before end; answers their start.
char* put_u32(char* end, uint32_t v) {
  while (v >= 100) {
    uint32_t q = v / 100;
    end -= 2;
    put_pair(end, v - q * 100);
    v = q;
  }
  if (v >= 10) {
    end -= 2;
    put_pair(end, v);
  } else {
    *--end = char('0' + v);
  }
  return end;
}

// Exactly nine digits of v < 10^9, leading zeros included. Cut at 10^4
// first, so the two halves' pairs are worked out side by side.
char* put_9(char* end, uint32_t v) {
  uint32_t high = v / 10000, low = v - high * 10000;  // high < 10^5
  uint32_t a = low / 100, b = high / 100, c = b / 100;
  put_pair(end - 2, low - a * 100);
  put_pair(end - 4, a);
  put_pair(end - 6, high - b * 100);
  put_pair(end - 8, b - c * 100);
  end[-9] = char('0' + c);
  return end - 9;
}

// The high 64 bits of a * b.
inline uint64_t mul_high(uint64_t a, uint64_t b) {
  uint64_t al = uint32_t(a), ah = a >> 32, bl = uint32_t(b), bh = b >> 32;
  uint64_t ll = al * bl, lh = al * bh, hl = ah * bl, hh = ah * bh;
  uint64_t mid = (ll >> 32) + uint32_t(lh) + uint32_t(hl);
  return hh + (lh >> 32) + (hl >> 32) + (mid >> 32);
}

// Cuts by 10^9 = 2^9 * 1953125 without a division: v >> 9 has at most 55
// bits, and for n < 2^55, n / 1953125 = (n * m) >> 76 with
// m = ceil(2^76 / 1953125) (1953125 < 2^21, and m * 1953125 - 2^76 <= 2^21).
// The same for n < 2^26 and m = ceil(2^47 / 1953125) in one 32-bit multiply.
// Only the remainders' low 32 bits are needed: they are below 10^9.
char* put_u64(char* end, uint64_t v) {
  constexpr uint32_t e9 = 1000000000;
  if ((v >> 32) == 0) return put_u32(end, uint32_t(v));
  uint64_t q = mul_high(v >> 9, 38685626227668134ull) >> 12;  // v / 10^9
  end = put_9(end, uint32_t(v) - uint32_t(q) * e9);
  if (q < e9) return put_u32(end, uint32_t(q));
  uint32_t top = uint32_t((uint64_t(uint32_t(q >> 9)) * 72057595u) >> 47);  // q < 2^35
  end = put_9(end, uint32_t(q) - top * e9);
  if (top < 10) {  // 2^64 / 10^18 < 19
    *--end = char('0' + top);
  } else {
    end -= 2;
    put_pair(end, top);
  }
  return end;
}

constexpr uint32_t kPow10_32[10] = {1,      10,      100,      1000,      10000,
                                    100000, 1000000, 10000000, 100000000, 1000000000};
constexpr uint64_t kPow10_64[20] = {1ull,
                                    10ull,
                                    100ull,
                                    1000ull,
                                    10000ull,
                                    100000ull,
                                    1000000ull,
                                    10000000ull,
                                    100000000ull,
                                    1000000000ull,
                                    10000000000ull,
                                    100000000000ull,
                                    1000000000000ull,
                                    10000000000000ull,
                                    100000000000000ull,
                                    1000000000000000ull,
                                    10000000000000000ull,
                                    100000000000000000ull,
                                    1000000000000000000ull,
                                    10000000000000000000ull};

// Decimal digits of v (1 for 0): the bit length times log10(2) (1233 / 4096)
// is the count or one below it; one compare with a power of ten settles it
// (v | 1 makes 0 count as 1, and changes nothing else: no 10^t is odd but 1).
inline int32_t digit_count32(uint32_t v) {
  uint32_t w = v | 1;
  int32_t t = ((32 - __builtin_clz(w)) * 1233) >> 12;
  return t + (w >= kPow10_32[t] ? 1 : 0);
}

inline int32_t digit_count(uint64_t v) {
  if ((v >> 32) == 0) return digit_count32(uint32_t(v));
  int32_t t = ((64 - __builtin_clz(uint32_t(v >> 32))) * 1233) >> 12;
  return t + (v >= kPow10_64[t] ? 1 : 0);
}

// The field written in place: spaces to the width (clamped to 255, never
// truncating), the sign, then the digits backwards from the field's end.
// Answers the field's end, where the digits finish.
inline char* open_field(uint8_t* result, int32_t count, bool sign, int32_t width) {
  int32_t length = count + (sign ? 1 : 0);
  if (width > 255) width = 255;
  int32_t pad = width > length ? width - length : 0;
  result[0] = uint8_t(pad + length);
  uint8_t* p = result + 1;
  for (int32_t i = 0; i < pad; ++i) *p++ = ' ';
  if (sign) *p++ = '-';
  return reinterpret_cast<char*>(p + count);
}

inline int hex_digit(char16_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The length of a hexadecimal prefix at s[i]: 1 for "$", "x" or "X", 2 for
// "0x" or "0X" (a character must follow the "0"), 0 for none.
inline int32_t hex_prefix(const char16_t* s, int32_t i, int32_t len) {
  if (i >= len) return 0;
  if (s[i] == '$' || s[i] == 'x' || s[i] == 'X') return 1;
  if (i + 1 < len && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) return 2;
  return 0;
}

// Spaces (32 only), then one optional sign: the 0-based index after them.
inline int32_t skip_blanks_and_sign(const char16_t* s, int32_t len, bool& negative) {
  int32_t i = 0;
  while (i < len && s[i] == ' ') ++i;
  negative = false;
  if (i < len && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
  return i;
}

// Decimal digits from s[i] to before s[end] into v (v * 10 + digit each,
// no check: the caller bounds the count), two at a time while both are
// digits. Answers the index of the first non-digit, or end.
inline int32_t take_digits(const char16_t* s, int32_t i, int32_t end, uint32_t& v) {
  uint32_t x = v;
  for (; i + 2 <= end; i += 2) {
    uint32_t d0 = uint32_t(s[i]) - '0', d1 = uint32_t(s[i + 1]) - '0';
    if (d0 > 9 || d1 > 9) break;
    x = x * 100 + d0 * 10 + d1;
  }
  for (; i < end; ++i) {
    uint32_t d = uint32_t(s[i]) - '0';
    if (d > 9) break;
    x = x * 10 + d;
  }
  v = x;
  return i;
}

}  // namespace

void detail::put_nine_digits(char* p, uint32_t v) { put_9(p + 9, v); }

void ZULN_CALL _StrUInt64Digits(uint64_t val, int32_t width, bool sign, uint8_t* result) {
  put_u64(open_field(result, digit_count(val), sign, width), val);
}

void ZULN_CALL _StrLong(int32_t val, int32_t width, uint8_t* result) {
  uint32_t magnitude = val < 0 ? 0u - uint32_t(val) : uint32_t(val);
  put_u32(open_field(result, digit_count32(magnitude), val < 0, width), magnitude);
}

// Width 0 needs no padding: the sign is stored at once (the first digit
// overwrites it when there is none) and the digits end at 1 + sign + count.
void ZULN_CALL _Str0Long(int32_t val, uint8_t* result) {
  uint32_t negative = uint32_t(val) >> 31;
  uint32_t magnitude = negative ? 0u - uint32_t(val) : uint32_t(val);
  int32_t count = digit_count32(magnitude) + int32_t(negative);
  result[0] = uint8_t(count);
  result[1] = '-';
  put_u32(reinterpret_cast<char*>(result) + 1 + count, magnitude);
}

void ZULN_CALL _StrInt64(int64_t val, int32_t width, uint8_t* result) {
  uint64_t magnitude = val < 0 ? 0 - uint64_t(val) : uint64_t(val);
  _StrUInt64Digits(magnitude, width, val < 0, result);
}

void ZULN_CALL _Str0Int64(int64_t val, uint8_t* result) { _StrInt64(val, 0, result); }

void ZULN_CALL _StrUInt64(uint64_t val, int32_t width, uint8_t* result) {
  _StrUInt64Digits(val, width, false, result);
}

void ZULN_CALL _Str0UInt64(uint64_t val, uint8_t* result) {
  _StrUInt64Digits(val, 0, false, result);
}

// Hexadecimal after "$", "x", "X" or "0x"/"0X", at most 8 significant digits,
// the sign applied without a range check ($FFFFFFFF is -1). A prefix that
// ends the text answers length + 2. Decimal digits stop once the value
// passes 214748364; the range check at the end accepts down to -2^31 and
// answers the 32-bit pattern with Code = length + 1 when it fails. A stop at
// a character answers the unsigned value of the digits before it.
int32_t ZULN_CALL _ValLong(const char16_t* S, int32_t& Code) {
  if (S == nullptr) {
    Code = 1;
    return 0;
  }
  int32_t len = detail::length_of(S);
  // The usual text, a digit 1-9 first or after a "-", has no blanks and no
  // prefix to look for. (The terminating zero stops a one-character text.)
  bool negative = S[0] == '-';
  int32_t i = negative ? 1 : 0;
  uint32_t v = 0;
  if (uint32_t(S[i]) - '1' > 8) {
    i = skip_blanks_and_sign(S, len, negative);
    int32_t prefix = hex_prefix(S, i, len);
    if (prefix != 0) {
      i += prefix;
      if (i >= len) {
        Code = len + 2;
        return 0;
      }
      for (; i < len; ++i) {
        int d = hex_digit(S[i]);
        if (d < 0 || v > 0x0FFFFFFFu) goto stop;
        v = v * 16 + uint32_t(d);
      }
      Code = 0;
      return int32_t(negative ? 0u - v : v);
    }
    if (i >= len) {
      Code = len + 1;
      return 0;
    }
  }
  {
    // Before the tenth digit the value is below 10^8, far under the bound:
    // the first nine digits need no check. Two at a time while both are
    // digits, then one at a time.
    int32_t unchecked_end = len - i > 9 ? i + 9 : len;
    for (; i + 2 <= unchecked_end; i += 2) {
      uint32_t d0 = uint32_t(S[i]) - '0', d1 = uint32_t(S[i + 1]) - '0';
      if (d0 > 9 || d1 > 9) break;
      v = v * 100 + d0 * 10 + d1;
    }
    for (; i < unchecked_end; ++i) {
      uint32_t d = uint32_t(S[i]) - '0';
      if (d > 9) goto stop;
      v = v * 10 + d;
    }
  }
  for (; i < len; ++i) {
    uint32_t d = uint32_t(S[i]) - '0';
    if (d > 9 || v > 214748364u) goto stop;
    v = v * 10 + d;
  }
  if (negative) {
    v = 0u - v;
    Code = int32_t(v) > 0 ? len + 1 : 0;
  } else {
    Code = v > 0x7FFFFFFFu ? len + 1 : 0;
  }
  return int32_t(v);
stop:
  Code = i + 1;
  return int32_t(v);
}

int32_t ZULN_CALL _ValLongL(const char* s, int32_t& code) {
  char16_t* u = nullptr;
  _UStrFromLStr(u, s);
  int32_t v = _ValLong(u, code);
  if (u != nullptr) _UStrClr(u);
  return v;
}

// Hexadecimal after "$", "x", "X" or a two-character "0x"/"0X", at most 16
// significant digits; decimal digits accumulate with 64-bit wrap-around and
// stop once the value passes 922337203685477580. The sign is applied to the
// value in every case; a decimal value whose sign then differs from the one
// given overflowed, and the position steps back onto the last digit read.
int64_t ZULN_CALL _ValInt64(const char16_t* S, int32_t& Code) {
  if (S == nullptr) {
    Code = 1;
    return 0;
  }
  int32_t len = detail::length_of(S);
  // As in _ValLong: a digit 1-9 first or after a "-" needs no look for
  // blanks or a prefix.
  bool negative = S[0] == '-';
  int32_t i = negative ? 1 : 0;
  int32_t first = 0;
  uint64_t v = 0;
  int32_t prefix = 0;
  if (uint32_t(S[i]) - '1' > 8) {
    i = skip_blanks_and_sign(S, len, negative);
    prefix = hex_prefix(S, i, len);
  }
  if (prefix != 0) {
    i += prefix;
    first = i;
    for (; i < len; ++i) {
      int d = hex_digit(S[i]);
      if (d < 0 || v > 0x0FFFFFFFFFFFFFFFull) break;
      v = v * 16 + uint32_t(d);
    }
    if (negative) v = 0 - v;
  } else {
    first = i;
    // Before the nineteenth digit the value is below 10^17, under the
    // bound: the first eighteen digits need no check. They go into two
    // 32-bit groups of nine, joined by one multiply.
    uint32_t small = 0;
    int32_t small_end = len - i > 9 ? i + 9 : len;
    i = take_digits(S, i, small_end, small);
    v = small;
    if (i == small_end && i < len) {
      int32_t start = i;
      int32_t second_end = len - i > 9 ? i + 9 : len;
      uint32_t second = 0;
      i = take_digits(S, i, second_end, second);
      v = uint64_t(small) * kPow10_32[i - start] + second;
      small_end = i == second_end ? i : -1;
    }
    if (i == small_end) {
      for (; i < len; ++i) {
        uint32_t d = uint32_t(S[i]) - '0';
        if (d > 9 || int64_t(v) < 0 || v > 922337203685477580ull) break;
        v = v * 10 + d;
      }
    }
    if (negative) v = 0 - v;
    if (v != 0 && (int64_t(v) < 0) != negative) --i;
  }
  Code = (i == len && i > first) ? 0 : i + 1;
  return int64_t(v);
}

// As _ValInt64, but exact at 2^64 - 1 (the value 1844674407370955161 takes
// only the digits 0-5), no sign is ever applied, and after a "-" every digit
// but 0 stops: "-0" is 0, "-1" stops at the 1.
uint64_t ZULN_CALL _ValUInt64(const char16_t* s, int32_t& code) {
  if (s == nullptr) {
    code = 1;
    return 0;
  }
  int32_t len = detail::length_of(s);
  bool negative;
  int32_t i = skip_blanks_and_sign(s, len, negative);
  int32_t first;
  uint64_t v = 0;
  int32_t prefix = hex_prefix(s, i, len);
  bool hex = prefix != 0;
  i += prefix;
  first = i;
  if (hex) {
    for (; i < len; ++i) {
      int d = hex_digit(s[i]);
      if (d < 0 || v > 0x0FFFFFFFFFFFFFFFull || (negative && d != 0)) break;
      v = v * 16 + uint32_t(d);
    }
  } else {
    for (; i < len; ++i) {
      uint32_t d = uint32_t(s[i]) - '0';
      if (d > 9 || v > 1844674407370955161ull || (v == 1844674407370955161ull && d > 5) ||
          (negative && d != 0))
        break;
      v = v * 10 + d;
    }
  }
  code = (i == len && i > first) ? 0 : i + 1;
  return v;
}

}  // namespace System
