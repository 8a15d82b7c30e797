// Integer text: _Str... fields against exact texts and against std::to_chars,
// the parsers' codes and results on the language's tables and quirks.

#include <gtest/gtest.h>
#include <kit/rng.h>
#include <zuln/ustring.h>
#include <zuln/zuln.h>

#include <charconv>
#include <string>

using namespace System;

namespace {

// Formats integers into length-prefixed text fields and parses UTF-16 text back, comparing with
// literal tables and std::to_chars. The small wrappers each supply a 256-byte buffer and pass it
// here, where the first byte is taken as the length and the characters follow. The parsers answer
// with a value and a code: zero means the whole text was read, and otherwise the code usually
// gives the one-based position where reading stopped. One test replaces the process-wide memory
// manager for a while and must put it back before its expectations run.
std::string text_of(const uint8_t* s) {
  return std::string(reinterpret_cast<const char*>(s + 1), s[0]);
}

std::string str_long(int32_t v, int32_t width) {
  // One length byte plus 255 characters, the longest text such a field can hold.
  uint8_t buf[256];
  _StrLong(v, width, buf);
  return text_of(buf);
}
// The width-0 forms have paths of their own.
std::string str0_long(int32_t v) {
  uint8_t buf[256];
  _Str0Long(v, buf);
  return text_of(buf);
}
std::string str0_int64(int64_t v) {
  uint8_t buf[256];
  _Str0Int64(v, buf);
  return text_of(buf);
}
std::string str0_uint64(uint64_t v) {
  uint8_t buf[256];
  _Str0UInt64(v, buf);
  return text_of(buf);
}
std::string str_int64(int64_t v, int32_t width) {
  uint8_t buf[256];
  _StrInt64(v, width, buf);
  return text_of(buf);
}
std::string str_uint64(uint64_t v, int32_t width) {
  uint8_t buf[256];
  _StrUInt64(v, width, buf);
  return text_of(buf);
}

// The deduced type picks the signed or unsigned overload. The longest 64-bit text has 20
// characters, and to_chars writes no terminator, so r.ptr marks the end.
std::string to_chars_text(auto v) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// Widens each character to one UTF-16 unit, which is right for ASCII only. In calls such as
// _ValLong(u(text).get(), code) the temporary string lives until the full expression ends, so the
// pointer stays valid during the call.
zuln::UnicodeString u(const char* ascii) {
  std::u16string w(ascii, ascii + std::char_traits<char>::length(ascii));
  return zuln::UnicodeString(w.data(), int32_t(w.size()));
}

// The width counts the sign, so -42 gets two spaces in a field of 5 and none in a field of 3. A
// negative width pads nothing, like 0.
TEST(StrLong, FieldsAndBoundaries) {
  const struct {
    int32_t v, width;
    const char* text;
  } cases[] = {
      {0, 0, "0"},
      {-2147483647 - 1, 0, "-2147483648"},
      {2147483647, 0, "2147483647"},
      {42, 5, "   42"},
      {-42, 5, "  -42"},
      {-42, 3, "-42"},
      {12345, 2, "12345"},  // a narrow width is ignored
      {7, -5, "7"},
      {9, 1, "9"},
      {10, 0, "10"},
      {99, 0, "99"},
      {100, 0, "100"},
      {-1, 0, "-1"},
      {999999999, 0, "999999999"},
      {1000000000, 0, "1000000000"},
  };
  for (auto c : cases) EXPECT_EQ(str_long(c.v, c.width), c.text) << c.v << " width " << c.width;
}

TEST(StrLong, WidthIsClampedTo255AndFilledWithSpaces) {
  for (int32_t width : {255, 256, 300, 100000}) {
    std::string s = str_long(-5, width);
    ASSERT_EQ(s.size(), 255u) << width;
    // Two of the 255 positions go to "-5", which leaves 253 spaces.
    EXPECT_EQ(s, std::string(253, ' ') + "-5");
  }
  uint8_t buf[256];
  _Str0Long(-123, buf);
  EXPECT_EQ(text_of(buf), "-123");
}

TEST(StrLong, AgreesWithToCharsOnRandomValuesAndPowersOfTen) {
  kit::Rng rng{12345};
  for (int i = 0; i < 200000; ++i) {
    // The arithmetic shift keeps the sign while varying the magnitude, so short and long texts
    // both appear.
    int32_t v = int32_t(rng.next()) >> rng.below(32);
    ASSERT_EQ(str_long(v, 0), to_chars_text(v)) << v;
    ASSERT_EQ(str0_long(v), to_chars_text(v)) << v;
  }
  // The counter is 64 bits wide because the step after 10^9 gives 10^10, which would overflow an
  // int32_t. The neighbours of each power are where the digit count changes.
  for (int64_t p = 1; p <= 1000000000; p *= 10)
    for (int64_t v : {p - 1, p, p + 1, -p + 1, -p, -p - 1}) {
      ASSERT_EQ(str_long(int32_t(v), 0), to_chars_text(int32_t(v))) << v;
      ASSERT_EQ(str0_long(int32_t(v)), to_chars_text(int32_t(v))) << v;
    }
  // INT32_MIN has no positive counterpart in 32 bits, so it tests how the sign is taken off.
  for (int32_t v : {INT32_MIN, INT32_MIN + 1, INT32_MAX, 0, -1})
    ASSERT_EQ(str0_long(v), to_chars_text(v)) << v;
}

TEST(StrInt64, BoundariesAndWidths) {
  const int64_t min = INT64_MIN;
  EXPECT_EQ(str_int64(min, 0), "-9223372036854775808");
  EXPECT_EQ(str_int64(INT64_MAX, 0), "9223372036854775807");
  EXPECT_EQ(str_int64(0, 3), "  0");
  // The text has 11 characters, so a width of 13 adds two spaces.
  EXPECT_EQ(str_int64(-4294967296LL, 13), "  -4294967296");
  EXPECT_EQ(str_uint64(UINT64_MAX, 0), "18446744073709551615");
  EXPECT_EQ(str_uint64(UINT64_MAX, 22), "  18446744073709551615");
  EXPECT_EQ(str_uint64(1000000000000000000ull, 0), "1000000000000000000");
  EXPECT_EQ(str_uint64(10000000000000000000ull, 0), "10000000000000000000");
  // The clamp to 255 applies here as well: 254 spaces and one digit.
  EXPECT_EQ(str_int64(5, 400), std::string(254, ' ') + "5");
  uint8_t buf[256];
  _Str0Int64(-77, buf);
  EXPECT_EQ(text_of(buf), "-77");
  _Str0UInt64(4294967296ull, buf);
  EXPECT_EQ(text_of(buf), "4294967296");
  // This form takes the magnitude and the sign separately, so it can print a minus even before
  // zero, as the second call shows.
  _StrUInt64Digits(123, 6, true, buf);
  EXPECT_EQ(text_of(buf), "  -123");
  _StrUInt64Digits(0, 0, true, buf);
  EXPECT_EQ(text_of(buf), "-0");
}

TEST(StrInt64, AgreesWithToCharsOnRandomValuesAndPowersOfTen) {
  kit::Rng rng{777};
  for (int i = 0; i < 200000; ++i) {
    uint64_t bits = (uint64_t(rng.next()) << 32 | rng.next()) >> rng.below(64);
    // Halving first keeps the value below 2^63, so the cast and the negation cannot overflow.
    // INT64_MIN is never produced here and gets its own check below.
    int64_t v = rng.next() & 1 ? -int64_t(bits >> 1) : int64_t(bits >> 1);
    ASSERT_EQ(str_int64(v, 0), to_chars_text(v)) << v;
    ASSERT_EQ(str_uint64(bits, 0), to_chars_text(bits)) << bits;
    ASSERT_EQ(str0_int64(v), to_chars_text(v)) << v;
    ASSERT_EQ(str0_uint64(bits), to_chars_text(bits)) << bits;
  }
  // The cuts at 10^9 and 10^18: just below, at and above random multiples,
  // and the top of the range.
  for (int i = 0; i < 20000; ++i) {
    // k runs from 1 to 18446744073, so k * 10^9 + 1 is at most 18446744073000000001 and stays
    // within 64 bits.
    uint64_t k = (uint64_t(rng.next()) << 32 | rng.next()) % 18446744073ull + 1;
    for (uint64_t v : {k * 1000000000ull - 1, k * 1000000000ull, k * 1000000000ull + 1})
      ASSERT_EQ(str0_uint64(v), to_chars_text(v)) << v;
  }
  for (uint64_t v :
       {~0ull, ~0ull - 1, 18000000000000000000ull, 9999999999999999999ull, 10000000000000000000ull,
        1000000000000000000ull - 1, 4294967296ull, 4294967295ull})
    ASSERT_EQ(str0_uint64(v), to_chars_text(v)) << v;
  for (int64_t v : {INT64_MIN, INT64_MIN + 1, INT64_MAX})
    ASSERT_EQ(str0_int64(v), to_chars_text(v)) << v;
  for (uint64_t p = 1; p <= 10000000000000000000ull; p *= 10) {
    for (uint64_t v : {p - 1, p, p + 1}) ASSERT_EQ(str_uint64(v, 0), to_chars_text(v)) << v;
    // 10^20 wraps to a value below the loop's limit, so the condition alone would not end the
    // loop.
    if (p == 10000000000000000000ull) break;
  }
}

// One table row serves all three parsers. The value is held as a signed 64-bit number and cast to
// the parser's result type, so -1 stands for all bits set in the unsigned table.
struct ValCase {
  const char* text;
  int64_t value;
  int32_t code;
};

// A stop normally reports the offending character, and a text that ends too early reports length +
// 1: "12a" gives 3 and "-" gives 2. A lone prefix gives one more than that. Decimal digits are
// accepted while the value so far is at most 214748364, so "4294967295" stops at its tenth digit
// with 429496729. Hexadecimal takes eight significant digits, so "$100000000" stops at position
// 10.
TEST(ValLong, TheLanguagesTableAndQuirks) {
  const ValCase cases[] = {
      {" 12", 12, 0},
      {"12 ", 12, 3},
      {"- 1", 0, 2},
      {"", 0, 1},
      {"-", 0, 2},
      {"+", 0, 2},
      {"   ", 0, 4},
      {"0", 0, 0},
      {"0 ", 0, 2},
      {"0x1F", 31, 0},
      {"X1f", 31, 0},
      {"x", 0, 3},
      {"$", 0, 3},  // a prefix that ends the text: length + 2
      {"0x", 0, 4},
      {"-$", 0, 4},
      {"$G", 0, 2},
      {"2147483647", 2147483647, 0},
      {"2147483648", -2147483647 - 1, 11},  // the 32-bit pattern
      {"-2147483648", -2147483647 - 1, 0},
      {"-2147483649", 2147483647, 12},  // the pattern, negated
      {"4294967295", 429496729, 10},
      {"12a", 12, 3},
      {"-12a", 12, 4},  // unsigned digits before the stop
      {"$100000000", 0x10000000, 10},
      {"$FFFFFFFF", -1, 0},
      {"-$10", -16, 0},
      {"+$7fffffff", 2147483647, 0},
      {"-$80000000", -2147483647 - 1, 0},
      {"21474836470", 2147483647, 11},  // past 214748364: the last digit stops
      {"\t1", 0, 1},                    // only spaces are skipped
      {"00012", 12, 0},
      {"1 2", 1, 2},
      {"--1", 0, 2},
      {"0x-1", 0, 3},
      // Digits are read two at a time up to the ninth: stops on either of a
      // pair, and the shortest texts.
      {"9", 9, 0},
      {"-7", -7, 0},
      {"1a", 1, 2},
      {"12345678a", 12345678, 9},
      {"1234567a9", 1234567, 8},
      {"123456789", 123456789, 0},
      {"-123456789a", 123456789, 11},
      {"1234567890", 1234567890, 0},
  };
  for (const ValCase& c : cases) {
    // No row expects -99, so a parser that fails to set the code is caught.
    int32_t code = -99;
    int32_t v = _ValLong(u(c.text).get(), code);
    EXPECT_EQ(v, int32_t(c.value)) << '"' << c.text << '"';
    EXPECT_EQ(code, c.code) << '"' << c.text << '"';
  }
  int32_t code = -99;
  // A null string pointer is read like empty text: value 0, code 1.
  EXPECT_EQ(_ValLong(nullptr, code), 0);
  EXPECT_EQ(code, 1);
}

TEST(ValLong, StopsOnlyAtTheSecondDigitPast214748364) {
  // 2147483650: the ninth digit leaves 214748365 > 214748364, so the tenth stops.
  int32_t code;
  EXPECT_EQ(_ValLong(u("2147483650").get(), code), 214748365);
  EXPECT_EQ(code, 10);
  // Here nine digits give exactly 214748364, so the tenth is still taken. The result passes the
  // signed limit, so its 32-bit pattern comes back with code 11, one past the end.
  EXPECT_EQ(_ValLong(u("2147483649").get(), code), int32_t(2147483649u));
  EXPECT_EQ(code, 11);
}

// A counting memory manager around the installed one.
int32_t live_blocks = 0;
// The counting functions forward to this manager, so it must be filled in before they are
// installed.
TMemoryManagerEx saved_mm;
void* ZULN_CALL counting_get(int32_t size) {
  ++live_blocks;
  return saved_mm.GetMem(size);
}
int32_t ZULN_CALL counting_free(void* p) {
  --live_blocks;
  return saved_mm.FreeMem(p);
}

TEST(ValLongL, ConvertsAndReleasesTheTemporaryOnEveryPath) {
  // The strings are built before the switch and released after the switch back, so their own
  // blocks never enter the count.
  zuln::AnsiString ok("  -77"), bad("12z"), empty;
  GetMemoryManager(&saved_mm);
  // Starting from a copy leaves every entry other than GetMem and FreeMem as installed.
  TMemoryManagerEx counting = saved_mm;
  counting.GetMem = counting_get;
  counting.FreeMem = counting_free;
  SetMemoryManager(&counting);
  live_blocks = 0;
  int32_t code1, code2, code3;
  int32_t v1 = _ValLongL(ok.get(), code1);
  int32_t v2 = _ValLongL(bad.get(), code2);
  int32_t v3 = _ValLongL(empty.get(), code3);
  // The count is taken and the old manager put back before the first expectation, so reporting a
  // failure cannot disturb either.
  int32_t left = live_blocks;
  SetMemoryManager(&saved_mm);
  EXPECT_EQ(v1, -77);
  EXPECT_EQ(code1, 0);
  EXPECT_EQ(v2, 12);
  EXPECT_EQ(code2, 3);
  EXPECT_EQ(v3, 0);
  EXPECT_EQ(code3, 1);
  // Zero means that each block taken during the three calls was freed, for the good, the bad and
  // the empty text alike.
  EXPECT_EQ(left, 0);
}

// Differs from _ValLong in places: a lone prefix reports length + 1, so "$" gives 2, and "-12a"
// yields -12. The decimal limit is 922337203685477580, so twenty nines stop at the nineteenth
// digit with eighteen read. Hexadecimal takes sixteen digits, which puts the stop for
// "$1FFFFFFFFFFFFFFFF" at position 18.
TEST(ValInt64, TheLanguagesTableAndQuirks) {
  const ValCase cases[] = {
      {"9223372036854775807", INT64_MAX, 0},
      {"9223372036854775808", INT64_MIN, 19},  // steps back onto the last digit
      {"-9223372036854775808", INT64_MIN, 0},
      {"-9223372036854775809", INT64_MAX, 20},
      {"99999999999999999999", 999999999999999999, 19},
      {"$FFFFFFFFFFFFFFFF", -1, 0},
      {"$1FFFFFFFFFFFFFFFF", 0x1FFFFFFFFFFFFFFF, 18},
      {"0x10", 16, 0},
      {"-x10", -16, 0},
      {"$", 0, 2},
      {"0x", 0, 3},
      {"0", 0, 0},
      {"0 ", 0, 2},
      {"", 0, 1},
      {"+", 0, 2},
      {"-", 0, 2},
      {" -12", -12, 0},
      {"-12a", -12, 4},  // the sign applies on a stop too
      {"12 ", 12, 3},
      {"1234567890123", 1234567890123, 0},
      {"123456789x", 123456789, 10},
      {"0000000000000000000000001", 1, 0},
      // Two groups of nine digits, joined: stops in either group and after.
      {"9", 9, 0},
      {"-9", -9, 0},
      {"1234567a", 1234567, 8},
      {"1234567890123x5", 1234567890123, 14},
      {"12345678901234567x", 12345678901234567, 18},
      {"123456789012345678", 123456789012345678, 0},
      {"123456789012345678x", 123456789012345678, 19},
      {"-1234567890123456789", -1234567890123456789, 0},
  };
  for (const ValCase& c : cases) {
    int32_t code = -99;
    int64_t v = _ValInt64(u(c.text).get(), code);
    EXPECT_EQ(v, c.value) << '"' << c.text << '"';
    EXPECT_EQ(code, c.code) << '"' << c.text << '"';
  }
}

// A minus sign is accepted only in front of zeros: "-00" succeeds, while "-05" stops at the 5 with
// code 3. Decimal overflow is caught on the exact digit: 1844674407370955161 may be followed by a
// 5 but not by a 6, which is left unread and reported as position 20.
TEST(ValUInt64, TheLanguagesTableAndQuirks) {
  const ValCase cases[] = {
      {"18446744073709551615", int64_t(UINT64_MAX), 0},
      {"18446744073709551616", 1844674407370955161, 20},
      {"18446744073709551620", 1844674407370955162, 20},
      {"-0", 0, 0},
      {"-00", 0, 0},
      {"-5", 0, 2},
      {"-05", 0, 3},
      {"-$0", 0, 0},
      {"-$1", 0, 3},
      {"$FFFFFFFFFFFFFFFF", -1, 0},
      {"$10000000000000000", 0x1000000000000000, 18},
      {"0X1f", 31, 0},
      {"$", 0, 2},
      {"0x", 0, 3},
      {"", 0, 1},
      {" 7", 7, 0},
      {"7 ", 7, 2},
  };
  for (const ValCase& c : cases) {
    int32_t code = -99;
    uint64_t v = _ValUInt64(u(c.text).get(), code);
    EXPECT_EQ(v, uint64_t(c.value)) << '"' << c.text << '"';
    EXPECT_EQ(code, c.code) << '"' << c.text << '"';
  }
}

TEST(Val, RandomValuesReadBackFromToChars) {
  kit::Rng rng{4242};
  for (int i = 0; i < 100000; ++i) {
    uint64_t bits = (uint64_t(rng.next()) << 32 | rng.next()) >> rng.below(64);
    // The same bits serve all three parsers: s64 is negative when bit 63 is set and s32 when bit
    // 31 is, so negative texts are covered without a separate draw.
    int64_t s64 = int64_t(bits);
    int32_t s32 = int32_t(bits);
    int32_t code = -1;
    ASSERT_EQ(_ValInt64(u(to_chars_text(s64).c_str()).get(), code), s64);
    // A matching value is not enough; code 0 confirms that the whole text was consumed.
    ASSERT_EQ(code, 0);
    ASSERT_EQ(_ValUInt64(u(to_chars_text(bits).c_str()).get(), code), bits);
    ASSERT_EQ(code, 0);
    ASSERT_EQ(_ValLong(u(to_chars_text(s32).c_str()).get(), code), s32);
    ASSERT_EQ(code, 0);
  }
}

}  // namespace
