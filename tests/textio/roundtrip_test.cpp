// Values written by every writer and read back by the readers, in the code
// pages and line styles a program meets.

#include "mem.h"

#include <random>

using namespace System;
using textio::MemText;
using textio::SystemCodePage;

namespace {

// Writes values with the writers, loads the bytes produced back into the same text and checks that
// the readers return the same values. Each test repeats this for the settings below, which pair
// code pages 1252, 65001 and 1200 with both line styles. The bytes have to be collected before the
// text is reopened for reading, because bytes() also drains what is still in the write buffer.
// Reads must follow the writes field by field, with one _ReadLn for each _WriteLn.
struct Setting {
  uint16_t cp;
  TTextLineBreakStyle style;
};
constexpr Setting settings[] = {{1252, tlbsCRLF}, {1252, tlbsLF},   {65001, tlbsCRLF},
                                {65001, tlbsLF},  {1200, tlbsCRLF}, {1200, tlbsLF}};

TEST(RoundTrip, Integers) {
  SystemCodePage system(1252);
  std::vector<int64_t> values = {0,     1,         -1,          9,           10,
                                 -10,   INT32_MAX, INT32_MIN,   INT64_MAX,   INT64_MIN,
                                 99999, 100000,    -2147483647, 4294967295LL};
  // The fixed seed gives the same values in each run, so a failure can be repeated.
  std::mt19937_64 random(18);
  // The shift by 0 to 62 bits spreads the magnitudes: unshifted values fill 64 bits, while a shift
  // by 62 leaves -2 to 1.
  for (int i = 0; i < 200; ++i) values.push_back(static_cast<int64_t>(random()) >> (random() % 63));
  for (const Setting& s : settings) {
    MemText f(s.cp, s.style);
    f.rewrite();
    for (int64_t v : values) {
      // Odd values without a width: the formatter writes into the buffer.
      if (v >= INT32_MIN && v <= INT32_MAX) _WriteLong(f.t, static_cast<int32_t>(v), v & 1 ? 0 : 3);
      _Write0Char(f.t, ' ');
      // The longest 64-bit text has 20 characters, so width 25 puts at least 5 blanks in front,
      // which the reader has to skip.
      _WriteInt64(f.t, v, 25);
      _Write0Char(f.t, ' ');
      _Write0UInt64(f.t, static_cast<uint64_t>(v));
      _WriteLn(f.t);
    }
    std::string bytes = f.bytes();
    f.reset(bytes);
    for (int64_t v : values) {
      System::IOResult();
      // This repeats the condition used for writing. A value outside 32 bits has no first field,
      // and reading one would shift the other fields.
      if (v >= INT32_MIN && v <= INT32_MAX) EXPECT_EQ(_ReadLong(f.t), v) << s.cp;
      EXPECT_EQ(_ReadInt64(f.t), v) << s.cp;
      EXPECT_EQ(_ReadUInt64(f.t), static_cast<uint64_t>(v)) << s.cp;
      EXPECT_EQ(System::IOResult(), 0) << v;
      _ReadLn(f.t);
    }
    EXPECT_TRUE(_SeekEof(f.t));
  }
}

TEST(RoundTrip, Reals) {
  SystemCodePage system(1252);
  const long double values[] = {0.0L, 1.0L, -1.0L, 0.1L, 1e-300L, 1e300L, 123456.789L, -2.5e-7L};
  for (const Setting& s : settings) {
    MemText f(s.cp, s.style);
    f.rewrite();
    for (long double v : values) {
      _Write1Ext(f.t, 30, v);  // 18 significant digits
      _WriteLn(f.t);
    }
    std::string bytes = f.bytes();
    f.reset(bytes);
    for (long double v : values) {
      long double got = _ReadExt(f.t);
      long double diff = got - v;
      if (diff < 0) diff = -diff;
      long double mag = v < 0 ? -v : v;
      // The allowed error is relative, so for 0.0 it is 0 and that value must come back exactly.
      EXPECT_LE(diff, mag * 1e-17L) << s.cp << " " << static_cast<double>(v);  // the 18th digit
      _ReadLn(f.t);
    }
  }
}

TEST(RoundTrip, Strings) {
  SystemCodePage system(1252);
  const std::u16string all[] = {u"plain ASCII",
                                u"Latin-1: \u00E9\u00E8\u00FC\u00DF",
                                u"CJK \u4E2D\u6587\u65E5\u672C",
                                u"astral \U0001F600\U00010348",
                                u"",
                                u"a"};
  for (const Setting& s : settings) {
    // 1252 holds the ASCII and Latin-1 texts only.
    std::vector<std::u16string> texts(std::begin(all), std::end(all));
    if (s.cp == 1252) texts = {all[0], all[1], all[4], all[5]};
    uint32_t before = textio::live_blocks();
    MemText f(s.cp, s.style);
    f.rewrite();
    for (const std::u16string& text : texts) {
      char16_t* u = textio::unicode(text);
      _Write0UString(f.t, u);
      _WriteLn(f.t);
      _UStrClr(u);
      // Both halves of a surrogate pair arrive in separate calls and have to be joined before they
      // can be encoded in 65001.
      for (char16_t c : text) _Write0WChar(f.t, c);  // unit by unit
      _WriteLn(f.t);
    }
    f.reset(f.bytes());
    for (const std::u16string& text : texts) {
      // Each text fills two lines, one written as a string and one unit by unit, and both must
      // read the same.
      for (int twice = 0; twice < 2; ++twice) {
        char16_t* u = nullptr;
        _ReadUString(f.t, u);
        EXPECT_EQ(textio::ustr(u), text) << s.cp << " style " << int(s.style);
        _UStrClr(u);
        _ReadLn(f.t);
      }
    }
    EXPECT_TRUE(_EofText(f.t));
    EXPECT_EQ(textio::live_blocks(), before) << s.cp;
  }
}

TEST(RoundTrip, AnsiStringsInTheirCodePage) {
  SystemCodePage system(1252);
  const std::string latin = "caf\xE9 \xFC\xDF";
  for (const Setting& s : settings) {
    MemText f(s.cp, s.style);
    f.rewrite();
    char* a = textio::ansi(latin, 1252);
    _Write0LString(f.t, a);
    _WriteLn(f.t);
    // Single characters carry no code page of their own and are taken in the system code page,
    // here 1252, whereas the string above brings its own.
    for (char c : latin) _Write0Char(f.t, c);
    _WriteLn(f.t);
    _LStrClr(a);
    f.reset(f.bytes());
    char* r = nullptr;
    _ReadLString(f.t, r, 1252);
    EXPECT_EQ(textio::lstr(r), latin) << s.cp;
    EXPECT_EQ(StringCodePage(r), 1252) << s.cp;
    _ReadLn(f.t);
    std::string chars;
    while (!_Eoln(f.t)) chars += _ReadChar(f.t);
    EXPECT_EQ(chars, latin) << s.cp;
    _LStrClr(r);
  }
}

}  // namespace
