// The maths functions of the language on the x87 unit: 80-bit arguments and
// results, computed under the caller's control word (its rounding and its
// exception masks; an unmasked overflow or invalid operation traps as the
// processor delivers it). Also the two real-to-Int64 conversions of compiled
// code and the guarded division.
//
// Int, Frac and _TRUNC switch to "64-bit precision, toward zero" (control
// word or 0xF00) for their one rounding step and restore the caller's word,
// so their results never depend on the current rounding mode.
//
// The guarded division keeps its scaling path: TestFDIV is tested once, and
// on a sound divider (every processor we run on) the path is never taken.

#include "internal.h"

namespace System {

constinit int8_t TestFDIV = 0;

namespace {

// Runs one x87 rounding step toward zero at full precision.
long double round_toward_zero(long double x) {
  uint16_t saved, chop;
  __asm__ volatile("fnstcw %0" : "=m"(saved));
  chop = saved | 0x0F00;
  __asm__ volatile(
      "fldcw %2\n\t"
      "frndint\n\t"
      "fldcw %1"
      : "+t"(x)
      : "m"(saved), "m"(chop));
  return x;
}

// 2^y for |y| <= 1 via the processor's 2^y - 1.
long double two_pow_minus1(long double y) {
  __asm__("f2xm1" : "+t"(y));
  return y;
}

// x * 2^n, n an integer held as extended.
long double scale(long double x, long double n) {
  __asm__("fscale" : "+t"(x) : "u"(n));
  return x;
}

long double round_current(long double x) {
  __asm__("frndint" : "+t"(x));
  return x;
}

long double log2e() {
  long double r;
  __asm__("fldl2e" : "=t"(r));
  return r;
}

long double ln2_times_log2(long double x) {
  long double r;
  __asm__("fldln2\n\tfxch\n\tfyl2x" : "=t"(r) : "0"(x));
  return r;
}

bool is_infinite(long double x) {
  uint16_t sw;
  __asm__("fxam\n\tfnstsw %0" : "=a"(sw) : "t"(x));
  // C3 C2 C0 = 0 1 1 for an infinity.
  return (sw & 0x4500) == 0x0500;
}

}  // namespace

long double ZULN_CALL Int(long double X) { return round_toward_zero(X); }

long double ZULN_CALL Frac(long double X) { return X - round_toward_zero(X); }

long double ZULN_CALL Exp(long double X) {
  // An infinite argument would give inf - inf below; its limits are exact.
  if (is_infinite(X)) return X > 0 ? X : 0.0L;
  long double y = X * log2e();
  long double n = round_current(y);
  return scale(two_pow_minus1(y - n) + 1.0L, n);
}

long double ZULN_CALL ExpMinus1(long double X) {
  long double y = X * log2e();
  if (y <= 1.0L && y >= -1.0L) return two_pow_minus1(y);
  return Exp(X) - 1.0L;
}

long double ZULN_CALL Ln(long double X) { return ln2_times_log2(X); }

long double ZULN_CALL LnXPlus1(long double X) { return ln2_times_log2(X + 1.0L); }

// Operands of magnitude 2^63 and more are outside the range of fsin, fcos
// and fptan, which leave them unchanged on the stack.
long double ZULN_CALL Sin(long double X) {
  __asm__("fsin" : "+t"(X));
  return X;
}

long double ZULN_CALL Cos(long double X) {
  __asm__("fcos" : "+t"(X));
  return X;
}

long double ZULN_CALL Tangent(long double X) {
  uint16_t sw;
  // fptan pushes 1.0 after the tangent unless the operand is out of range
  // (C2 set), when it pushes nothing.
  __asm__(
      "fptan\n\t"
      "fnstsw %%ax\n\t"
      "testw $0x400, %%ax\n\t"
      "jnz 1f\n\t"
      "fstp %%st(0)\n"
      "1:"
      : "+t"(X), "=a"(sw)
      :
      : "cc");
  (void)sw;
  return X;
}

void ZULN_CALL SineCosine(long double X, long double& Sin, long double& Cos) {
  long double s, c;
  uint16_t sw;
  // fsincos leaves ST0 = cos, ST1 = sin; out of range it sets C2 and leaves
  // the operand alone, and both results are the operand.
  __asm__(
      "fsincos\n\t"
      "fnstsw %%ax\n\t"
      "testw $0x400, %%ax\n\t"
      "jz 1f\n\t"
      "fld %%st(0)\n"
      "1:"
      : "=t"(c), "=u"(s), "=a"(sw)
      : "0"(X)
      : "cc");
  (void)sw;
  Sin = s;
  Cos = c;
}

long double ZULN_CALL ArcTan(long double X) {
  long double r;
  __asm__("fld1\n\tfpatan" : "=t"(r) : "0"(X));
  return r;
}

long double ZULN_CALL Sqrt(long double X) {
  __asm__("fsqrt" : "+t"(X));
  return X;
}

int64_t ZULN_CALL _ROUND(long double value) {
  int64_t r;
  __asm__ volatile("fistpll %0" : "=m"(r) : "t"(value) : "st");
  return r;
}

int64_t ZULN_CALL _TRUNC(long double value) {
  int64_t r;
  uint16_t saved, chop;
  __asm__ volatile("fnstcw %0" : "=m"(saved));
  chop = saved | 0x0F00;
  __asm__ volatile(
      "fldcw %2\n\t"
      "fistpll %0\n\t"
      "fldcw %1"
      : "=m"(r)
      : "m"(saved), "m"(chop), "t"(value)
      : "st");
  return r;
}

namespace {

// The divisor mantissas whose first four fraction bits the flawed divider
// gets wrong: 1, 4, 7, 10 and 13.
constexpr bool kFlawedNibble[16] = {false, true,  false, false, true,  false, false, true,
                                    false, false, true,  false, false, true,  false, false};

struct Ext80 {
  uint64_t mantissa;
  uint16_t sign_exponent;
};

Ext80 bits_of(long double x) {
  Ext80 e;
  __builtin_memcpy(&e.mantissa, &x, 8);
  __builtin_memcpy(&e.sign_exponent, reinterpret_cast<const char*>(&x) + 8, 2);
  return e;
}

// Tests the divider once with the classic operands.
void test_divider() {
  volatile double x = 4195835.0, y = 3145727.0;
  long double lx = x, ly = y;
  long double r = lx - (lx / ly) * ly;
  TestFDIV = r < 1.0L ? 1 : -1;
}

bool divisor_needs_scaling(long double divisor) {
  Ext80 d = bits_of(divisor);
  uint16_t exponent = d.sign_exponent & 0x7FFF;
  if (exponent == 0 && d.mantissa != 0) {
    divisor *= 9223372036854775808.0L;  // 2^63, for this test only
    d = bits_of(divisor);
    exponent = d.sign_exponent & 0x7FFF;
  }
  if (!(d.mantissa >> 63)) return false;                      // not normalised (or zero)
  if (((d.mantissa >> 56) & 7) != 7) return false;            // fraction bits 5-7
  if (!kFlawedNibble[(d.mantissa >> 59) & 15]) return false;  // fraction bits 1-4
  return exponent != 0 && exponent != 0x7FFF;
}

}  // namespace

long double ZULN_CALL _FSafeDivide(long double dividend, long double divisor) {
  if (TestFDIV == 0) test_divider();
  if (TestFDIV > 0 || !divisor_needs_scaling(divisor)) return dividend / divisor;
  long double factor = (bits_of(dividend).sign_exponent & 0x7FFF) == 1 ? 17.0L / 16 : 15.0L / 16;
  return (dividend * factor) / (divisor * factor);
}

long double ZULN_CALL _FSafeDivideR(long double divisor, long double dividend) {
  return _FSafeDivide(dividend, divisor);
}

}  // namespace System
