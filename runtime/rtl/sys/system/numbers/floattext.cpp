// Floating-point text, output side: the decimal scaling primitive and its
// tables, the digit generator, Str on reals, and the 6-byte real.
//
// Glossary: "digits" is the 20-character buffer of the generator: [0] a
// carry digit "0" or "1", [1..18] the digits of the scaled mantissa, [19] a
// zero; "exp" is the decimal exponent of digit [1].
//
// Output is fixed by the language, not shortest or correctly rounded:
//   1. ScaleExt divides by rounded powers of ten until 1 <= |v| < 16;
//   2. m := _ROUND(|v| * 10^17) under the current rounding mode; m >= 10^18
//      moves its leading "1" into the carry digit;
//   3. m's 18 digits come from two divl steps by 10^9 (the same digits the
//      processor's packed-decimal store gives, a quarter faster; no loop
//      per digit);
//   4. RoundDigits rounds the digit string half up in magnitude (2.5 at
//      precision 0 is "3", unlike _ROUND).
// Exponent form is exactly max(Width, 10) characters; fixed form writes 18
// digits then zeros.
//
// _ValExt (the input side) is in floatval.cpp.

#include "internal.h"

namespace System {

namespace {

constexpr TExtended80Rec ext80(uint64_t mantissa, uint16_t sign_exp) {
  TExtended80Rec r{};
  for (int i = 0; i < 8; ++i) r.aExtended80[i] = uint8_t(mantissa >> (8 * i));
  r.aExtended80[8] = uint8_t(sign_exp);
  r.aExtended80[9] = uint8_t(sign_exp >> 8);
  return r;
}

}  // namespace

// Made by a script from exact integers: the 64-bit mantissa of 10^n rounded
// to nearest, ties to even (tests/numbers check every entry).
extern constinit const TExtended80Rec Pow10Tab0[32] = {
    ext80(0x8000000000000000ULL, 0x3FFF),  // 1e0
    ext80(0xA000000000000000ULL, 0x4002),  // 1e1
    ext80(0xC800000000000000ULL, 0x4005),  // 1e2
    ext80(0xFA00000000000000ULL, 0x4008),  // 1e3
    ext80(0x9C40000000000000ULL, 0x400C),  // 1e4
    ext80(0xC350000000000000ULL, 0x400F),  // 1e5
    ext80(0xF424000000000000ULL, 0x4012),  // 1e6
    ext80(0x9896800000000000ULL, 0x4016),  // 1e7
    ext80(0xBEBC200000000000ULL, 0x4019),  // 1e8
    ext80(0xEE6B280000000000ULL, 0x401C),  // 1e9
    ext80(0x9502F90000000000ULL, 0x4020),  // 1e10
    ext80(0xBA43B74000000000ULL, 0x4023),  // 1e11
    ext80(0xE8D4A51000000000ULL, 0x4026),  // 1e12
    ext80(0x9184E72A00000000ULL, 0x402A),  // 1e13
    ext80(0xB5E620F480000000ULL, 0x402D),  // 1e14
    ext80(0xE35FA931A0000000ULL, 0x4030),  // 1e15
    ext80(0x8E1BC9BF04000000ULL, 0x4034),  // 1e16
    ext80(0xB1A2BC2EC5000000ULL, 0x4037),  // 1e17
    ext80(0xDE0B6B3A76400000ULL, 0x403A),  // 1e18
    ext80(0x8AC7230489E80000ULL, 0x403E),  // 1e19
    ext80(0xAD78EBC5AC620000ULL, 0x4041),  // 1e20
    ext80(0xD8D726B7177A8000ULL, 0x4044),  // 1e21
    ext80(0x878678326EAC9000ULL, 0x4048),  // 1e22
    ext80(0xA968163F0A57B400ULL, 0x404B),  // 1e23
    ext80(0xD3C21BCECCEDA100ULL, 0x404E),  // 1e24
    ext80(0x84595161401484A0ULL, 0x4052),  // 1e25
    ext80(0xA56FA5B99019A5C8ULL, 0x4055),  // 1e26
    ext80(0xCECB8F27F4200F3AULL, 0x4058),  // 1e27
    ext80(0x813F3978F8940984ULL, 0x405C),  // 1e28
    ext80(0xA18F07D736B90BE5ULL, 0x405F),  // 1e29
    ext80(0xC9F2C9CD04674EDFULL, 0x4062),  // 1e30
    ext80(0xFC6F7C4045812296ULL, 0x4065),  // 1e31
};
extern constinit const TExtended80Rec Pow10Tab1[15] = {
    ext80(0x9DC5ADA82B70B59EULL, 0x4069),  // 1e32
    ext80(0xC2781F49FFCFA6D5ULL, 0x40D3),  // 1e64
    ext80(0xEFB3AB16C59B14A3ULL, 0x413D),  // 1e96
    ext80(0x93BA47C980E98CE0ULL, 0x41A8),  // 1e128
    ext80(0xB616A12B7FE617AAULL, 0x4212),  // 1e160
    ext80(0xE070F78D3927556BULL, 0x427C),  // 1e192
    ext80(0x8A5296FFE33CC930ULL, 0x42E7),  // 1e224
    ext80(0xAA7EEBFB9DF9DE8EULL, 0x4351),  // 1e256
    ext80(0xD226FC195C6A2F8CULL, 0x43BB),  // 1e288
    ext80(0x81842F29F2CCE376ULL, 0x4426),  // 1e320
    ext80(0x9FA42700DB900AD2ULL, 0x4490),  // 1e352
    ext80(0xC4C5E310AEF8AA17ULL, 0x44FA),  // 1e384
    ext80(0xF28A9C07E9B09C59ULL, 0x4564),  // 1e416
    ext80(0x957A4AE1EBF7F3D4ULL, 0x45CF),  // 1e448
    ext80(0xB83ED8DC0795A262ULL, 0x4639),  // 1e480
};
extern constinit const TExtended80Rec Pow10Tab2[9] = {
    ext80(0xE319A0AEA60E91C7ULL, 0x46A3),  // 1e512
    ext80(0xC976758681750C17ULL, 0x4D48),  // 1e1024
    ext80(0xB2B8353B3993A7E4ULL, 0x53ED),  // 1e1536
    ext80(0x9E8B3B5DC53D5DE5ULL, 0x5A92),  // 1e2048
    ext80(0x8CA554C020A1F0A6ULL, 0x6137),  // 1e2560
    ext80(0xF9895D25D88B5A8BULL, 0x67DB),  // 1e3072
    ext80(0xDD5DC8A2BF27F3F8ULL, 0x6E80),  // 1e3584
    ext80(0xC46052028A20979BULL, 0x7525),  // 1e4096
    ext80(0xAE3511626ED559F0ULL, 0x7BCA),  // 1e4608
};
extern constinit const double Ten = 10.0;

namespace {

inline long double load(const TExtended80Rec& r) { return r.ToExtended(); }

// The sign-and-exponent word and the mantissa of an extended, read in place
// (the hot loops avoid the record's out-of-line methods).
inline uint16_t sign_exp(long double v) {
  uint16_t w;
  __builtin_memcpy(&w, reinterpret_cast<const uint8_t*>(&v) + 8, 2);
  return w;
}
inline uint64_t mantissa(long double v) {
  uint64_t m;
  __builtin_memcpy(&m, &v, 8);
  return m;
}
// TExtended80Rec.Exponent: 0 for zero and an all-ones field, -16382 for a
// denormal.
inline int32_t binary_exponent(long double v) {
  int32_t e = sign_exp(v) & 0x7FFF;
  if (e == 0x7FFF) return 0;
  if (e == 0) return mantissa(v) != 0 ? 1 - ExtBias : 0;
  return e - ExtBias;
}

inline bool sign_of(long double v) {
  TExtended80Rec r;
  r.FromExtended(v);
  return r.GetSign();
}

// Signed infinity and zero without touching the x87 exception flags.
inline long double signed_limit(bool negative, bool infinity) {
  TExtended80Rec r;
  r.BuildUp(negative, infinity ? 0x8000000000000000ull : 0, infinity ? 0x7FFF - ExtBias : -ExtBias);
  return r.ToExtended();
}

}  // namespace

// Beyond +-5120 the scaling would need a fourth factor: the result is the
// limit with the operand's sign, and zero, infinity and NaN stay themselves
// (10^5120 times zero is zero, not infinity).
long double ZULN_CALL _Pow10(long double x, int32_t n) {
  if (n == 0) return x;
  if (n >= 5120 || n <= -5120) {
    TExtended80Rec r;
    r.FromExtended(x);
    TFloatSpecial kind = r.SpecialType();
    if (kind == fsZero || kind == fsNZero || kind == fsInf || kind == fsNInf || kind == fsNaN)
      return x;
    return signed_limit(r.GetSign(), n > 0);
  }
  uint32_t a = n < 0 ? uint32_t(-n) : uint32_t(n);
  uint32_t k = (a >> 5) & 15, j = a >> 9;
  if (n > 0) {
    x *= load(Pow10Tab0[a & 31]);
    if (k != 0) x *= load(Pow10Tab1[k - 1]);
    if (j != 0) x *= load(Pow10Tab2[j - 1]);
  } else {
    x /= load(Pow10Tab0[a & 31]);
    if (k != 0) x /= load(Pow10Tab1[k - 1]);
    if (j != 0) x /= load(Pow10Tab2[j - 1]);
  }
  return x;
}

long double ZULN_CALL FPower10(long double x, int32_t n) { return _Pow10(x, n); }

long double ZULN_CALL Power10(long double val, int32_t power) { return _Pow10(val, power); }

// d = floor(e * log10 2) by 19728 / 65536; the loop stops when d is 0, which
// TExtended80Rec.Exponent makes the case for infinity and NaN too.
int32_t ZULN_CALL ScaleExt(long double& val) {
  int32_t sum = 0;
  long double v = val;
  for (;;) {
    int32_t d = (binary_exponent(v) * 19728) >> 16;
    if (d == 0) break;
    sum += d;
    v = _Pow10(v, -d);
  }
  val = v;
  return sum;
}

int32_t ZULN_CALL RoundDigits(char* digBuf, int32_t position) {
  if (digBuf[position + 1] < '5') return 0;
  int32_t i = position;
  while (digBuf[i] == '9') digBuf[i--] = '0';
  ++digBuf[i];
  return i == -1 ? 1 : 0;
}

void ZULN_CALL EmitDigits(long double val, int32_t digCnt, char* digBuf, int32_t& Exponent) {
  Exponent = ScaleExt(val);
  digBuf[0] = '0';
  long double magnitude = val < 0 ? -val : val;
  uint64_t m = uint64_t(_ROUND(magnitude * 1e17L));
  if (m >= 1000000000000000000ull) {
    m -= 1000000000000000000ull;
    digBuf[0] = '1';
    --digCnt;
  }
  uint32_t lo9;
  uint32_t hi9 = detail::divl(uint32_t(m >> 32), uint32_t(m), 1000000000u, lo9);  // m < 2^60
  detail::put_nine_digits(digBuf + 1, hi9);
  detail::put_nine_digits(digBuf + 10, lo9);
  digBuf[19] = 0;
  if (digCnt <= 18) RoundDigits(digBuf, digCnt);
}

namespace {

// An unnormal (exponent field 1..0x7FFE without the integer bit) is no
// number the processor computes with: it formats as "Nan" as NaN does.
bool is_unnormal(const TExtended80Rec& r) {
  uint64_t e = r.GetExp();
  return e != 0 && e != 0x7FFF && (r.GetFrac() >> 63) == 0;
}

void special_text(uint8_t* result, int32_t width, const char* text, int32_t length) {
  int32_t pad = width > length ? width - length : 0;
  result[0] = uint8_t(pad + length);
  for (int32_t i = 0; i < pad; ++i) result[1 + i] = ' ';
  for (int32_t i = 0; i < length; ++i) result[1 + pad + i] = uint8_t(text[i]);
}

void exponent_form(long double val, bool negative, int32_t width, uint8_t* result) {
  if (width < 10) width = 10;
  char guard_and_digits[21];
  guard_and_digits[0] = '0';
  char* digits = guard_and_digits + 1;
  int32_t exp;
  EmitDigits(val, width - 8, digits, exp);
  uint8_t* p = result + 1;
  for (int32_t i = 26; i < width; ++i) *p++ = ' ';
  *p++ = negative ? '-' : ' ';
  const char* d = digits + 1;
  if (digits[0] == '1') {
    d = digits;
    ++exp;
  }
  *p++ = uint8_t(*d++);
  *p++ = '.';
  int32_t shown = width - 9 < 17 ? width - 9 : 17;
  for (int32_t i = 0; i < shown; ++i) *p++ = uint8_t(d[i]);
  *p++ = 'E';
  *p++ = exp < 0 ? '-' : '+';
  uint32_t e = exp < 0 ? uint32_t(-exp) : uint32_t(exp);
  p[0] = uint8_t('0' + e / 1000 % 10);
  p[1] = uint8_t('0' + e / 100 % 10);
  p[2] = uint8_t('0' + e / 10 % 10);
  p[3] = uint8_t('0' + e % 10);
  result[0] = uint8_t(width);
}

void fixed_form(long double val, bool negative, int32_t width, int32_t precision, uint8_t* result) {
  char guard_and_digits[21];
  guard_and_digits[0] = '0';
  char* digits = guard_and_digits + 1;
  int32_t exp;
  EmitDigits(val, 18, digits, exp);
  char* p = digits + 1;
  if (digits[0] == '1') {
    p = digits;
    ++exp;
  }
  if (precision > 216) precision = 216;
  int32_t pos = exp + precision;
  if (pos >= -1 && pos < 18 && RoundDigits(p, pos) != 0) {
    --p;
    ++exp;
  }
  // The 18 digits from p, zeros beyond them.
  auto digit = [&](int32_t i) { return i >= 0 && i < 18 ? uint8_t(p[i]) : uint8_t('0'); };
  int32_t length =
      (exp > 0 ? exp + 1 : 1) + (precision > 0 ? precision + 1 : 0) + (negative ? 1 : 0);
  int32_t pad = width > length ? width - length : 0;
  uint8_t* out = result + 1;
  for (int32_t i = 0; i < pad; ++i) *out++ = ' ';
  if (negative) *out++ = '-';
  if (exp < 0) {
    *out++ = '0';
  } else {
    for (int32_t i = 0; i <= exp; ++i) *out++ = digit(i);
  }
  if (precision > 0) {
    *out++ = '.';
    // Fraction character c is digit exp + 1 + c: zeros first when exp < -1.
    for (int32_t c = 0; c < precision; ++c) *out++ = digit(exp + 1 + c);
  }
  result[0] = uint8_t(pad + length);
}

}  // namespace

void ZULN_CALL _Str2Ext(long double val, int32_t Width, int32_t Precision, uint8_t* Result) {
  if (Width > 255) Width = 255;
  TExtended80Rec r;
  r.FromExtended(val);
  TFloatSpecial kind = r.SpecialType();
  if (kind == fsInf) return special_text(Result, Width, "+Inf", 4);
  if (kind == fsNInf) return special_text(Result, Width, "-Inf", 4);
  if (kind == fsNaN || is_unnormal(r)) return special_text(Result, Width, "Nan", 3);
  bool negative = kind == fsNegative || kind == fsNDenormal;
  if (Precision >= 0) {
    long double copy = val;
    int32_t exp = ScaleExt(copy);
    long double magnitude = negative ? -val : val;
    // 2^119, the largest magnitude written in fixed-point form.
    const long double limit = 6.64613997892457936451903530140172288e35L;
    if (magnitude <= limit && exp >= -35 && exp <= 35)
      return fixed_form(val, negative, Width, Precision, Result);
  }
  exponent_form(val, negative, Width, Result);
}

void ZULN_CALL _Str1Ext(long double val, int32_t Width, uint8_t* Result) {
  _Str2Ext(val, Width, -1, Result);
}

void ZULN_CALL _Str0Ext(long double val, uint8_t* Result) { _Str2Ext(val, 23, -1, Result); }

// ---- the 6-byte real ----------------------------------------------------------

long double ZULN_CALL _Real2Ext(const Real48& r) {
  const uint8_t* b = r.bytes;
  if (b[0] == 0) return 0.0L;
  uint64_t fraction = uint64_t(b[5] & 0x7F) << 32 | uint64_t(b[4]) << 24 | uint64_t(b[3]) << 16 |
                      uint64_t(b[2]) << 8 | b[1];  // 39 bits
  TExtended80Rec x;
  x.BuildUp((b[5] & 0x80) != 0, (1ull << 63) | fraction << 24, int32_t(b[0]) + 16254 - ExtBias);
  return x.ToExtended();
}

// The mantissa rounds half up to 40 bits; zero below 2^-128 (the sign is
// not kept), run-time error 205 above the range (infinity and NaN included,
// a carry out of the rounding too).
void ZULN_CALL _Ext2Real(long double val, Real48& r) {
  TExtended80Rec x;
  x.FromExtended(val);
  uint64_t m = x.GetFrac();
  int32_t e = int32_t(x.GetExp()) - 16254;
  uint64_t kept = (m >> 24) + ((m >> 23) & 1);  // 40 bits, or 2^40 after a carry
  if (kept >> 40) {
    kept >>= 1;
    ++e;
  }
  if (e <= 0) {
    for (uint8_t& byte : r.bytes) byte = 0;
    return;
  }
  if (e > 255) ErrorAt(reOverflow, __builtin_return_address(0));
  r.bytes[0] = uint8_t(e);
  r.bytes[1] = uint8_t(kept);
  r.bytes[2] = uint8_t(kept >> 8);
  r.bytes[3] = uint8_t(kept >> 16);
  r.bytes[4] = uint8_t(kept >> 24);
  r.bytes[5] = uint8_t(((kept >> 32) & 0x7F) | (x.GetSign() ? 0x80 : 0));
}

}  // namespace System
