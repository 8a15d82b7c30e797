// GetBcdBytes, reached through the numbers test channel: every byte of the
// packed-decimal store against digits worked out here from the integer, the
// rounding of a fraction in each rounding mode, and the invalid operation
// beyond 18 digits, masked and unmasked.

#include "fpu_test.h"

#include <kit/kit.h>
#include <support/dll_section.h>

#include "num_hooks.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace {

using namespace System;
using System::detail::PackedBcd;

// The result is null when the channel isn't found, and the fixture's SetUp decides whether that
// fails or skips the test.
const System::detail::NumbersTestHooks* numbers_hooks() {
  return testsupport::zuln_channel<System::detail::NumbersTestHooks>(
      System::detail::kNumbersHooksSection, System::detail::kNumbersHooksMagic);
}

// The bytes written out from the magnitude's decimal digits, two per byte,
// least significant first.
struct Bytes {
  uint8_t b[10];
};
// Peels decimal digits off the low end, so 1234567 gives the bytes 67 45 23 01 in hex and then
// zeros. Nine bytes hold 18 digits, and higher digits would be dropped silently, so magnitude must
// stay below 10^18. The sign is a separate argument because an unsigned zero could not express -0.
Bytes packed(bool negative, uint64_t magnitude) {
  Bytes r{};
  for (int i = 0; i < 9; ++i) {
    uint8_t low = magnitude % 10;
    magnitude /= 10;
    uint8_t high = magnitude % 10;
    magnitude /= 10;
    r.b[i] = static_cast<uint8_t>(high << 4 | low);
  }
  r.b[9] = negative ? 0x80 : 0;
  return r;
}
// Stored least significant byte first like the rest, so hex() shows it as FFFFC0 followed by
// fourteen zeros.
constexpr Bytes kIndefinite = {{0, 0, 0, 0, 0, 0, 0, 0xC0, 0xFF, 0xFF}};

// Walks from byte 9 down so the text reads like the number, sign byte first: packed(true, 12)
// becomes 80, sixteen zeros, then 12.
std::string hex(const uint8_t* b) {
  std::string s;
  for (int i = 9; i >= 0; --i) {
    static const char d[] = "0123456789ABCDEF";
    s += d[b[i] >> 4];
    s += d[b[i] & 15];
  }
  return s;
}

class Bcd : public FpuState {
 protected:
  void SetUp() override {
    FpuState::SetUp();
    hooks_ = numbers_hooks();
#ifdef ZULN_TEST_HOOKS
    // A fatal failure or a skip in SetUp keeps the test body from running, which is why the tests
    // use hooks_ without a null check.
    ASSERT_NE(hooks_, nullptr) << "zuln.dll carries no .znumhk section";
#else
    if (hooks_ == nullptr) GTEST_SKIP() << "built without ZULN_TEST_HOOKS";
#endif
  }
  // The default control word with another rounding mode or the invalid
  // operation masked.
  static void use_control_word(uint16_t rounding, bool mask_invalid) {
    // The old rounding bits are cleared before the new mode is or-ed in, otherwise two modes would
    // blend into a third.
    Set8087CW(static_cast<uint16_t>((0x1332 & ~ferALLROUND) | rounding |
                                    (mask_invalid ? femINVALID : 0)));
  }
  // Compares as hex text so that a mismatch prints both values in full. The conversion runs under
  // whatever control word the caller has set.
  void expect_bytes(long double v, const Bytes& want, const char* what) {
    PackedBcd got = hooks_->get_bcd_bytes(v);
    uint8_t raw[10];
    std::memcpy(raw, &got, 10);
    EXPECT_EQ(hex(raw), hex(want.b)) << what;
  }
  const System::detail::NumbersTestHooks* hooks_ = nullptr;
};

TEST_F(Bcd, IntegersGiveTheirDigitsAndSign) {
  // 18 nines lie below 2^60, so each magnitude here fits the 64-bit significand of an x87 long
  // double exactly and no rounding can blur the comparison. 9007199254740993 is 2^53 + 1, which a
  // detour through double would change.
  const uint64_t kMax = 999999999999999999ull;  // 18 nines
  const uint64_t magnitudes[] = {0,
                                 1,
                                 9,
                                 10,
                                 99,
                                 100,
                                 1234567,
                                 12345678,
                                 4294967296ull,
                                 9007199254740993ull,
                                 100000000000000000ull,
                                 123456789012345678ull,
                                 987654321098765432ull,
                                 kMax};
  for (uint64_t m : magnitudes) {
    for (bool negative : {false, true}) {
      long double v = static_cast<long double>(m);
      // For magnitude 0 this yields -0, whose expected bytes have the sign set.
      if (negative) v = -v;
      std::string what = (negative ? "-" : "") + std::to_string(m);
      expect_bytes(v, packed(negative, m), what.c_str());
    }
  }
}

TEST_F(Bcd, RandomIntegersOfEveryLength) {
  // The fixed seed makes a failing value reproducible.
  std::mt19937_64 rng(0xBCD18);
  uint64_t limit = 1;
  for (int digits = 1; digits <= 18; ++digits) {
    // Ends at 10^18, which still fits in 64 bits and keeps every m within the 18 digits packed()
    // can hold.
    limit *= 10;
    for (int i = 0; i < 2000; ++i) {
      uint64_t m = rng() % limit;
      bool negative = rng() & 1;
      long double v = static_cast<long double>(m);
      PackedBcd got = hooks_->get_bcd_bytes(negative ? -v : v);
      Bytes want = packed(negative, m);
      ASSERT_EQ(std::memcmp(&got, want.b, 10), 0) << (negative ? "-" : "") << m;
    }
  }
}

TEST_F(Bcd, AFractionIsRoundedInTheCurrentMode) {
  // want is the magnitude after rounding, with the sign kept apart: upward takes -2.875 to -2,
  // downward takes -2.125 to -3. Near 10^18 a long double has four fraction bits left, so .9375 is
  // the largest fraction that fits there.
  const struct {
    uint16_t mode;
    long double v;
    bool negative;
    uint64_t want;
  } cases[] = {
      {ferTONEAREST, 2.5L, false, 2},  // halves to even
      {ferTONEAREST, 3.5L, false, 4},
      {ferTONEAREST, -2.5L, true, 2},
      {ferTONEAREST, 0.75L, false, 1},
      {ferTONEAREST, 999999999999999999.25L, false, 999999999999999999ull},
      {ferUPWARD, 2.125L, false, 3},
      {ferUPWARD, -2.875L, true, 2},
      {ferDOWNWARD, 2.875L, false, 2},
      {ferDOWNWARD, -2.125L, true, 3},
      {ferTOWARDZERO, -2.875L, true, 2},
      {ferTOWARDZERO, 999999999999999999.9375L, false, 999999999999999999ull},
  };
  for (const auto& c : cases) {
    use_control_word(c.mode, false);
    std::string what = std::to_string(static_cast<double>(c.v)) + " mode " + std::to_string(c.mode);
    expect_bytes(c.v, packed(c.negative, c.want), what.c_str());
  }
}

TEST_F(Bcd, NegativeZeroKeepsItsSign) {
  expect_bytes(-0.0L, packed(true, 0), "-0");
  // The rounded magnitude is 0, yet the sign byte must still come from the input.
  expect_bytes(-0.25L, packed(true, 0), "-0.25 rounds to -0");
}

TEST_F(Bcd, BeyondEighteenDigitsMaskedGivesTheIndefiniteBytes) {
  use_control_word(ferTONEAREST, true);
  const long double values[] = {1e18L,
                                -1e18L,
                                999999999999999999.5L,  // rounds up to 10^18
                                1e30L,
                                std::numeric_limits<long double>::infinity(),
                                -std::numeric_limits<long double>::infinity(),
                                std::numeric_limits<long double>::quiet_NaN()};
  for (long double v : values) {
    // Exception flags are sticky, so without this the flag raised by one value would satisfy the
    // check for the next.
    __asm__ volatile("fnclex");
    expect_bytes(v, kIndefinite, std::to_string(static_cast<double>(v)).c_str());
    uint16_t sw = status_word();
    EXPECT_TRUE(sw & feeINVALID) << "invalid flag not raised for " << static_cast<double>(v);
  }
}

// Bundles the arguments because the callback given to seh_try captures nothing and receives a
// single pointer.
struct Call {
  const System::detail::NumbersTestHooks* hooks;
  long double v;
};

TEST_F(Bcd, BeyondEighteenDigitsUnmaskedRaisesTheInvalidOperation) {
  // The default control word leaves the invalid operation unmasked. (The
  // table says which values fault: an ordered comparison with the NaN here
  // would itself raise the exception.)
  const struct {
    long double v;
    bool faults;
  } cases[] = {{1e18L, true},
               {-1e19L, true},
               {std::numeric_limits<long double>::quiet_NaN(), true},
               {123.0L, false},
               {-999999999999999999.0L, false}};
  for (const auto& c : cases) {
    Call call{hooks_, c.v};
    uint32_t code = kit::seh_try(
        [](void* arg) {
          auto* a = static_cast<Call*>(arg);
          a->hooks->get_bcd_bytes(a->v);
        },
        &call);
    // Clears the exception flags before the control word is loaded, since a flag still pending
    // with its exception unmasked would fault again at the next waiting x87 instruction. fnclex
    // itself does not wait.
    __asm__ volatile("fnclex");
    // Each case starts from the default word again, whatever the fault left behind.
    Set8087CW(0x1332);
    EXPECT_EQ(code, c.faults ? 0xC0000090u : 0u)
        << "case " << (&c - cases);  // EXCEPTION_FLT_INVALID_OPERATION
  }
}

}  // namespace
