// Comp and Currency conversions under each rounding mode, and the out of
// range case.

#include "fpu_test.h"

#include <kit/kit.h>

namespace {

using namespace System;

// Converts between Comp, a whole 64-bit integer, Currency, an integer count of ten-thousandths,
// and double, and checks the results under four rounding modes. In the tables one loop index picks
// the mode from kModes and the expected value from an array in the same order, so nearest, down,
// up and zero must stay lined up. The out-of-range conversion is run twice: first where it raises
// an exception that is caught, then with exceptions masked, where it leaves a result and a status
// flag.
class CompCurrency : public FpuState {};

constexpr uint32_t kModes[] = {ferTONEAREST, ferDOWNWARD, ferUPWARD, ferTOWARDZERO};

TEST_F(CompCurrency, CurrencyToCompRoundsUnderTheMode) {
  const struct {
    int64_t currency;
    int64_t nearest, down, up, zero;
  } cases[] = {
      {25000, 2, 2, 3, 2},
      {35000, 4, 3, 4, 3},
      {-25000, -2, -3, -2, -2},
      {-35000, -4, -4, -3, -3},
      {25001, 3, 2, 3, 2},
      {24999, 2, 2, 3, 2},
      {-24999, -2, -3, -2, -2},
      {30000, 3, 3, 3, 3},
      {0, 0, 0, 0, 0},
      {5000, 0, 0, 1, 0},
      {-5000, 0, -1, 0, 0},
      {15000, 2, 1, 2, 1},
      {INT64_MAX, 922337203685478, 922337203685477, 922337203685478, 922337203685477},
      {INT64_MIN, -922337203685478, -922337203685478, -922337203685477, -922337203685477},
  };
  for (auto c : cases) {
    const int64_t want[] = {c.nearest, c.down, c.up, c.zero};
    for (int m = 0; m < 4; ++m) {
      FSetRound(kModes[m]);
      // No row expects this value, so a conversion that stores nothing fails the check.
      Comp r = 12345;
      CurrencyToComp(c.currency, r);
      EXPECT_EQ(r, want[m]) << c.currency << " mode " << kModes[m];
    }
  }
}

TEST_F(CompCurrency, CompToCurrencyScales) {
  EXPECT_EQ(CompToCurrency(3), 30000);
  EXPECT_EQ(CompToCurrency(-5), -50000);
  EXPECT_EQ(CompToCurrency(0), 0);
  EXPECT_EQ(CompToCurrency(922337203685477), 9223372036854770000);
  EXPECT_EQ(CompToCurrency(-922337203685477), -9223372036854770000);
}

// 922337203685478 times 10000 is 9223372036854780000, just above INT64_MAX at 9223372036854775807;
// one less still fits, as the test above shows.
void out_of_range(void* p) { *static_cast<Currency*>(p) = CompToCurrency(922337203685478); }

TEST_F(CompCurrency, CompToCurrencyOutOfRangeIsAnInvalidOperation) {
  Currency r = 0;
  uint32_t code = kit::seh_try(out_of_range, &r);
  // After the exception the FPU still holds its flags, so it is reset. The reset also loads its
  // own control word, which is why the next line sets one again.
  __asm__ volatile("fninit");
  Set8087CW(0x1332);
  EXPECT_EQ(code, 0xC0000090u);  // EXCEPTION_FLT_INVALID_OPERATION
  FSetExceptMask(femALLEXCEPT, femALLEXCEPT);
  EXPECT_EQ(CompToCurrency(922337203685478), INT64_MIN);  // the integer indefinite
  EXPECT_NE(FGetExceptFlag(feeINVALID), 0u);
}

TEST_F(CompCurrency, CompAndDoubleRoundUnderTheMode) {
  const int64_t odd = (int64_t{1} << 53) + 1;  // halfway between two doubles
  const double below = 9007199254740992.0, above = 9007199254740994.0;
  const double want[] = {below, below, above, below};
  for (int m = 0; m < 4; ++m) {
    FSetRound(kModes[m]);
    EXPECT_EQ(CompToDouble(odd), want[m]) << "mode " << kModes[m];
    // Negating the input swaps the directed modes: downward now moves away from zero, to -(2^53 +
    // 2), while upward gives -2^53. The tie still goes to the even neighbour.
    EXPECT_EQ(CompToDouble(-odd), m == 1 ? -above : -below) << "mode " << kModes[m];
  }
  FSetRound(ferTONEAREST);
  EXPECT_EQ(CompToDouble(INT64_MIN), -9223372036854775808.0);
  const struct {
    double d;
    int64_t nearest, down, up, zero;
  } cases[] = {
      {2.5, 2, 2, 3, 2},
      {3.5, 4, 3, 4, 3},
      {-2.5, -2, -3, -2, -2},
      {-0.25, 0, -1, 0, 0},
      {1e18, 1000000000000000000, 1000000000000000000, 1000000000000000000, 1000000000000000000}};
  for (auto c : cases) {
    const int64_t w[] = {c.nearest, c.down, c.up, c.zero};
    for (int m = 0; m < 4; ++m) {
      FSetRound(kModes[m]);
      Comp r = 99;
      DoubleToComp(c.d, r);
      EXPECT_EQ(r, w[m]) << c.d << " mode " << kModes[m];
    }
  }
}

}  // namespace
