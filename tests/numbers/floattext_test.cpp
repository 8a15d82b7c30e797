// Floating-point text: the formatter's exact texts, the power tables and
// the digits against test-side big integers, the 6-byte real, and _ValExt
// against a big-integer oracle (the nearest extended) and std::from_chars
// (what Double and Single stores must give).

#include <gtest/gtest.h>
#include <kit/kit.h>
#include <kit/rng.h>
#include <support/run_error.h>
#include <zuln/ustring.h>
#include <zuln/zuln.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

#include "bigint.h"

using namespace System;

namespace {

// Checks the conversion of floating-point values to text and back, together with the power tables,
// scaling and digit rounding beneath them. Output is compared with fixed strings or, for raw
// digits, with exact big-integer arithmetic. Input is compared with the nearest extended worked
// out in big integers, and with std::from_chars once the result is stored as a double or single.
// Random cases start from fixed seeds. Checks inside the helper functions use ASSERT, which leaves
// just that function, so the loops calling them test HasFatalFailure to stop.
std::string text_of(const uint8_t* s) {
  return std::string(reinterpret_cast<const char*>(s + 1), s[0]);
}

std::string str2(long double v, int32_t width, int32_t precision) {
  uint8_t buf[256];
  _Str2Ext(v, width, precision, buf);
  return text_of(buf);
}

// Widens each char to one UTF-16 unit, which is right for ASCII text alone.
zuln::UnicodeString u(const std::string& ascii) {
  std::u16string w(ascii.begin(), ascii.end());
  return zuln::UnicodeString(w.data(), int32_t(w.size()));
}

long double ext_of(uint16_t sign_exp, uint64_t mantissa) {
  // Ten bytes are written below; starting from zero gives the padding after them a known value.
  long double v = 0;
  std::memcpy(&v, &mantissa, 8);
  std::memcpy(reinterpret_cast<uint8_t*>(&v) + 8, &sign_exp, 2);
  return v;
}
uint64_t mantissa_of(long double v) {
  uint64_t m;
  std::memcpy(&m, &v, 8);
  return m;
}
uint16_t sign_exp_of(long double v) {
  uint16_t w;
  std::memcpy(&w, reinterpret_cast<const uint8_t*>(&v) + 8, 2);
  return w;
}

TEST(StrExt, FixedForm) {
  // Rounding works on the decimal digits, so halves go away from zero instead of to even: 2.5
  // gives 3 and 0.125 gives 0.13. A negative value that rounds to zero keeps its minus, as -0.004
  // does, but negative zero has none. Width is a minimum filled with spaces on the left.
  const struct {
    long double v;
    int32_t width, precision;
    std::string text;
  } cases[] = {
      {1.5L, 0, 2, "1.50"},
      {1.5L, 8, 2, "    1.50"},
      {-0.004L, 0, 2, "-0.00"},
      {0.6L, 0, 0, "1"},
      {0.05L, 0, 3, "0.050"},
      {123.456L, 0, 0, "123"},
      {2.5L, 0, 0, "3"},  // the digit string rounds halves up
      {0.125L, 0, 2, "0.13"},
      {1e20L, 0, 2, "100000000000000000000.00"},
      {0x1p70L, 0, 0, "1180591620717411300000"},  // 18 digits, then zeros
      {-0.0L, 0, 2, "0.00"},                      // negative zero: no sign
      {0.0L, 5, 1, "  0.0"},
      {9.999L, 0, 2, "10.00"},
      {0.006L, 0, 2, "0.01"},
      {-1234.5L, 10, 1, "   -1234.5"},
      {1e-5L, 0, 7, "0.0000100"},
      {0.5L, 0, 0, "1"},
      {99.5L, 0, 0, "100"},
      {1.0L, 0, 300, "1." + std::string(216, '0')},  // precision stops at 216
  };
  for (auto& c : cases)
    EXPECT_EQ(str2(c.v, c.width, c.precision), c.text)
        << (double)c.v << " width " << c.width << " precision " << c.precision;
}

TEST(StrExt, ExponentForm) {
  uint8_t buf[256];
  _Str0Ext(-2.5L, buf);
  EXPECT_EQ(text_of(buf), "-2.50000000000000E+0000");
  _Str0Ext(1.0L, buf);
  EXPECT_EQ(text_of(buf), " 1.00000000000000E+0000");
  _Str1Ext(0.0L, 10, buf);
  EXPECT_EQ(text_of(buf), " 0.0E+0000");
  _Str1Ext(-0.0L, 10, buf);
  EXPECT_EQ(text_of(buf), " 0.0E+0000");
  // Ten characters are the least this form takes: a sign place, two digits, the point and six for
  // the exponent. Smaller widths are raised to that, larger ones buy more digits until there are
  // 18, at width 26, and then spaces.
  for (int32_t w : {5, 9, 10}) {
    _Str1Ext(12345.0L, w, buf);
    EXPECT_EQ(text_of(buf), " 1.2E+0004") << w;
  }
  _Str1Ext(1.0L, 26, buf);
  EXPECT_EQ(text_of(buf), " 1.00000000000000000E+0000");
  _Str1Ext(1.0L, 30, buf);
  EXPECT_EQ(text_of(buf), "     1.00000000000000000E+0000");
  _Str1Ext(1.0L / 3, 30, buf);
  EXPECT_EQ(text_of(buf), "     3.33333333333333333E-0001");
  // Fixed form was asked for here, but values this large or small switch to the exponent form at
  // its shortest.
  EXPECT_EQ(str2(1e36L, 0, 2), " 1.0E+0036");    // above 2^119
  EXPECT_EQ(str2(1e-40L, 0, 2), " 1.0E-0040");   // |exp| > 35
  EXPECT_EQ(str2(9.96L, 10, -1), " 1.0E+0001");  // the rounding carry
  EXPECT_EQ(str2(-1e4000L, 12, -1), "-1.000E+4000");
  _Str1Ext(ext_of(0x0000, 1), 12, buf);  // the smallest denormal
  EXPECT_EQ(text_of(buf), " 3.645E-4951");
}

TEST(StrExt, SpecialValues) {
  const long double inf = __builtin_infl(), nan = __builtin_nanl("");
  EXPECT_EQ(str2(inf, 2, -1), "+Inf");
  EXPECT_EQ(str2(-inf, 6, 2), "  -Inf");
  EXPECT_EQ(str2(nan, 6, -1), "   Nan");
  EXPECT_EQ(str2(nan, 2, -1), "Nan");
  // A length byte can count no more than 255, so the padding stops there.
  EXPECT_EQ(str2(inf, 300, -1).size(), 255u);
  // An unnormal (no integer bit) is no number: "Nan", and no trap.
  EXPECT_EQ(str2(ext_of(0x3FFF, 0x4000000000000000), 6, 2), "   Nan");
}

// ---- the tables, against exact powers ------------------------------------------

testbig::Extended nearest_power(int n) { return testbig::nearest_extended("1", n); }

TEST(Pow10, EveryTableEntryIsTheExactlyRoundedPower) {
  auto check = [](const TExtended80Rec& entry, int n) {
    testbig::Extended want = nearest_power(n);
    long double v = entry.ToExtended();
    EXPECT_EQ(mantissa_of(v), want.m) << "1e" << n;
    // Taking 63 off along with the bias treats the mantissa as an integer: 1e0 has word 16383 and
    // mantissa 2^63, so its power of two is -63.
    EXPECT_EQ(int(sign_exp_of(v)) - 16383 - 63, want.k) << "1e" << n;
  };
  // An exponent is split as 512a + 32b + c, one factor from each table. The last two tables have
  // no entry for 10^0, so their index is one less than the multiple. Together they reach 4608 +
  // 480 + 31 = 5119, which makes 5120 the first power they can't build.
  for (int i = 0; i < 32; ++i) check(Pow10Tab0[i], i);
  for (int k = 1; k <= 15; ++k) check(Pow10Tab1[k - 1], 32 * k);
  for (int k = 1; k <= 9; ++k) check(Pow10Tab2[k - 1], 512 * k);
  EXPECT_EQ(Ten, 10.0);
}

TEST(Pow10, LimitsKeepZeroInfinityNaNAndTheSign) {
  const long double inf = __builtin_infl();
  EXPECT_EQ(_Pow10(1, 5120), inf);
  EXPECT_EQ(_Pow10(-1, 5200), -inf);
  EXPECT_EQ(_Pow10(1, -5120), 0.0L);
  EXPECT_EQ(_Pow10(3, 0), 3.0L);
  EXPECT_EQ(FPower10(3, 2), 300.0L);
  EXPECT_EQ(Power10(5, -1), 0.5L);
  // 600 is 512 + 64 + 24. Each multiplication may round, so the expected value is formed from the
  // same factors.
  EXPECT_EQ(_Pow10(2, 600), 2.0L * 1e24L * 1e64L * 1e512L);  // the three table factors
  // Zero and infinity must come through unchanged, because zero times infinity would be a NaN.
  long double z = _Pow10(0.0L, 5200);                        // was +infinity
  EXPECT_EQ(z, 0.0L);
  EXPECT_FALSE(std::signbit(z));
  EXPECT_TRUE(std::signbit(_Pow10(-0.0L, 5200)));
  EXPECT_TRUE(std::signbit(_Pow10(-2.0L, -5200)));
  EXPECT_EQ(_Pow10(-2.0L, -5200), 0.0L);
  EXPECT_EQ(_Pow10(inf, -6000), inf);
  EXPECT_TRUE(std::isnan(_Pow10(__builtin_nanl(""), 6000)));
}

TEST(ScaleExt, LeavesOneToSixteenAndStopsOnInfinity) {
  for (long double v : {1.0L, 15.9L, 16.0L, 1e300L, 1e-300L, 123456.0L, 1e4931L, 3e-4950L}) {
    long double x = v;
    // ScaleExt changes its argument in place and returns the decimal exponent it took out, so the
    // old value is x * 10^e. The result may reach just below 16, not 10, so its whole part can
    // have two digits.
    int32_t e = ScaleExt(x);
    EXPECT_GE(std::fabs(x), 1.0L) << (double)v;
    EXPECT_LT(std::fabs(x), 16.0L) << (double)v;
    EXPECT_NEAR(double(std::log10(std::fabs(x)) + e), double(std::log10(v)), 1e-9) << (double)v;
  }
  long double inf = __builtin_infl();
  EXPECT_EQ(ScaleExt(inf), 0);  // Exponent is 0 for an all-ones field
  long double zero = 0;
  EXPECT_EQ(ScaleExt(zero), 0);
}

TEST(RoundDigits, HalfUpAndTheCarryPastTheStart) {
  char a[] = "01299";
  // The second argument is the index of the last digit kept, and the digit after it decides. The
  // '0' before the start is room for a carry, and the return value is 1 when the carry gets that
  // far.
  EXPECT_EQ(RoundDigits(a + 1, 1), 1 - 1);  // digit 2 is "9": 12|99 -> 13
  EXPECT_STREQ(a, "01399");
  char b[] = "0999";
  EXPECT_EQ(RoundDigits(b + 1, 0), 1);  // 9|9: the carry reaches b[0]
  // Digits behind the kept one are left as they were, so a reader of the buffer must stop at the
  // rounded place.
  EXPECT_STREQ(b, "1099");
  char c[] = "0124";
  EXPECT_EQ(RoundDigits(c + 1, 1), 0);  // "4" < "5": nothing changes
  EXPECT_STREQ(c, "0124");
  char d[] = "05";
  EXPECT_EQ(RoundDigits(d + 1, -1), 1);  // round at -1: looks at d[1]
  EXPECT_STREQ(d, "15");
}

// The 19 characters before rounding (carry digit and 18 digits) are within
// two units of |v| * 10^(17 - exp), exactly, under two rounding modes.
void check_digits(double v) {
  char buf[20];
  int32_t exp = 0;
  EmitDigits(v, 19, buf, exp);
  ASSERT_EQ(buf[19], 0);
  testbig::Big d;
  for (int i = 0; i < 19; ++i) d.mul_add(10, uint32_t(buf[i] - '0'));
  int k;
  double f = std::frexp(std::fabs(v), &k);
  // frexp gives a value from 0.5 up to 1, so multiplying by 2^53 gives an exact integer.
  uint64_t m = uint64_t(std::ldexp(f, 53));
  k -= 53;  // |v| = m * 2^k
  // The first digit after the carry digit has weight 10^17 in d and 10^exp in |v|. For 1.5, exp is
  // 0 and d should be near 150000000000000000, which is 1.5 * 10^17.
  int s = 17 - exp;
  // |d - m * 2^k * 10^s| <= 2, as |d * Q - m * P| <= 2 * Q.
  testbig::Big p = testbig::Big::of(m), q = testbig::Big::of(1);
  // Negative powers are moved to the other side as positive ones, so both sides stay whole numbers
  // and the comparison is exact.
  if (k >= 0)
    p.shl(k);
  else
    q.shl(-k);
  if (s >= 0)
    p.mul_pow10(s);
  else
    q.mul_pow10(-s);
  testbig::Big dq = d;
  std::vector<uint32_t> qw = q.w;
  // dq = d * q
  testbig::Big prod;
  // Long multiplication: d times each 32-bit word of q, shifted to that word's place and added up
  // with a carry.
  for (size_t j = 0; j < qw.size(); ++j) {
    testbig::Big part = d;
    part.mul_add(qw[j], 0);
    part.shl(int(32 * j));
    // prod += part
    testbig::Big sum;
    uint64_t c = 0;
    size_t n = std::max(prod.w.size(), part.w.size());
    for (size_t i = 0; i < n; ++i) {
      uint64_t t =
          uint64_t(i < prod.w.size() ? prod.w[i] : 0) + (i < part.w.size() ? part.w[i] : 0) + c;
      sum.w.push_back(uint32_t(t));
      c = t >> 32;
    }
    if (c) sum.w.push_back(uint32_t(c));
    prod = sum;
  }
  testbig::Big diff = cmp(prod, p) >= 0 ? prod : p;
  diff.sub(cmp(prod, p) >= 0 ? p : prod);
  testbig::Big two_q = q;
  two_q.mul_add(2, 0);
  ASSERT_LE(cmp(diff, two_q), 0) << v << " digits " << std::string(buf, 19) << " exp " << exp;
}

TEST(EmitDigits, EighteenDigitsWithinTwoUnitsOfTheExactDecimal) {
  kit::Rng rng{8};
  for (int i = 0; i < 3000; ++i) {
    // The mask clears the sign and the lowest exponent bit, so the field can't be all ones and no
    // infinity or NaN is drawn.
    uint64_t bits = (uint64_t(rng.next()) << 32 | rng.next()) & 0x7FEFFFFFFFFFFFFFull;
    if ((bits >> 52) == 0) bits |= 1ull << 52;  // normal doubles
    double v;
    std::memcpy(&v, &bits, 8);
    check_digits(v);
    // A failed check returns here normally, so the old rounding mode is restored before the loop
    // stops.
    uint32_t saved = FSetRound(ferTOWARDZERO);
    check_digits(v);
    FSetRound(saved);
    if (HasFatalFailure()) return;
  }
}

// ---- the 6-byte real -----------------------------------------------------------

Real48 real48(std::initializer_list<int> bytes) {
  Real48 r{};
  int i = 0;
  for (int b : bytes) r.bytes[i++] = uint8_t(b);
  return r;
}

TEST(Real48, TheLanguagesExamples) {
  Real48 r{};
  _Ext2Real(1.0L, r);
  EXPECT_EQ(std::memcmp(r.bytes, real48({0x81, 0, 0, 0, 0, 0}).bytes, 6), 0);
  _Ext2Real(-1.0L, r);
  EXPECT_EQ(std::memcmp(r.bytes, real48({0x81, 0, 0, 0, 0, 0x80}).bytes, 6), 0);
  // Below the smallest Real48, 2^-128, the result is plain zero, and the sign is dropped with it.
  _Ext2Real(-1e-40L, r);
  EXPECT_EQ(std::memcmp(r.bytes, real48({0, 0, 0, 0, 0, 0}).bytes, 6), 0);
  _Ext2Real(0.375L, r);  // 1.1b * 2^-2
  EXPECT_EQ(std::memcmp(r.bytes, real48({0x7F, 0, 0, 0, 0, 0x40}).bytes, 6), 0);
  Real48 keep = real48({1, 2, 3, 4, 5, 6});
  Real48 before = keep;
  EXPECT_EQ(testsupport::runtime_error_of([&] { _Ext2Real(1e39L, keep); }), reOverflow);
  EXPECT_EQ(testsupport::runtime_error_of([&] { _Ext2Real(__builtin_infl(), keep); }), reOverflow);
  EXPECT_EQ(std::memcmp(keep.bytes, before.bytes, 6), 0);  // nothing stored
  // The rounding carry: the largest mantissa rounds up into the next exponent.
  EXPECT_EQ(testsupport::runtime_error_of([&] { _Ext2Real(ext_of(0x3FFF + 126, ~0ull), keep); }),
            reOverflow);
  // A Real48 keeps 40 mantissa bits of the 64, and 0x800000 is exactly half of the 24 dropped.
  // Rounding the all-ones mantissa up carries into the exponent, 0x81 to 0x82; with the top
  // exponent, as above, that carry is an overflow.
  _Ext2Real(ext_of(0x3FFF, 0xFFFFFFFFFF800000ull), r);  // half up: 2.0
  EXPECT_EQ(std::memcmp(r.bytes, real48({0x82, 0, 0, 0, 0, 0}).bytes, 6), 0);
  _Ext2Real(ext_of(0x3FFF, 0xFFFFFFFFFF7FFFFFull), r);  // below half: kept
  EXPECT_EQ(std::memcmp(r.bytes, real48({0x81, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}).bytes, 6), 0);
  EXPECT_EQ(_Real2Ext(real48({0, 1, 2, 3, 4, 5})), 0.0L);  // exponent 0: zero
}

TEST(Real48, RoundTripsForEveryExponentByte) {
  kit::Rng rng{48};
  for (int e = 1; e <= 255; ++e)
    for (int sign = 0; sign < 2; ++sign) {
      Real48 r = real48({e, int(rng.next() & 0xFF), int(rng.next() & 0xFF), int(rng.next() & 0xFF),
                         int(rng.next() & 0xFF), int((rng.next() & 0x7F) | (sign << 7))});
      uint64_t fraction = uint64_t(r.bytes[5] & 0x7F) << 32 | uint64_t(r.bytes[4]) << 24 |
                          uint64_t(r.bytes[3]) << 16 | uint64_t(r.bytes[2]) << 8 | r.bytes[1];
      // The stored fraction has 39 bits below an implied 1, and the exponent byte has bias 129.
      // Byte 0 runs from 1 because 0 means zero.
      long double want = std::ldexp(1.0L + std::ldexp((long double)fraction, -39), e - 129);
      long double v = _Real2Ext(r);
      ASSERT_EQ(v, sign ? -want : want) << e;
      Real48 back{};
      _Ext2Real(v, back);
      ASSERT_EQ(std::memcmp(back.bytes, r.bytes, 6), 0) << e;
    }
}

// ---- _ValExt -----------------------------------------------------------------------

struct Parsed {
  long double value;
  // 0 when the whole text was accepted, otherwise the position, counted from 1, where reading
  // stopped.
  int32_t code;
};
Parsed val(const std::string& text) {
  int32_t code = -99;
  long double v = _ValExt(u(text).get(), code);
  return {v, code};
}

TEST(ValExt, GrammarCodesAndStopResults) {
  // When reading stops early, the value is the digits gathered so far, without point, exponent or
  // sign: "1.5x" gives 15, "-1.25x" gives 125 and "1e2e3" gives 1. Leading spaces are skipped, but
  // a tab or a trailing space stops the reading. A lone point is accepted as 0, while a lone sign
  // is not.
  const struct {
    const char* text;
    long double value;
    int32_t code;
  } cases[] = {
      {"1.5e3", 1500, 0}, {"1.5x", 15, 4},    {"1e", 1, 3},           {"", 0, 1},
      {" +.5", 0.5L, 0},  {".", 0, 0},        {"-.", 0, 0},           {"E5", 0, 0},
      {"-", 0, 2},        {"+", 0, 2},        {"1e+", 1, 4},          {"1e-x", 1, 4},
      {"12 ", 12, 3},     {"-2.5", -2.5L, 0}, {"1E4294967297", 0, 0}, {"0E5200", 0, 0},
      {"25e-1", 2.5L, 0}, {"-1.25x", 125, 6}, {"1.2.3", 12, 4},       {"  7", 7, 0},
      {"\t7", 0, 1},      {"1e2e3", 1, 4},
  };
  for (auto& c : cases) {
    Parsed p = val(c.text);
    EXPECT_EQ(p.code, c.code) << '"' << c.text << '"';
    // The 0 in this row's value column is not used. The exponent is 2^32 + 1, more than 32 bits
    // can hold.
    if (std::string(c.text) == "1E4294967297") {
      // The exponent saturates: far beyond the range is +infinity, not 1e10.
      EXPECT_EQ(p.value, __builtin_infl());
      continue;
    }
    EXPECT_EQ(p.value, c.value) << '"' << c.text << '"';
  }
  int32_t code;
  EXPECT_EQ(_ValExt(nullptr, code), 0.0L);
  EXPECT_EQ(code, 1);
  EXPECT_TRUE(std::signbit(val("-0").value));
  EXPECT_TRUE(std::signbit(val("-0E6000").value));
  EXPECT_EQ(val("-1E6000").value, -__builtin_infl());
  EXPECT_EQ(val("1E-6000").value, 0.0L);
  std::string ones_and_zeros = "1." + std::string(5000, '0');
  Parsed p = val(ones_and_zeros);  // once an overflow of the accumulator
  EXPECT_EQ(p.code, 0);
  EXPECT_EQ(p.value, 1.0L);
  // The digits alone exceed the largest extended and the exponent alone is below the smallest, yet
  // together they make 1. The two must be combined before the range is judged.
  p = val("1" + std::string(5200, '0') + "E-5200");
  EXPECT_EQ(p.value, 1.0L);
  EXPECT_EQ(p.code, 0);
}

// The nearest extended, or (only when the text is inexact) its neighbour on
// the text's side; and the Double and Single stores of the result are what
// std::from_chars makes of the text.
TEST(ValExt, BeyondTheRangeOverflowsUnderTheControlWord) {
  // Masked: infinity with the text's sign.
  uint16_t saved = Get8087CW();
  Set8087CW(0x133F);
  // The second text agrees with that of the largest extended for 20 digits and passes it at the
  // 21st, 8 against 2, so this checks the very edge of the range.
  Parsed p = val("1E4933"), n = val("-118973149535723176508575932662800702E4897");
  long double max = val("1.18973149535723176502e4932").value;  // the largest extended
  Set8087CW(saved);
  EXPECT_EQ(p.value, __builtin_infl());
  EXPECT_EQ(p.code, 0);
  EXPECT_EQ(n.value, -__builtin_infl());
  EXPECT_EQ(mantissa_of(max), ~0ull);
  EXPECT_EQ(sign_exp_of(max), 0x7FFE);
  // Unmasked (the default control word): the program ends with run-time
  // error 205, the overflow.
  kit::RunResult run = kit::run("prog_int64.exe", "valext");
  // The error ends the process, so this case needs a program of its own, judged by its exit code
  // and output.
  EXPECT_EQ(run.exit_code, 205u);
  EXPECT_NE(run.output.find("Runtime error 205 at "), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("returned"), std::string::npos) << run.output;
}

void expect_nearest(const std::string& digits, int e, const std::string& text) {
  testbig::Extended want = testbig::nearest_extended(digits, e);
  Parsed p = val(text);
  ASSERT_EQ(p.code, 0) << text;
  // A clear top bit means a denormal, whose exponent word is 0; otherwise the bias and the 63
  // mantissa places are added back.
  long double nearest = ext_of(uint16_t(want.m >> 63 ? want.k + 16383 + 63 : 0), want.m);
  if (p.value != nearest) {
    ASSERT_NE(want.side, 0) << text << ": an exact text must give itself";
    long double neighbour = std::nextafter(nearest, want.side > 0 ? __builtin_infl() : 0.0L);
    ASSERT_EQ(p.value, neighbour) << text << " differs from the nearest extended by more than "
                                  << "the one step toward the text";
    // One step off the nearest is accepted only if it changes the double or single made from it.
    // That step keeps the second rounding from turning the wrong way.
    ASSERT_TRUE((double)nearest != (double)p.value || (float)nearest != (float)p.value)
        << text << ": the step changes no store";
  }
  double d;
  // Texts outside the range of a double, and of a float below, give an error here and are not
  // compared.
  if (std::from_chars(text.data(), text.data() + text.size(), d).ec == std::errc())
    ASSERT_EQ((double)p.value, d) << text;
  float f;
  if (std::from_chars(text.data(), text.data() + text.size(), f).ec == std::errc())
    ASSERT_EQ((float)p.value, f) << text;
}

TEST(ValExt, TheNearestExtendedOnRandomTexts) {
  kit::Rng rng{1717};
  int neighbours = 0;
  for (int i = 0; i < 4000; ++i) {
    int ndigits = 1 + int(rng.below(40));
    std::string digits;
    for (int j = 0; j < ndigits; ++j) digits += char('0' + rng.below(10));
    if (digits[0] == '0') digits[0] = '1';
    int e = int(rng.below(700)) - 350;
    if (i % 10 == 0) e = int(rng.below(9800)) - 4950 - ndigits;  // the whole range
    std::string text = digits + "E" + std::to_string(e);
    testbig::Extended want = testbig::nearest_extended(digits, e);
    if (want.overflow) continue;
    expect_nearest(digits, e, text);
    if (HasFatalFailure()) return;
    long double nearest = ext_of(uint16_t(want.m >> 63 ? want.k + 16383 + 63 : 0), want.m);
    // At about 1 in 2^10, some 4 of the 4000 texts would take the step, so the limit of 40 leaves
    // wide room.
    neighbours += val(text).value != nearest;
  }
  EXPECT_LT(neighbours, 40);  // the halfway rule is rare: about 1 in 2^10 of texts
}

// Powers of two: the neighbour below has half the spacing, so the lower
// halfway point is 2^k - 2^(k-66) (a 66-bit multiplier). Texts just above
// and just below them, long enough for the big-integer path.
TEST(ValExt, TextsBesideAPowerOfTwo) {
  for (int k : {-16000, -1074, -200, -64, 63, 64, 200, 1023, 16383}) {
    std::string exact = testbig::exact_decimal(1ull << 63, k - 63);
    if (exact.find('.') == std::string::npos) exact += ".";
    std::string above = exact + "00000000000000000000001";
    std::string below = exact;
    // Borrows from the last nonzero digit and puts nines after it, which lands just under the
    // exact value: 2^64 becomes 18446744073709551615.999 and so on.
    size_t last = below.find_last_not_of("0.");
    below[last] = char(below[last] - 1);
    for (size_t j = last + 1; j < below.size(); ++j)
      if (below[j] != '.') below[j] = '9';
    below += "9999999999999999999999";
    for (const std::string& text : {exact, above, below}) {
      size_t point = text.find('.');
      std::string digits = text.substr(0, point) + text.substr(point + 1);
      // With the point removed, the exponent is minus the count of digits after it: 1.25 is 125
      // with exponent -2.
      int e = -int(text.size() - point - 1);
      expect_nearest(digits, e, text);
      if (HasFatalFailure()) return;
    }
  }
}

TEST(ValExt, DoubleAndSingleStoresOfSeventeenDigitTexts) {
  kit::Rng rng{99};
  for (int i = 0; i < 20000; ++i) {
    uint64_t bits = (uint64_t(rng.next()) << 32 | rng.next()) & 0x7FEFFFFFFFFFFFFFull;
    double x;
    std::memcpy(&x, &bits, 8);
    char buf[40];
    // Sixteen places after the first digit make 17 digits, enough to identify any double, so
    // storing the parsed value must give back x exactly.
    char* end = std::to_chars(buf, buf + 40, x, std::chars_format::scientific, 16).ptr;
    std::string text(buf, end);
    Parsed p = val(text);
    ASSERT_EQ(p.code, 0) << text;
    ASSERT_EQ((double)p.value, x) << text;
    float f = 0;
    if (std::from_chars(buf, end, f).ec == std::errc()) ASSERT_EQ((float)p.value, f) << text;
  }
}

// Texts at and beside the exact halfway point between two doubles (and two
// singles): the double store must round the way the text lies.
TEST(ValExt, HalfwayTextsStoreAsTheTextLies) {
  // 2^53 + 1 is midway between two doubles, and the tail is far below the 2^-10 spacing of
  // extendeds there. The nearest extended would be the exact midpoint, and the store would then go
  // to the even 2^53, so the result has to lean to the text's side.
  EXPECT_EQ((double)val("9007199254740993.0000000000000000001").value, 9007199254740994.0);
  EXPECT_EQ((double)val("9007199254740993").value, 9007199254740992.0);  // a tie: even
  EXPECT_EQ((double)val("9007199254740992.9999999999999999999").value, 9007199254740992.0);
  EXPECT_EQ((float)val("16777217.000000000000000000001").value, 16777218.0f);
  EXPECT_EQ((float)val("16777216.999999999999999999999").value, 16777216.0f);
  kit::Rng rng{2024};
  for (int i = 0; i < 300; ++i) {
    uint64_t bits = (uint64_t(rng.next()) << 32 | rng.next()) & 0x7FEFFFFFFFFFFFFFull;
    bits |= 1ull << 52;
    double x;
    std::memcpy(&x, &bits, 8);
    int k;
    double f = std::frexp(x, &k);
    uint64_t m = uint64_t(std::ldexp(f, 53));                      // x = m * 2^(k - 53)
    // 2m + 1 at half the unit is m plus one half, the midpoint between x and the next double,
    // written out in full.
    std::string half = testbig::exact_decimal(2 * m + 1, k - 54);  // x + ulp / 2
    if (half.find('.') == std::string::npos) half += ".";
    std::string above = half + "0000000001";
    std::string below = half;
    // One unit less in the last place, then nines: just below the halfway point.
    size_t last = below.find_last_not_of("0.");
    below[last] = char(below[last] - 1);
    for (size_t j = last + 1; j < below.size(); ++j)
      if (below[j] != '.') below[j] = '9';
    below += "99999";
    for (const std::string& text : {half, above, below}) {
      double want;
      std::from_chars(text.data(), text.data() + text.size(), want);
      Parsed p = val(text);
      ASSERT_EQ(p.code, 0) << text.substr(0, 60);
      ASSERT_EQ((double)p.value, want) << text.substr(0, 60) << " (" << text.size() << " chars)";
    }
  }
}

TEST(ValExt, SeventeenDigitOutputRoundTrips) {
  kit::Rng rng{170};
  int through_val = 0, through_from_chars = 0;
  const int n = 200000;
  for (int i = 0; i < n; ++i) {
    uint64_t bits = (uint64_t(rng.next()) << 32 | rng.next()) & 0x7FEFFFFFFFFFFFFFull;
    double x;
    std::memcpy(&x, &bits, 8);
    uint8_t buf[256];
    _Str2Ext(x, 25, -1, buf);  // 17 significant digits
    std::string text = text_of(buf);
    int32_t code;
    long double v = _ValExt(u(text).get(), code);
    // Misses are counted for both parsers on the same text. If both counts rise the output is to
    // blame, and if just this one does, it is _ValExt.
    through_val += (code != 0 || (double)v != x);
    double d = 0;
    // std::from_chars doesn't skip the space that stands in the sign place.
    const char* b = text.data() + text.find_first_not_of(' ');
    std::from_chars(b, text.data() + text.size(), d);
    through_from_chars += d != x;
  }
  EXPECT_EQ(through_val, 0) << "of " << n;
  EXPECT_EQ(through_from_chars, 0) << "of " << n;
}

}  // namespace
