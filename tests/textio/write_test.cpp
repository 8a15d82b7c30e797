// The writers: widths, exact bytes in each code page, pending characters,
// the hook, device errors and variants.

#include "mem.h"
#include "support/run_error.h"

#include <functional>

using namespace System;
using textio::hex;
using textio::Mem;
using textio::MemText;
using textio::SystemCodePage;

namespace {

// Runs the writers against the memory device and compares the exact bytes, the returned record,
// the I/O result and the number of write-outs. A test builds a MemText, opens it with rewrite,
// writes, and collects the output with bytes(), which also drains the buffer. Building a MemText
// zeroes the counters and the planned failure in Mem, so fail_write_out and fail_code are set
// after it. The later tests replace global hooks for alternate output and variants and put them
// back before they end.
struct WidthCase {
  const char* what;
  uint16_t cp;
  std::function<TTextRec*(TTextRec&)> write;
  std::string bytes;
};

TEST(Write, WidthsCountTheBytesThatReachTheFile) {
  SystemCodePage system(1252);
  char16_t* euro = textio::unicode(u"\u20AC");
  char16_t* ab = textio::unicode(u"AB");
  char* empty = nullptr;
  char* latin = textio::ansi("\xE9t\xE9", 1252);
  uint8_t two = 2;
  bool bool_two;
  // Assigning 2 to a bool would store 1. Copying the byte keeps the 2, which the writer must still
  // show as TRUE.
  __builtin_memcpy(&bool_two, &two, 1);
  const uint8_t short_abc[] = {3, 'a', 'b', 'c'};
  // The width counts bytes in 8-bit files and units in 1200 files. The euro sign takes 3 bytes in
  // UTF-8, so width 4 adds one space; AB at width 4 in 1200 becomes 4 units, which are 8 bytes.
  const WidthCase cases[] = {
      {"-5 at 4", 1252, [](TTextRec& t) { return _WriteLong(t, -5, 4); }, "  -5"},
      {"-5 at 1", 1252, [](TTextRec& t) { return _WriteLong(t, -5, 1); }, "-5"},
      {"-5 without width", 1252, [](TTextRec& t) { return _Write0Long(t, -5); }, "-5"},
      {"min 32-bit", 1252, [](TTextRec& t) { return _Write0Long(t, INT32_MIN); }, "-2147483648"},
      {"min 64-bit at 21", 1252, [](TTextRec& t) { return _WriteInt64(t, INT64_MIN, 21); },
       " -9223372036854775808"},
      {"max unsigned 64-bit", 1252, [](TTextRec& t) { return _Write0UInt64(t, UINT64_MAX); },
       "18446744073709551615"},
      {"Boolean byte 2 at 6", 1252, [&](TTextRec& t) { return _WriteBool(t, bool_two, 6); },
       "  TRUE"},
      {"false", 1252, [](TTextRec& t) { return _Write0Bool(t, false); }, "FALSE"},
      {"'' at 3", 1252, [&](TTextRec& t) { return _WriteLString(t, empty, 3); }, "   "},
      {"nil PChar at 2", 1252, [](TTextRec& t) { return _WriteCString(t, nullptr, 2); }, "  "},
      {"ShortString at 5", 1252, [&](TTextRec& t) { return _WriteString(t, short_abc, 5); },
       "  abc"},
      {"char at 3", 1252, [](TTextRec& t) { return _WriteChar(t, 'x', 3); }, "  x"},
      {"wide char at 2", 1252, [](TTextRec& t) { return _WriteWChar(t, u'y', 2); }, " y"},
      {"a real without width", 1252, [](TTextRec& t) { return _Write0Ext(t, 1.0L); },
       " 1.00000000000000E+0000"},
      {"-2.5 without width", 1252, [](TTextRec& t) { return _Write0Ext(t, -2.5L); },
       "-2.50000000000000E+0000"},
      {"0 at 10", 1252, [](TTextRec& t) { return _Write1Ext(t, 10, 0.0L); }, " 0.0E+0000"},
      {"1.5 at 8 with 2 decimals", 1252, [](TTextRec& t) { return _Write2Ext(t, 8, 2, 1.5L); },
       "    1.50"},
      {"1.5 at 8 with 2 decimals in 1200", 1200,
       [](TTextRec& t) { return _Write2Ext(t, 8, 2, 1.5L); },
       std::string(" \0 \0 \0 \0"
                   "1\0.\0"
                   "5\0"
                   "0\0",
                   16)},
      {"AB at 4 in 1200", 1200, [&](TTextRec& t) { return _WriteUString(t, ab, 4); },
       std::string(" \0 \0A\0B\0", 8)},
      {"-5 at 4 in 1200", 1200, [](TTextRec& t) { return _WriteLong(t, -5, 4); },
       std::string(" \0 \0-\0"
                   "5\0",
                   8)},
      {"3-byte character at 4 in UTF-8", 65001,
       [&](TTextRec& t) { return _WriteUString(t, euro, 4); }, " \xE2\x82\xAC"},
      {"1252 text at 8 in UTF-8", 65001, [&](TTextRec& t) { return _WriteLString(t, latin, 6); },
       " \xC3\xA9t\xC3\xA9"},
  };
  for (const WidthCase& c : cases) {
    MemText f(c.cp, tlbsLF);
    f.rewrite();
    // Each writer returns the address of the record it was given, so calls can be chained; the
    // inner check tests this while io catches the I/O result.
    EXPECT_EQ(textio::io([&] { EXPECT_EQ(c.write(f.t), &f.t) << c.what; }), 0) << c.what;
    EXPECT_EQ(hex(f.bytes()), hex(c.bytes)) << c.what;
  }
  _UStrClr(euro);
  _UStrClr(ab);
  _LStrClr(latin);
}

TEST(Write, SpacesInUtf16AreTwoBytesEach) {
  MemText f(1200, tlbsLF);
  f.rewrite();
  _WriteSpaces(f.t, 70);
  std::string want;
  for (int i = 0; i < 70; ++i) want += std::string(" \0", 2);
  EXPECT_EQ(f.bytes(), want);
}

TEST(Write, CharactersReachTheFileWhole) {
  SystemCodePage system(1252);
  struct {
    const char* what;
    std::function<void(TTextRec&)> write;
    std::string bytes;
  } cases[] = {
      {"0xE9 under 1252", [](TTextRec& t) { _Write0Char(t, '\xE9'); }, "\xC3\xA9"},
      {"a pair in two calls",
       [](TTextRec& t) {
         // The high half cannot be encoded alone and waits in the record; the low half completes
         // U+1F600, which is written as one 4-byte sequence.
         _Write0WChar(t, 0xD83D);
         _Write0WChar(t, 0xDE00);
       },
       "\xF0\x9F\x98\x80"},
      {"a lone high surrogate, then A",
       [](TTextRec& t) {
         _Write0WChar(t, 0xD83D);
         // A does not complete the waiting half, which is dropped without a replacement, so the
         // file receives the A alone.
         _Write0WChar(t, u'A');
       },
       "A"},
      {"two high surrogates, then the low one",
       [](TTextRec& t) {
         _Write0WChar(t, 0xD83D);
         // The second high half takes the place of the first, and just one character comes out
         // when the low half arrives.
         _Write0WChar(t, 0xD83D);
         _Write0WChar(t, 0xDE00);
       },
       "\xF0\x9F\x98\x80"},
  };
  for (auto& c : cases) {
    MemText f(65001, tlbsLF);
    f.rewrite();
    c.write(f.t);
    EXPECT_EQ(hex(f.bytes()), hex(c.bytes)) << c.what;
  }
}

TEST(Write, ADoubleByteCharacterWrittenByteByByte) {
  // _Write0Char takes its bytes in the system code page. With 932 a character may need two calls,
  // and the conversion to UTF-8 has to wait for the second.
  SystemCodePage system(932);
  MemText f(65001, tlbsLF);
  f.rewrite();
  _Write0Char(f.t, '\x82');  // HIRAGANA LETTER A in 932: 82 A0
  // bytes() writes out the buffer and would show the lead byte if it were there; it is kept apart
  // from the buffer until its partner arrives.
  EXPECT_EQ(f.bytes(), "") << "the lead byte waits for its second byte";
  _Write0Char(f.t, '\xA0');
  _Write0Char(f.t, 'z');
  EXPECT_EQ(hex(f.bytes()), hex("\xE3\x81\x82z"));
}

TEST(Write, LineEnds) {
  struct {
    uint16_t cp;
    TTextLineBreakStyle style;
    std::string bytes;
  } cases[] = {
      {1252, tlbsCRLF, "\r\n"},
      {1252, tlbsLF, "\n"},
      {65001, tlbsCRLF, "\r\n"},
      {1200, tlbsCRLF, std::string("\r\0\n\0", 4)},
      {1200, tlbsLF, std::string("\n\0", 2)},
      {437, tlbsCRLF, "\r\n"},
  };
  for (auto& c : cases) {
    MemText f(c.cp, c.style);
    f.rewrite();
    EXPECT_EQ(_WriteLn(f.t), &f.t);
    EXPECT_EQ(hex(f.bytes()), hex(c.bytes)) << c.cp << " style " << int(c.style);
  }
}

TEST(Write, AnExactlyFilledBufferIsWrittenOutAtOnce) {
  MemText f(1252, tlbsLF);
  char buffer[8];
  _SetTextBuf(f.t, buffer, sizeof buffer);
  f.rewrite();
  // 8 bytes fill the buffer exactly. The write-out must happen within this call and not with the
  // next byte that finds no room.
  _WriteBytes(f.t, "12345678", 8);
  EXPECT_EQ(Mem::write_outs, 1);
  EXPECT_EQ(f.t.BufPos, 0u);
  // Mem::written is read directly, because bytes() would drain the buffer itself and hide a late
  // write-out.
  EXPECT_EQ(Mem::written, "12345678");
}

TEST(Write, ADeviceErrorEndsTheItemOnly) {
  MemText f(1252, tlbsLF);
  char buffer[8];
  _SetTextBuf(f.t, buffer, sizeof buffer);
  f.rewrite();
  Mem::fail_write_out = 1;
  Mem::fail_code = 29;
  char* long_text = textio::ansi("0123456789abcdefghij", 1252);
  System::IOResult();
  // The first 8 of the 20 characters fill the buffer and are lost when its write-out fails; the
  // other 12 are given up with the item.
  _Write0LString(f.t, long_text);
  EXPECT_EQ(Mem::write_outs, 1) << "the rest of the item is not attempted";
  char* xy = textio::ansi("XY", 1252);
  // The error 29 is still waiting to be fetched, yet the next item is written: an earlier error
  // does not block later output.
  _Write0LString(f.t, xy);
  EXPECT_EQ(System::IOResult(), 29);
  EXPECT_EQ(f.bytes(), "XY");
  _LStrClr(long_text);
  _LStrClr(xy);
}

TEST(Write, SpacesStopOnTheirOwnErrorOnly) {
  MemText f(1252, tlbsLF);
  char buffer[16];
  _SetTextBuf(f.t, buffer, sizeof buffer);
  f.rewrite();
  SetInOutRes(5);  // left by something earlier
  // The loop over the spaces must judge its own write-outs and not the pending 5; otherwise it
  // would stop early. 200 spaces make 12 full buffers of 16 and a rest of 8, which bytes() drains.
  _WriteSpaces(f.t, 200);
  EXPECT_EQ(f.bytes(), std::string(200, ' '));
  EXPECT_EQ(System::IOResult(), 5);

  MemText g(1252, tlbsLF);
  _SetTextBuf(g.t, buffer, sizeof buffer);
  g.rewrite();
  Mem::fail_write_out = 2;
  Mem::fail_code = 112;
  _WriteSpaces(g.t, 200);
  EXPECT_EQ(System::IOResult(), 112);
  EXPECT_EQ(Mem::write_outs, 2) << "stopped at the failure";
  // The first 16 spaces arrived. The second buffer was emptied by the failing write-out, so
  // bytes() finds nothing more to add.
  EXPECT_EQ(g.bytes(), std::string(16, ' '));
}

TEST(Write, AFileNotOpenForOutputGets105AndItsAddress) {
  SystemCodePage system(1252);
  TTextRec t;
  _AssignText(t, u"Q:\\never", 1252);
  std::function<TTextRec*(TTextRec&)> writers[] = {
      [](TTextRec& t) { return _Write0Long(t, 1); },
      [](TTextRec& t) { return _Write0Char(t, 'a'); },
      [](TTextRec& t) { return _Write0WChar(t, u'a'); },
      [](TTextRec& t) { return _WriteBool(t, true, 9); },
      [](TTextRec& t) { return _WriteUString(t, nullptr, 3); },
      [](TTextRec& t) { return _WriteSpaces(t, 3); },
      [](TTextRec& t) { return _WriteBytes(t, "ab", 2); },
  };
  for (auto& w : writers) {
    EXPECT_EQ(textio::io([&] { EXPECT_EQ(w(t), &t); }), 105);
    // The refused writer must not leave anything in the buffer either, as it could reach a file
    // opened later.
    EXPECT_EQ(t.BufPos, 0u);
  }
}

TEST(Write, ACodePageTheOsRefusesReports87) {
  char16_t* s = textio::unicode(u"h\u00E9llo");
  char* a = textio::ansi("abc", 1252);
  // Counted after both strings exist, so they belong to the base and are released after the
  // comparison.
  uint32_t before = textio::live_blocks();
  MemText f(12345, tlbsLF);
  f.rewrite();
  EXPECT_EQ(textio::io([&] { _Write0UString(f.t, s); }), 87);
  EXPECT_EQ(textio::io([&] { _Write0LString(f.t, a); }), 87);
  // A single character goes through the same conversion as a string and reports the same 87; io
  // clears the result in between, so each writer has to set it anew.
  EXPECT_EQ(textio::io([&] { _Write0Char(f.t, 'q'); }), 87);
  EXPECT_EQ(f.bytes(), "");
  EXPECT_EQ(textio::live_blocks(), before);
  _UStrClr(s);
  _LStrClr(a);
}

TEST(Write, LongTextConvertsWhole) {
  // Past the stack buffers: a string of 2^24 units with a width.
  const int32_t n = 1 << 24;
  char16_t* s = nullptr;
  _UStrSetLength(s, n);
  // Half of the units take one byte in UTF-8 and half take two, which makes n * 3 / 2 = 25,165,824
  // bytes.
  for (int32_t i = 0; i < n; ++i) s[i] = i % 2 ? u'\u00E9' : u'a';
  uint32_t before = textio::live_blocks();
  MemText f(65001, tlbsLF);
  f.rewrite();
  // The width exceeds the converted length by 3, so three spaces come first. They are right only
  // if the whole length is known before the padding is written.
  _WriteUString(f.t, s, n * 3 / 2 + 3);
  std::string got = f.bytes();
  EXPECT_EQ(got.size(), size_t(n) * 3 / 2 + 3);
  EXPECT_EQ(got.substr(0, 6), "   a\xC3\xA9");
  EXPECT_EQ(textio::live_blocks(), before);
  _UStrClr(s);
}

std::u16string seen;
TTextRec answer;
// Keeps the text it receives and returns a record other than the one passed in, so a test can tell
// that the writer hands on the hook's result.
TTextRec* ZULN_CALL alternate_write(TTextRec&, const char16_t* s) {
  seen = textio::ustr(s);
  return &answer;
}

TEST(Write, TheHookGetsUnpaddedUtf16) {
  seen.clear();
  AlternateWriteUnicodeStringProc = alternate_write;
  char16_t* s = textio::unicode(u"abc");
  char* a = textio::ansi("d\xE9", 1252);
  MemText f(65001, tlbsLF);
  f.rewrite();
  // The width of 10 does not reach the hook: it sees abc without the 7 spaces.
  EXPECT_EQ(_WriteUString(f.t, s, 10), &answer);
  EXPECT_EQ(seen, u"abc");
  EXPECT_EQ(_WriteLString(f.t, a, 10), &answer) << "8-bit text via UTF-16";
  EXPECT_EQ(seen, u"d\u00E9");
  MemText g(1200, tlbsLF);
  g.rewrite();
  // Emptied so that a call of the hook for the 1200 file would show up in the check below.
  seen.clear();
  EXPECT_EQ(_WriteUString(g.t, s, 4), &g.t) << "not for a 1200 file";
  EXPECT_EQ(seen, u"");
  // The hook is global and would redirect the output of later tests if it stayed set.
  AlternateWriteUnicodeStringProc = nullptr;
  EXPECT_EQ(f.bytes(), "");
  _UStrClr(s);
  _LStrClr(a);
}

// ---- Variants ----------------------------------------------------------------

struct VariantHooks {
  // The hooks in place are taken when the object is built and put back by its destructor, so a
  // test may change them at will, even if it leaves early.
  TVarToLStrProc l = VarToLStrProc;
  TVarToUStrProc u = VarToUStrProc;
  ~VariantHooks() {
    VarToLStrProc = l;
    VarToUStrProc = u;
  }
};

uint16_t asked_cp;
void ZULN_CALL ansi_of(char*& d, const TVarData&, uint16_t cp) {
  // Keeps the requested code page for the test; the string itself is made in 1252 whatever was
  // asked for.
  asked_cp = cp;
  _LStrFromPCharLen(d, "ansi", 4, 1252);
}
void ZULN_CALL wide_of(char16_t*& d, const TVarData&) { _UStrFromPWCharLen(d, u"wide", 4); }
// Makes its string and then fails.
void ZULN_CALL failing_wide_of(char16_t*& d, const TVarData&) {
  _UStrFromPWCharLen(d, u"partial", 7);
  Error(reVarTypeCast);
}

TEST(Write, VariantsGoThroughTheirHooks) {
  VariantHooks saved;
  VarToLStrProc = ansi_of;
  VarToUStrProc = wide_of;
  // The first field selects the hook: 0x100 goes to VarToLStrProc and 3 to VarToUStrProc.
  TVarData str{0x100, 0, 0, 0, {}}, num{3, 0, 0, 0, {}};
  uint32_t before = textio::live_blocks();
  MemText f(1252, tlbsLF);
  f.rewrite();
  // 99 is a value the writer does not pass, so the 0 found afterwards proves that the hook ran and
  // was given 0.
  asked_cp = 99;
  EXPECT_EQ(_WriteVariant(f.t, str, 6), &f.t);
  EXPECT_EQ(asked_cp, 0);
  EXPECT_EQ(_Write0Variant(f.t, num), &f.t);
  // Without the 8-bit hook the string variant falls back to the UTF-16 hook, which explains the
  // second "wide" in the output.
  VarToLStrProc = nullptr;
  _Write0Variant(f.t, str);
  EXPECT_EQ(f.bytes(), "  ansiwidewide");
  EXPECT_EQ(textio::live_blocks(), before);
}

TEST(Write, VariantsWithoutHooksEndWith221AndRaisingHooksLeakNothing) {
  VariantHooks saved;
  VarToLStrProc = nullptr;
  VarToUStrProc = nullptr;
  TVarData num{3, 0, 0, 0, {}};
  MemText f(1252, tlbsLF);
  f.rewrite();
  // With no hook to convert the number, the writer raises a run-time error instead of setting an
  // I/O result.
  testsupport::RunError e = testsupport::run_error_in([&] { _Write0Variant(f.t, num); });
  EXPECT_EQ(e.kind, reVarInvalidOp);

  VarToUStrProc = failing_wide_of;
  uint32_t before = textio::live_blocks();
  // The hook has already stored "partial" in the writer's string when it raises. The writer has to
  // release that string while the error passes through, or the block count would rise by one.
  e = testsupport::run_error_in([&] { _Write0Variant(f.t, num); });
  EXPECT_EQ(e.kind, reVarTypeCast);
  EXPECT_EQ(textio::live_blocks(), before);
  EXPECT_EQ(f.bytes(), "");
}

TEST(Write, BoolStrsHoldTheTexts) {
  // The entries are short strings: byte 0 is the length and the text starts at byte 1, with false
  // at index 0 and true at index 1.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(BoolStrs[0]) + 1, BoolStrs[0][0]), "FALSE");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(BoolStrs[1]) + 1, BoolStrs[1][0]), "TRUE");
}

}  // namespace
