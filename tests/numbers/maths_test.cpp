// The maths functions, the two conversions of compiled code and the guarded
// division, with the control word in each of its rounding modes.

#include "fpu_test.h"

#include <kit/kit.h>

namespace {

using namespace System;

class Maths : public FpuState {};

// Same order as the four expected columns in RoundFollowsTheModeAndTruncDoesNot, which pairs the
// two by index; reorder them together.
constexpr uint32_t kModes[] = {ferTONEAREST, ferDOWNWARD, ferUPWARD, ferTOWARDZERO};
constexpr long double kE = 2.718281828459045235360287471352662497757L;
constexpr long double kPi = 3.141592653589793238462643383279502884197L;
// The spacing of 80-bit values just above 1, since the significand has 64 bits.
constexpr long double kEps = 1.0842021724855044340e-19L;  // 2^-63

// The tolerance is relative: for want = 1 the default allows 4 * 2^-63. A want of 0 leaves no
// tolerance at all, and a NaN fails because its comparison is false. Zeros and infinities are
// therefore mostly checked with EXPECT_EQ.
bool close(long double got, long double want, long double ulps = 4) {
  long double tol = (want < 0 ? -want : want) * kEps * ulps;
  long double diff = got - want;
  return (diff < 0 ? -diff : diff) <= tol;
}

TEST_F(Maths, IntAndFracIgnoreTheRoundingMode) {
  // 9223372036854775807.5 is 2^63 - 0.5, which needs 63 integer bits and one fraction bit and so
  // just fits the significand. 1e30 lies above 2^63 and has no fraction bits. EXPECT_EQ takes -0.0
  // and 0.0 as equal, so the sign of a zero is not checked.
  const struct {
    long double x, int_part;
  } cases[] = {
      {2.7L, 2},
      {-2.7L, -2},
      {2.5L, 2},
      {-0.5L, -0.0L},
      {0.9999999L, 0},
      {1e30L, 1e30L},
      {-7, -7},
      {0.0L, 0.0L},
      {9223372036854775807.5L, 9223372036854775807.0L},
      {4503599627370497.5L, 4503599627370497.0L},
  };
  for (uint32_t mode : kModes) {
    FSetRound(mode);
    for (auto c : cases) {
      SCOPED_TRACE(testing::Message() << "mode " << mode << " x " << static_cast<double>(c.x));
      EXPECT_EQ(Int(c.x), c.int_part);
      EXPECT_EQ(Frac(c.x), c.x - c.int_part);     // exact: both share the leading bits
      EXPECT_EQ(cw(Get8087CW()), 0x1332 | mode);  // the caller's word is back
    }
  }
  // 2.7 is already rounded as a literal, and that error weighs more against the smaller 0.7, hence
  // 8 ulps instead of 4.
  long double f = Frac(-2.7L);
  EXPECT_TRUE(close(f, -0.7L, 8)) << static_cast<double>(f);
}

TEST_F(Maths, RoundFollowsTheModeAndTruncDoesNot) {
  // Ties go to the even neighbour in nearest mode: 2.5 gives 2, but 3.5 gives 4. The zero column
  // is also what _TRUNC must return in every mode.
  const struct {
    long double x;
    int64_t nearest, down, up, zero;
  } cases[] = {
      {2.5L, 2, 2, 3, 2},
      {3.5L, 4, 3, 4, 3},
      {-2.5L, -2, -3, -2, -2},
      {-2.7L, -3, -3, -2, -2},
      {2.1L, 2, 2, 3, 2},
      {0.0L, 0, 0, 0, 0},
      {-9223372036854775808.0L, INT64_MIN, INT64_MIN, INT64_MIN, INT64_MIN},
      {4e18L, 4000000000000000000, 4000000000000000000, 4000000000000000000, 4000000000000000000},
  };
  for (auto c : cases) {
    SCOPED_TRACE(static_cast<double>(c.x));
    const int64_t want[] = {c.nearest, c.down, c.up, c.zero};
    for (int m = 0; m < 4; ++m) {
      FSetRound(kModes[m]);
      EXPECT_EQ(_ROUND(c.x), want[m]) << "mode " << kModes[m];
      EXPECT_EQ(_TRUNC(c.x), c.zero) << "mode " << kModes[m];
      // Read after both conversions, so a changed mode left behind by either one shows up here.
      EXPECT_EQ(FGetRound(), kModes[m]);
    }
  }
}

TEST_F(Maths, ExponentialsAndLogarithms) {
  EXPECT_EQ(Exp(0), 1.0L);
  EXPECT_TRUE(close(Exp(1), kE));
  EXPECT_TRUE(close(Exp(-1), 1 / kE));
  EXPECT_TRUE(close(Exp(10), 22026.46579480671651695790064528424L));
  EXPECT_EQ(Exp(__builtin_infl()), __builtin_infl());
  EXPECT_EQ(Exp(-__builtin_infl()), 0.0L);
  EXPECT_TRUE(close(Ln(kE), 1));
  EXPECT_EQ(Ln(1), 0.0L);
  EXPECT_TRUE(close(Ln(1024), 6.931471805599453094172321214581765680755L));
  // Small arguments keep full precision in ExpMinus1; LnXPlus1 forms 1 + X
  // first, so 1e-20 is lost in the sum.
  EXPECT_TRUE(close(ExpMinus1(1e-20L), 1e-20L, 2));
  EXPECT_TRUE(close(ExpMinus1(0.5L), 0.6487212707001281468486507878141635716538L));
  EXPECT_TRUE(close(ExpMinus1(3), 19.08553692318766774092852965458171789699L));
  EXPECT_TRUE(close(ExpMinus1(-3), -0.9502129316321360570206856737344987790165L));
  // Values just above 1 are about 1.08e-19 apart. Adding 1e-20 is less than half of that, so the
  // sum rounds to 1 and its logarithm is exactly 0.
  EXPECT_EQ(LnXPlus1(1e-20L), 0.0L);
  EXPECT_TRUE(close(LnXPlus1(kE - 1), 1, 8));
}

TEST_F(Maths, Trigonometry) {
  EXPECT_TRUE(close(Sin(kPi / 6), 0.5L, 8));
  EXPECT_EQ(Cos(0), 1.0L);
  EXPECT_TRUE(close(Tangent(kPi / 4), 1, 8));
  EXPECT_TRUE(close(Tangent(1), 1.557407724654902230506974807458360173087L, 8));
  long double s = 0, c = 0;
  SineCosine(1, s, c);
  EXPECT_TRUE(close(s, 0.8414709848078965066525023216302989996226L, 8));
  EXPECT_TRUE(close(c, 0.5403023058681397174009366074429766037323L, 8));
  EXPECT_TRUE(close(ArcTan(1), kPi / 4));
  EXPECT_TRUE(close(ArcTan(-__builtin_infl()), -kPi / 2));
  EXPECT_EQ(Sqrt(16), 4.0L);
  EXPECT_TRUE(close(Sqrt(2), 1.414213562373095048801688724209698078570L, 1));
}

TEST_F(Maths, TrigonometryOutsideTheProcessorRangeReturnsTheOperand) {
  // 9223372036854775808 is 2^63, the first magnitude the x87 trigonometric instructions refuse;
  // they leave such an operand unchanged.
  for (long double x : {1e20L, -1e20L, 9223372036854775808.0L}) {
    SCOPED_TRACE(static_cast<double>(x));
    EXPECT_EQ(Sin(x), x);
    EXPECT_EQ(Cos(x), x);
    EXPECT_EQ(Tangent(x), x);
    long double s = 0, c = 0;
    SineCosine(x, s, c);
    EXPECT_EQ(s, x);
    EXPECT_EQ(c, x);
  }
  // Just inside the range the functions compute.
  EXPECT_NE(Sin(9223372036854775807.0L / 2), 9223372036854775807.0L / 2);
}

void overflow_exp(void*) {
  // e^100000 is about 10^43429, far beyond the extended maximum of about 10^4932. The volatile
  // result forces the value to be stored.
  volatile long double r = Exp(100000);
  (void)r;
}

TEST_F(Maths, UnmaskedOverflowTraps) {
  uint32_t code = kit::seh_try(overflow_exp, nullptr);
  // Clears the exception flags and masks the exceptions without first checking for a pending one;
  // a waiting x87 instruction could otherwise trap again outside seh_try.
  __asm__ volatile("fninit");
  EXPECT_EQ(code, 0xC0000091u);  // EXCEPTION_FLT_OVERFLOW
}

TEST_F(Maths, SafeDivideOnASoundDivider) {
  // 0 stands for not yet tested: the first division has to find out and leave 1 for a sound
  // divider.
  TestFDIV = 0;
  EXPECT_EQ(_FSafeDivide(4195835, 3145727), 4195835.0L / 3145727.0L);
  EXPECT_EQ(TestFDIV, 1);
  EXPECT_EQ(_FSafeDivide(1, 3), 1.0L / 3);
  EXPECT_EQ(_FSafeDivideR(3, 1), 1.0L / 3);  // operands reversed
  EXPECT_EQ(_FSafeDivideR(4, 10), 2.5L);
}

TEST_F(Maths, SafeDivideScalingPathKeepsTheQuotient) {
  TestFDIV = -1;  // as if the divider were flawed
  // With every exception masked, 7 / 0 and 0 / 0 deliver an infinity and a NaN to compare instead
  // of trapping.
  FSetExceptMask(femALLEXCEPT, femALLEXCEPT);
  // 3145727 is 0x2FFFFF, or 1.0111 1111... * 2^21 in binary, so its fraction starts with the bits
  // that select scaling.
  const struct {
    long double a, b;
  } cases[] = {
      {4195835, 3145727},  // fraction bits 0111 then 111: scaled
      {1, 3145727},
      {-5e300L, 3145727},
      {1, 3},  // 1.1000...: direct
      {7, 0},
      {0, 0},
      {1, __builtin_infl()},
  };
  for (auto c : cases) {
    SCOPED_TRACE(testing::Message()
                 << static_cast<double>(c.a) << " / " << static_cast<double>(c.b));
    // volatile makes the processor do the reference division at run time, under the current
    // control word, instead of the compiler folding it.
    volatile long double va = c.a, vb = c.b;
    long double want = va / vb;
    long double got = _FSafeDivide(c.a, c.b);
    // Only a NaN differs from itself.
    if (want != want)
      EXPECT_NE(got, got);
    else if (want == 0 || want == __builtin_infl() || want == -__builtin_infl())
      EXPECT_EQ(got, want);
    else
      EXPECT_TRUE(close(got, want, 2)) << static_cast<double>(got);
  }
  // A divisor outside the pattern divides directly: bit for bit.
  EXPECT_EQ(_FSafeDivide(1, 3), 1.0L / 3);
  // The flag is global, so the pretended flaw must not reach later tests.
  TestFDIV = 1;
}

}  // namespace
