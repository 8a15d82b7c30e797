// The floating-point records: fields, classification, construction and the
// checked index, against bit patterns written out here.

#include <gtest/gtest.h>
#include <support/run_error.h>
#include <zuln/zuln.h>

#include <cstring>

using namespace System;

namespace {

// Loads chosen bit patterns into the single, double and 80-bit records and checks the fields,
// class, exponent and fraction read from them, then does the reverse by writing fields and
// comparing raw bits. The helpers move bytes with memcpy, so no floating-point load or conversion
// can change a pattern on the way, a signaling NaN for instance. Long double results are split
// into mantissa and sign-exponent word where the exact bits matter, since a NaN never compares
// equal. The last tests cover access by byte and word index, and the error for an index past the
// record.
TDoubleRec dbl(uint64_t bits) {
  TDoubleRec r;
  std::memcpy(&r, &bits, 8);
  return r;
}
uint64_t bits_of(const TDoubleRec& r) {
  uint64_t b;
  std::memcpy(&b, &r, 8);
  return b;
}
TSingleRec sgl(uint32_t bits) {
  TSingleRec r;
  std::memcpy(&r, &bits, 4);
  return r;
}
uint32_t bits_of(const TSingleRec& r) {
  uint32_t b;
  std::memcpy(&b, &r, 4);
  return b;
}
// The x87 layout: the mantissa with its explicit integer bit in the first 8 bytes, then a word
// with the sign in bit 15 above 15 exponent bits. The integer bit is taken as given, so unnormals
// and pseudo-denormals can be built too.
TExtended80Rec ext(uint16_t sign_exp, uint64_t mantissa) {
  TExtended80Rec r;
  std::memcpy(r.aExtended80, &mantissa, 8);
  std::memcpy(r.aExtended80 + 8, &sign_exp, 2);
  return r;
}
uint16_t sign_exp_of(long double v) {
  uint16_t w;
  std::memcpy(&w, reinterpret_cast<const uint8_t*>(&v) + 8, 2);
  return w;
}
uint64_t mantissa_of(long double v) {
  uint64_t m;
  std::memcpy(&m, &v, 8);
  return m;
}

TEST(DoubleRec, OneAndTheSmallestDenormal) {
  TDoubleRec one = dbl(0x3FF0000000000000);
  EXPECT_EQ(one.GetExp(), 1023u);
  EXPECT_EQ(one.Exponent(), 0);
  EXPECT_EQ(one.GetFrac(), 0u);
  EXPECT_EQ(one.Mantissa(), 1ull << 52);
  EXPECT_EQ(one.Fraction(), 1.0L);
  EXPECT_EQ(one.SpecialType(), fsPositive);
  TDoubleRec tiny = dbl(1);
  // A denormal has exponent field 0 but shares the exponent of the smallest normal, 1 - 1023 =
  // -1022, and gets no implied bit. Its fraction is thus 1 / 2^52.
  EXPECT_EQ(tiny.Exponent(), -1022);
  EXPECT_EQ(tiny.Mantissa(), 1u);
  EXPECT_EQ(tiny.SpecialType(), fsDenormal);
  EXPECT_EQ(sign_exp_of(tiny.Fraction()), 0x3FFF - 52);  // 2^-52 exactly
  EXPECT_EQ(mantissa_of(tiny.Fraction()), 1ull << 63);
  TDoubleRec x = dbl(0xC00C000000000001);  // -(3.5 + 2^-51)
  EXPECT_TRUE(x.GetSign());
  // 3.5 is 1.75 * 2^1, and 1.75 * 2^52 is 7 * 2^50; the last bit comes from the 2^-51.
  EXPECT_EQ(x.Exponent(), 1);
  EXPECT_EQ(x.Mantissa(), (7ull << 50) | 1);
}

TEST(FloatRecords, ClassificationAndExponentOfEveryKind) {
  // The rows sit on the borders between classes, such as the largest denormal beside the smallest
  // normal. Exponent gives 0 for zeros, infinities and NaNs as well as for values from 1 up to 2,
  // so it can't be read without SpecialType. A NaN has one class whatever its sign.
  const struct {
    uint64_t bits;
    TFloatSpecial kind;
    int32_t exponent;
  } doubles[] = {
      {0, fsZero, 0},
      {0x8000000000000000, fsNZero, 0},
      {0x000FFFFFFFFFFFFF, fsDenormal, -1022},
      {0x8000000000000001, fsNDenormal, -1022},
      {0x0010000000000000, fsPositive, -1022},
      {0xFFEFFFFFFFFFFFFF, fsNegative, 1023},
      {0x7FF0000000000000, fsInf, 0},
      {0xFFF0000000000000, fsNInf, 0},
      {0x7FF8000000000000, fsNaN, 0},
      {0xFFF0000000000001, fsNaN, 0},
  };
  for (auto c : doubles) {
    TDoubleRec r = dbl(c.bits);
    EXPECT_EQ(r.SpecialType(), c.kind) << std::hex << c.bits;
    EXPECT_EQ(r.Exponent(), c.exponent) << std::hex << c.bits;
  }
  const struct {
    uint32_t bits;
    TFloatSpecial kind;
    int32_t exponent;
  } singles[] = {
      {0, fsZero, 0},
      {0x80000000, fsNZero, 0},
      {0x00000001, fsDenormal, -126},
      {0x807FFFFF, fsNDenormal, -126},
      {0x3F800000, fsPositive, 0},
      {0xBF000000, fsNegative, -1},
      {0x7F800000, fsInf, 0},
      {0xFF800000, fsNInf, 0},
      {0x7FC00000, fsNaN, 0},
      {0xFF800001, fsNaN, 0},
  };
  for (auto c : singles) {
    TSingleRec r = sgl(c.bits);
    EXPECT_EQ(r.SpecialType(), c.kind) << std::hex << c.bits;
    EXPECT_EQ(r.Exponent(), c.exponent) << std::hex << c.bits;
  }
  // With an explicit integer bit the mantissa and the exponent word can disagree. In the 0xFFFE
  // row, 0x7FFE - 16383 gives 16383 although the mantissa is tiny.
  const struct {
    uint16_t sign_exp;
    uint64_t mantissa;
    TFloatSpecial kind;
    int32_t exponent;
  } extendeds[] = {
      {0, 0, fsZero, 0},
      {0x8000, 0, fsNZero, 0},
      {0, 1, fsDenormal, -16382},
      {0x8000, 0x8000000000000000, fsNDenormal, -16382},  // a pseudo-denormal
      {0x3FFF, 0x8000000000000000, fsPositive, 0},
      {0x3FFF, 0, fsPositive, 0},  // an unnormal: the word alone decides
      {0xFFFE, 0x1234, fsNegative, 16383},
      {0x7FFF, 0x8000000000000000, fsInf, 0},
      {0xFFFF, 0x8000000000000000, fsNInf, 0},
      {0x7FFF, 0, fsNaN, 0},  // infinity needs the integer bit
      {0x7FFF, 0xC000000000000000, fsNaN, 0},
      {0xFFFF, 0x8000000000000001, fsNaN, 0},
  };
  for (auto c : extendeds) {
    TExtended80Rec r = ext(c.sign_exp, c.mantissa);
    EXPECT_EQ(r.SpecialType(), c.kind) << std::hex << c.sign_exp << ' ' << c.mantissa;
    EXPECT_EQ(r.Exponent(), c.exponent) << std::hex << c.sign_exp << ' ' << c.mantissa;
  }
}

TEST(FloatRecords, FractionOfInfinityAndNaN) {
  const long double inf = __builtin_infl();
  // Fraction drops the sign, so negative infinity gives positive infinity too.
  for (uint64_t bits : {0x7FF0000000000000ull, 0xFFF0000000000000ull})
    EXPECT_EQ(dbl(bits).Fraction(), inf) << std::hex << bits;
  for (uint32_t bits : {0x7F800000u, 0xFF800000u}) EXPECT_EQ(sgl(bits).Fraction(), inf);
  for (uint16_t w : {0x7FFF, 0xFFFF}) EXPECT_EQ(ext(w, 0x8000000000000000).Fraction(), inf);
  long double nans[] = {dbl(0x7FF8000000000000).Fraction(), dbl(0x7FF0000000000001).Fraction(),
                        sgl(0x7FC00000).Fraction(), ext(0x7FFF, 1).Fraction()};
  for (long double n : nans) {
    // The sign and payload of the input are lost: quiet or signaling, each of these inputs gives
    // this one pattern.
    EXPECT_EQ(sign_exp_of(n), 0xFFFF);  // the negative quiet NaN
    EXPECT_EQ(mantissa_of(n), 0xC000000000000000);
  }
}

TEST(FloatRecords, FractionIsExactUnderEveryPrecisionSetting) {
  uint16_t saved = Get8087CW();
  // 1 + 2^-52 needs 53 bits and the all-ones mantissa needs 64, so arithmetic rounded to a
  // narrower precision would lose the low bits. The saved word goes back before the checks, which
  // then run under the usual setting.
  for (uint16_t cw : {0x1332, 0x1232, 0x1032}) {  // 64-, 53- and 24-bit precision
    Set8087CW(cw);
    long double d = dbl(0x3FF0000000000001).Fraction();  // 1 + 2^-52
    long double e = ext(0x1234, 0xFFFFFFFFFFFFFFFF).Fraction();
    Set8087CW(saved);
    EXPECT_EQ(sign_exp_of(d), 0x3FFF) << cw;
    // The integer bit is bit 63, so 2^-52 lands on bit 11, which is 0x800.
    EXPECT_EQ(mantissa_of(d), 0x8000000000000800) << cw;
    EXPECT_EQ(sign_exp_of(e), 0x3FFF) << cw;  // the mantissa over 2^63: its bits at exponent 0
    EXPECT_EQ(mantissa_of(e), 0xFFFFFFFFFFFFFFFF) << cw;
  }
  EXPECT_EQ(sgl(0x3FC00000).Fraction(), 1.5L);
  EXPECT_EQ(sgl(0x00400000).Fraction(), 0.5L);                  // a denormal: no integer bit
  EXPECT_EQ(ext(0x4005, 0x4000000000000000).Fraction(), 0.5L);  // an unnormal
  EXPECT_EQ(ext(0, 0).Fraction(), 0.0L);
}

TEST(FloatRecords, SettersMaskAndKeepTheOtherFields) {
  TDoubleRec d = dbl(0x8001234567890ABC);
  d.SetExp(0x1FFF);
  EXPECT_EQ(bits_of(d), 0xFFF1234567890ABCull);
  d.SetExp(0x400);
  EXPECT_EQ(bits_of(d), 0xC001234567890ABCull);
  d.SetFrac(~0ull);
  EXPECT_EQ(bits_of(d), 0xC00FFFFFFFFFFFFFull);
  d.SetSign(false);
  EXPECT_EQ(bits_of(d), 0x400FFFFFFFFFFFFFull);
  EXPECT_EQ(d.GetFrac(), 0xFFFFFFFFFFFFFull);
  TSingleRec s = sgl(0x80123456);
  s.SetExp(0x1FF);
  // The lowest exponent bit shares a byte with the top of the fraction: 0x12 becomes 0x92, and the
  // fraction bits must survive.
  EXPECT_EQ(bits_of(s), 0xFF923456u);
  s.SetFrac(0xFFFFFFFF);
  EXPECT_EQ(bits_of(s), 0xFFFFFFFFu);
  EXPECT_EQ(s.GetExp(), 0xFFu);
  TExtended80Rec e = ext(0x8001, 0x0123456789ABCDEF);
  e.SetExp(0xFFFF);  // keeps the sign
  // Get_Exp and Set_Exp handle the whole 16-bit word with the sign, while GetExp and SetExp handle
  // the 15 exponent bits. So 0x3FFF set on a negative record reads back as 0xBFFF.
  EXPECT_EQ(e.Get_Exp(), 0xFFFF);
  e.SetExp(0x3FFF);
  EXPECT_EQ(e.Get_Exp(), 0xBFFF);
  e.SetSign(false);
  EXPECT_EQ(e.Get_Exp(), 0x3FFF);
  EXPECT_FALSE(e.GetSign());
  e.SetFrac(0x7FFFFFFFFFFFFFFF);  // unmasked
  EXPECT_EQ(e.GetFrac(), 0x7FFFFFFFFFFFFFFFull);
  EXPECT_EQ(e.Mantissa(), 0x7FFFFFFFFFFFFFFFull);
  e.Set_Exp(0x8000);
  EXPECT_EQ(e.GetExp(), 0u);
  EXPECT_TRUE(e.GetSign());
}

TEST(FloatRecords, BuildUp) {
  TDoubleRec d = dbl(0x1234);
  d.BuildUp(true, 0, 0);
  // BuildUp takes an unbiased exponent and a fraction without the implied bit, so zeros for both
  // give 1 with the sign. The old contents are replaced.
  EXPECT_EQ(d.aDouble, -1.0);
  d.BuildUp(false, (1ull << 52) | 1, 2000);  // only the low 52 bits; the field keeps 11 bits
  // 2000 + 1023 is 3023, cut to 975 by the 11-bit mask; the excess must not spill into the sign.
  EXPECT_EQ(bits_of(d), (uint64_t((2000 + 1023) & 0x7FF) << 52) | 1);
  TSingleRec s;
  s.BuildUp(false, 0xFFC00000, -1);  // low 23 bits: 0x400000
  EXPECT_EQ(s.aSingle, 0.75f);
  TExtended80Rec e;
  // The extended form supplies no integer bit. A zero mantissa stays zero here, and the caller
  // must pass bit 63, as in the 3.0 case below, where 1.5 * 2^1 is built.
  e.BuildUp(true, 0, 0);
  EXPECT_EQ(e.Get_Exp(), 0xBFFF);
  EXPECT_EQ(e.GetFrac(), 0u);
  EXPECT_EQ(e.SpecialType(), fsNegative);
  e.BuildUp(false, 0xC000000000000000, 1);
  EXPECT_EQ(e.ToExtended(), 3.0L);
}

TEST(FloatRecords, ConversionsRoundUnderTheControlWord) {
  // 2^-60 fits in a 64-bit mantissa but is far below half a step of a double or a single. Rounding
  // to nearest therefore drops it, and rounding up moves each to its next value.
  const long double just_above_one = 1.0L + 0x1p-60L;
  TDoubleRec d;
  TSingleRec s;
  d.FromExtended(just_above_one);
  s.FromExtended(just_above_one);
  EXPECT_EQ(bits_of(d), 0x3FF0000000000000ull);
  EXPECT_EQ(bits_of(s), 0x3F800000u);
  uint32_t saved = FSetRound(ferUPWARD);
  d.FromExtended(just_above_one);
  s.FromExtended(just_above_one);
  FSetRound(saved);
  EXPECT_EQ(bits_of(d), 0x3FF0000000000001ull);
  EXPECT_EQ(bits_of(s), 0x3F800001u);
  EXPECT_EQ(d.ToExtended(), 1.0L + 0x1p-52L);
  EXPECT_EQ(s.ToExtended(), 1.0L + 0x1p-23L);
  TExtended80Rec e;
  e.FromExtended(just_above_one);
  EXPECT_EQ(e.ToExtended(), just_above_one);
  EXPECT_EQ(e.Get_Exp(), 0x3FFF);
  EXPECT_EQ(e.GetFrac(), 0x8000000000000008ull);
}

TEST(FloatRecords, BytesAndWordsByIndex) {
  TDoubleRec d = dbl(0x0807060504030201);
  for (uint32_t i = 0; i < 8; ++i) {
    EXPECT_EQ(d.GetBytes(i), i + 1);
    EXPECT_EQ(d.InternalGetBytes(i), i + 1);
  }
  for (uint32_t i = 0; i < 4; ++i)
    EXPECT_EQ(d.GetWords(i), uint16_t((2 * i + 2) << 8 | (2 * i + 1)));
  d.SetBytes(7, 0xC0);
  d.InternalSetBytes(0, 0xAA);
  d.SetWords(1, 0xBEEF);
  d.InternalSetWords(2, 0x1234);
  // Index 0 is the least significant end. Byte 7 became 0xC0 and byte 0 0xAA, word 1 covers bytes
  // 2 and 3, word 2 covers bytes 4 and 5, and the rest is unchanged.
  EXPECT_EQ(bits_of(d), 0xC0071234BEEF02AAull);
  TExtended80Rec e = ext(0xABCD, 0);
  EXPECT_EQ(e.GetBytes(9), 0xAB);
  EXPECT_EQ(e.GetWords(4), 0xABCD);
  e.SetWords(4, 0x4000);
  EXPECT_EQ(e.Get_Exp(), 0x4000);
  TSingleRec s = sgl(0x11223344);
  EXPECT_EQ(s.GetBytes(3), 0x11);
  EXPECT_EQ(s.GetWords(1), 0x1122);
}

TEST(FloatRecords, AnIndexPastTheRecordIsRunTimeError201) {
  TDoubleRec d = dbl(0);
  TSingleRec s = sgl(0);
  TExtended80Rec e = ext(0, 0);
  // The calls run while this array is being filled, so each result is already held when the loop
  // compares it. The indexes are the first ones past 8, 4 and 10 bytes, and past 4, 2 and 5 words.
  const struct {
    const char* what;
    int kind;
  } results[] = {
      {"double GetBytes(8)", testsupport::runtime_error_of([&] { d.GetBytes(8); })},
      {"double SetBytes(8)", testsupport::runtime_error_of([&] { d.SetBytes(8, 1); })},
      {"double GetWords(4)", testsupport::runtime_error_of([&] { d.GetWords(4); })},
      {"double SetWords(4)", testsupport::runtime_error_of([&] { d.SetWords(4, 1); })},
      {"double GetBytes(-1)", testsupport::runtime_error_of([&] { d.GetBytes(0xFFFFFFFF); })},
      {"single GetBytes(4)", testsupport::runtime_error_of([&] { s.GetBytes(4); })},
      {"single SetWords(2)", testsupport::runtime_error_of([&] { s.SetWords(2, 1); })},
      {"extended GetBytes(10)", testsupport::runtime_error_of([&] { e.GetBytes(10); })},
      {"extended SetBytes(10)", testsupport::runtime_error_of([&] { e.SetBytes(10, 1); })},
      {"extended GetWords(5)", testsupport::runtime_error_of([&] { e.GetWords(5); })},
  };
  for (auto r : results) EXPECT_EQ(r.kind, reRangeError) << r.what;
  EXPECT_EQ(testsupport::runtime_error_of([&] { e.GetBytes(9); }), -1);  // returns
  EXPECT_EQ(testsupport::runtime_error_of([&] { e.GetWords(4); }), -1);
  EXPECT_EQ(bits_of(d), 0u);  // the failed stores wrote nothing
  EXPECT_EQ(bits_of(s), 0u);
}

}  // namespace
