// Integer text: Str and Val on integers, and the Read/Write of integers on
// text files, come here.
//
// Formatting counts the digits first, writes the field's spaces (the width
// clamped to 255) and sign in place, then the digits backwards from the
// field's end, two at a time from a table of pairs; a 64-bit value is first
// cut into 9-digit pieces by the processor's 64-by-32 division (two divl
// steps per cut), so no 64-bit division by 10 is ever done. (Writing into a
// buffer and copying the field measured 0.66-0.75 of std::to_chars.)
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

inline void put_pair(char* p, uint32_t v) {
  p[0] = kPairs[2 * v];
  p[1] = kPairs[2 * v + 1];
}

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

// Exactly nine digits of v < 10^9, leading zeros included.
char* put_9(char* end, uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    uint32_t q = v / 100;
    end -= 2;
    put_pair(end, v - q * 100);
    v = q;
  }
  *--end = char('0' + v);
  return end;
}

char* put_u64(char* end, uint64_t v) {
  constexpr uint32_t e9 = 1000000000;
  uint32_t hi = uint32_t(v >> 32), lo = uint32_t(v);
  if (hi == 0) return put_u32(end, lo);
  uint32_t r;
  uint32_t qh = detail::divl(0, hi, e9, r);
  uint32_t ql = detail::divl(r, lo, e9, r);  // v = (qh:ql) * 10^9 + r
  end = put_9(end, r);
  if (qh == 0 && ql < e9) return put_u32(end, ql);
  ql = detail::divl(qh, ql, e9, r);  // qh:ql < 2^64 / 10^9 < 10^9 * 2^32
  end = put_9(end, r);
  return put_u32(end, ql);
}

// Decimal digits of v (1 for 0).
inline int32_t digit_count(uint64_t v) {
  int32_t n = 1;
  for (uint64_t p = 10; n < 20 && v >= p; p *= 10) ++n;
  return n;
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

}  // namespace

void detail::put_nine_digits(char* p, uint32_t v) { put_9(p + 9, v); }

void ZULN_CALL _StrUInt64Digits(uint64_t val, int32_t width, bool sign, uint8_t* result) {
  put_u64(open_field(result, digit_count(val), sign, width), val);
}

void ZULN_CALL _StrLong(int32_t val, int32_t width, uint8_t* result) {
  uint32_t magnitude = val < 0 ? 0u - uint32_t(val) : uint32_t(val);
  put_u32(open_field(result, digit_count(magnitude), val < 0, width), magnitude);
}

void ZULN_CALL _Str0Long(int32_t val, uint8_t* result) { _StrLong(val, 0, result); }

void ZULN_CALL _StrInt64(int64_t val, int32_t width, uint8_t* result) {
  uint64_t magnitude = val < 0 ? 0 - uint64_t(val) : uint64_t(val);
  _StrUInt64Digits(magnitude, width, val < 0, result);
}

void ZULN_CALL _Str0Int64(int64_t val, uint8_t* result) { _StrInt64(val, 0, result); }

void ZULN_CALL _StrUInt64(uint64_t val, int32_t width, uint8_t* result) {
  _StrUInt64Digits(val, width, false, result);
}

void ZULN_CALL _Str0UInt64(uint64_t val, uint8_t* result) { _StrUInt64Digits(val, 0, false, result); }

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
  bool negative;
  int32_t i = skip_blanks_and_sign(S, len, negative);
  uint32_t v = 0;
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
  bool negative;
  int32_t i = skip_blanks_and_sign(S, len, negative);
  int32_t first = 0;
  uint64_t v = 0;
  int32_t prefix = hex_prefix(S, i, len);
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
    // Up to nine digits cannot pass the bound: accumulate them in 32 bits.
    uint32_t small = 0;
    int32_t small_end = len - i > 9 ? i + 9 : len;
    for (; i < small_end; ++i) {
      uint32_t d = uint32_t(S[i]) - '0';
      if (d > 9) break;
      small = small * 10 + d;
    }
    v = small;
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
