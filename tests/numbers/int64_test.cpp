// The 64-bit helpers against the compiler's own operators (libgcc's
// division routines) at the boundaries and on millions of random pairs; the
// checking forms' overflow flag through the kit; _MulDivModInt64 against
// 128-bit arithmetic done here, limb by limb; a zero divisor in each routine
// ending the program with run-time error 200.

#include <gtest/gtest.h>
#include <kit/int64.h>
#include <kit/kit.h>
#include <kit/rng.h>
#include <zuln/zuln.h>

#include <string>
#include <vector>

using namespace System;

namespace {

// Checks the 64-bit multiply, divide, remainder, shift and multiply-divide helpers against results
// worked out independently. Boundary values and seeded random operands feed the check_ functions,
// which compare with compiler operators, overflow builtins or the bitwise 128-bit routines below.
// Those functions skip operand pairs that C++ leaves undefined, and zero divisors are exercised
// only in a child program because they end the process. A fatal assertion leaves just the check
// function it is in, so the long random loops ask HasFatalFailure after each round.
const int64_t kMin = INT64_MIN, kMax = INT64_MAX;

// Clusters around the limits of 32-bit and 64-bit integers, where a carry or sign between the two
// halves is easily lost. The list has 26 values, so callers run 676 pairs, and 16,900 triples once
// zero divisors are left out.
std::vector<int64_t> boundaries() {
  std::vector<int64_t> v = {0,
                            1,
                            -1,
                            2,
                            -2,
                            3,
                            7,
                            -7,
                            10,
                            -10,
                            0x7FFFFFFF,
                            0x80000000,
                            -0x80000000LL,
                            -0x80000001LL,
                            0xFFFFFFFF,
                            0x100000000,
                            0x100000001,
                            -0x100000000LL,
                            0x123456789ABCDEF,
                            kMax,
                            kMin,
                            kMin + 1,
                            kMax - 1,
                            0x7FFFFFFF00000000,
                            0x7FFFFFFF80000000,
                            -0x7FFFFFFF7FFFFFFFLL};
  return v;
}

// Operands of every size: a random 64-bit value cut to a random bit length,
// with a random sign.
int64_t random_operand(kit::Rng& rng) {
  uint64_t bits = uint64_t(rng.next()) << 32 | rng.next();
  // A shift of 60 leaves at most four bits, so small values and zero turn up often, not just
  // numbers near 2^63.
  bits >>= rng.below(64);
  // Negating in unsigned arithmetic stays defined even when bits is 2^63.
  return rng.next() & 1 ? int64_t(0 - bits) : int64_t(bits);
}

void check_pair(int64_t a, int64_t b) {
  uint64_t ua = uint64_t(a), ub = uint64_t(b);
  // The low 64 bits of a product are the same for signed and unsigned operands, and the unsigned
  // product wraps where a signed one would be undefined.
  ASSERT_EQ(_llmul(a, b), int64_t(ua * ub)) << a << " * " << b;
  if (b == 0) return;
  ASSERT_EQ(_lludiv(ua, ub), ua / ub) << ua << " / " << ub;
  ASSERT_EQ(_llumod(ua, ub), ua % ub) << ua << " mod " << ub;
  // The quotient would be 2^63, one more than kMax, so the compiler's own / and % are undefined
  // for this pair.
  if (a == kMin && b == -1) return;
  ASSERT_EQ(_lldiv(a, b), a / b) << a << " / " << b;
  ASSERT_EQ(_llmod(a, b), a % b) << a << " mod " << b;
}

TEST(Int64, EveryPairOfBoundaryValues) {
  for (int64_t a : boundaries())
    for (int64_t b : boundaries()) check_pair(a, b);
}

TEST(Int64, TheLanguagesExamples) {
  // Division truncates toward zero and the remainder takes the dividend's sign: -7 = 2 * -3 + -1.
  EXPECT_EQ(_lldiv(-7, 2), -3);
  EXPECT_EQ(_llmod(-7, 2), -1);
  EXPECT_EQ(_llmod(7, -2), 1);
  EXPECT_EQ(_lldiv(-2147483648LL, -1), 2147483648LL);  // must not fault in 32 bits
  EXPECT_EQ(_llmod(-2147483648LL, -1), 0);
  EXPECT_EQ(_lldiv(kMin, 1), kMin);
  EXPECT_EQ(_llshl(1, 64), 1);
  EXPECT_EQ(_llushr(~0ull, 63), 1u);
}

TEST(Int64, MillionsOfRandomPairs) {
  kit::Rng rng{20261220};
  for (int i = 0; i < 2000000; ++i) {
    int64_t a = random_operand(rng), b = random_operand(rng);
    check_pair(a, b);
    // Without this, one broken helper could report up to two million failures.
    if (HasFatalFailure()) return;
  }
}

TEST(Int64, RandomPairsWithThirtyTwoBitDivisors) {
  kit::Rng rng{99};
  for (int i = 0; i < 1000000; ++i) {
    int64_t a = random_operand(rng);
    // The cast comes before the shift, so the sign is kept and the divisor always fits in 32
    // signed bits; a shift of 31 leaves 0 or -1. check_pair copes with the zeros.
    int64_t b = int64_t(int32_t(rng.next()) >> rng.below(32));
    check_pair(a, b);
    if (HasFatalFailure()) return;
  }
}

TEST(Int64, ShiftsTakeTheCountModulo64) {
  const uint64_t values[] = {1, 0x8000000000000000, 0x0123456789ABCDEF, ~0ull};
  for (uint64_t v : values)
    for (int32_t count = -70; count < 140; ++count) {
      // C++ leaves shifts by a negative count or by 64 and more undefined, so the expected side
      // masks the count itself: -70 & 63 is 58.
      ASSERT_EQ(uint64_t(_llshl(int64_t(v), count)), v << (count & 63)) << v << " << " << count;
      ASSERT_EQ(_llushr(v, count), v >> (count & 63)) << v << " >> " << count;
    }
}

// The compiler's overflow check; _llmulo also calls -2^63 an overflow.
bool mul_overflows(int64_t a, int64_t b) {
  int64_t r;
  // The builtin stores the wrapped product in r before the right-hand side reads it. kMin * 1
  // fits, so only the second test reports it.
  return __builtin_mul_overflow(a, b, &r) || r == kMin;
}

void check_checked(int64_t a, int64_t b) {
  int64_t r = 12345;
  bool over = kit::llmulo(a, b, r);
  ASSERT_EQ(over, mul_overflows(a, b)) << a << " * " << b;
  // The result is compared only when no overflow is reported; nothing is required of r otherwise.
  if (!over) ASSERT_EQ(r, int64_t(uint64_t(a) * uint64_t(b))) << a << " * " << b;
  uint64_t ur = 0, ux;
  bool uover = kit::llumulo(uint64_t(a), uint64_t(b), ur);
  ASSERT_EQ(uover, __builtin_mul_overflow(uint64_t(a), uint64_t(b), &ux)) << a << " *u " << b;
  if (!uover) ASSERT_EQ(ur, uint64_t(a) * uint64_t(b));
  if (b == 0) return;
  // The one signed pair whose quotient does not fit. The remainder form must flag it too, although
  // the mathematical remainder is 0.
  bool special = a == kMin && b == -1;
  ASSERT_EQ(kit::lldivo(a, b, r), special) << a << " / " << b;
  if (!special) ASSERT_EQ(r, a / b);
  ASSERT_EQ(kit::llmodo(a, b, r), special) << a << " mod " << b;
  if (!special) ASSERT_EQ(r, a % b);
}

TEST(Int64, CheckingFormsAnswerInTheOverflowFlag) {
  for (int64_t a : boundaries())
    for (int64_t b : boundaries()) check_checked(a, b);
  kit::Rng rng{31337};
  for (int i = 0; i < 500000; ++i) {
    check_checked(random_operand(rng), random_operand(rng));
    if (HasFatalFailure()) return;
  }
  int64_t r;
  EXPECT_TRUE(kit::llmulo(kMin, 1, r));  // -2^63 is an overflow
  // -2^31 * 2^32 is exactly -2^63 and so counts as an overflow; the next line's product is 2^31
  // higher and passes.
  EXPECT_TRUE(kit::llmulo(-0x80000000LL, 0x100000000LL, r));
  EXPECT_FALSE(kit::llmulo(-0x80000000LL, 0xFFFFFFFFLL, r));
  EXPECT_FALSE(kit::lldivo(2147483648LL, -1, r));
  EXPECT_EQ(r, -2147483648LL);
  EXPECT_TRUE(kit::lldivo(kMin, -1, r));
  EXPECT_TRUE(kit::llmodo(kMin, -1, r));
}

// ---- 128-bit arithmetic on the test side ------------------------------------

struct U128 {
  uint64_t hi, lo;
};

// Shift and add, one bit of m at a time.
U128 mul128(uint64_t v, uint64_t m) {
  U128 p{0, 0};
  U128 addend{0, v};
  for (int i = 0; i < 64; ++i) {
    if ((m >> i) & 1) {
      uint64_t lo = p.lo + addend.lo;
      // A wrapped sum is smaller than either operand, so the comparison yields the carry. It needs
      // the old p.lo, hence the store comes last.
      p.hi += addend.hi + (lo < p.lo);
      p.lo = lo;
    }
    // The top bit of lo must move into hi before lo is shifted, or it would be lost.
    addend.hi = addend.hi << 1 | addend.lo >> 63;
    addend.lo <<= 1;
  }
  return p;
}

// Long division, one bit at a time, on a 128-bit running remainder.
void divmod128(U128 n, uint64_t d, U128& q, uint64_t& r) {
  U128 rem{0, 0};
  q = {0, 0};
  for (int i = 127; i >= 0; --i) {
    uint64_t bit = i >= 64 ? (n.hi >> (i - 64)) & 1 : (n.lo >> i) & 1;
    rem.hi = rem.hi << 1 | rem.lo >> 63;
    rem.lo = rem.lo << 1 | bit;
    q.hi = q.hi << 1 | q.lo >> 63;
    q.lo <<= 1;
    // The remainder was below d before the shift, so it is now below 2 * d and one subtraction is
    // enough. The high half can be nonzero only when d exceeds 2^63.
    if (rem.hi != 0 || rem.lo >= d) {
      // The borrow has to be worked out before rem.lo changes.
      rem.hi -= rem.lo < d;
      rem.lo -= d;
      q.lo |= 1;
    }
  }
  r = rem.lo;
}

void check_muldiv(int64_t v, int64_t m, int64_t d) {
  // Gives the magnitude as unsigned, so kMin becomes 2^63 where -x would overflow.
  auto mag = [](int64_t x) { return x < 0 ? 0 - uint64_t(x) : uint64_t(x); };
  U128 q;
  uint64_t r;
  divmod128(mul128(mag(v), mag(m)), mag(d), q, r);
  // Chained != on three booleans is true for an odd number of negative operands.
  bool negative = (v < 0) != (m < 0) != (d < 0);
  // Only the low half of the quotient is expected, so large results wrap: kMax * kMax / 1 should
  // come back as 1.
  int64_t want_q = int64_t(negative ? 0 - q.lo : q.lo);
  // The remainder's sign follows v alone, not the product: for v = 7, m = -3, d = 2 the quotient
  // is -10 and the remainder +1.
  int64_t want_r = int64_t(v < 0 ? 0 - r : r);
  // A nonzero start value exposes a remainder that was never written.
  int64_t got_r = 0x5A5A5A5A;
  ASSERT_EQ(_MulDivModInt64(v, m, d, &got_r), want_q) << v << " * " << m << " / " << d;
  ASSERT_EQ(got_r, want_r) << v << " * " << m << " mod " << d;
  ASSERT_EQ(_MulDivInt64(v, m, d), want_q);
  ASSERT_EQ(_MulDivModInt64(v, m, d, nullptr), want_q);
}

TEST(MulDiv, AgainstTestSide128BitArithmetic) {
  // The product, 10^21, does not fit in 64 bits, but the quotient, 10^18, does.
  EXPECT_EQ(_MulDivInt64(1000000000000000LL, 1000000, 1000), 1000000000000000000LL);
  int64_t r = 1;
  EXPECT_EQ(_MulDivModInt64(-7, 3, 2, &r), -10);
  EXPECT_EQ(r, -1);
  EXPECT_EQ(_MulDivModInt64(-8, 3, 2, &r), -12);
  EXPECT_EQ(r, 0);
  for (int64_t v : boundaries())
    for (int64_t m : boundaries())
      for (int64_t d : boundaries())
        if (d != 0) check_muldiv(v, m, d);
  kit::Rng rng{5150};
  for (int i = 0; i < 20000; ++i) {
    int64_t d = random_operand(rng);
    if (d == 0) continue;
    check_muldiv(random_operand(rng), random_operand(rng), d);
    if (HasFatalFailure()) return;
  }
}

// ---- a zero divisor ------------------------------------------------------------

TEST(Int64, ZeroDivisorEndsWithRunTimeError200InEveryRoutine) {
  // Each routine and size gets its own child process, since the run-time error ends the program
  // that makes the call.
  const char* routines[] = {"lldiv",  "lldivo", "lludiv", "llmod",
                            "llmodo", "llumod", "muldiv", "muldivmod"};
  for (const char* routine : routines)
    for (const char* size : {"small", "large"}) {
      std::string scene = std::string(routine) + " " + size;
      SCOPED_TRACE(scene);
      kit::RunResult run = kit::run("prog_int64.exe", scene);
      EXPECT_EQ(run.exit_code, 200u);
      EXPECT_NE(run.output.find("Runtime error 200 at "), std::string::npos) << run.output;
      EXPECT_EQ(run.output.find("returned"), std::string::npos) << run.output;
    }
}

}  // namespace
