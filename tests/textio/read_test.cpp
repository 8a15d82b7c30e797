// The readers: line ends, the end of the file, tokens, long lines, UTF-8
// and UTF-16 decoding, split units and refused code pages.

#include "mem.h"

using namespace System;
using textio::Mem;
using textio::MemText;
using textio::SystemCodePage;

namespace {

// Feeds chosen bytes through the memory device and checks what the readers return, what they leave
// unread and which I/O result they set. A test builds a MemText with a code page and line style,
// loads bytes with reset, then mixes value reads, end checks and _ReadLn. String reads stop in
// front of a line end, so _ReadLn has to step over it. Building a MemText clears the state shared
// in Mem, so a second text is built after the last use of the first. The helpers copy a string and
// release it at once, which keeps block counts comparable.
std::string read_lstr(TTextRec& t, uint16_t cp = 1252) {
  char* s = nullptr;
  _ReadLString(t, s, cp);
  std::string r = textio::lstr(s);
  _LStrClr(s);
  return r;
}
// ustr copies the units before _UStrClr releases them and turns a nil pointer into an empty
// string, so an empty read compares equal to u"".
std::u16string read_ustr(TTextRec& t) {
  char16_t* s = nullptr;
  _ReadUString(t, s);
  std::u16string r = textio::ustr(s);
  _UStrClr(s);
  return r;
}

TEST(Read, CrLfUnderBothStyles) {
  SystemCodePage system(1252);
  MemText f(1252, tlbsCRLF);
  f.reset("abc\r\ndef");
  EXPECT_EQ(read_lstr(f.t), "abc");
  EXPECT_EQ(f.t.MBCSLength, 2) << "CR LF left pending";
  EXPECT_TRUE(_Eoln(f.t));
  _ReadLn(f.t);
  EXPECT_FALSE(_Eoln(f.t));
  EXPECT_EQ(read_lstr(f.t), "def");
  // Nothing follows def, yet _Eoln is true: the end of the file counts as the end of a line too.
  EXPECT_TRUE(_Eoln(f.t));
  EXPECT_TRUE(_EofText(f.t));

  // Without tfCRLF only a line feed is a line end: the pending CR is not.
  MemText g(1252, tlbsLF);
  g.reset("abc\r\ndef");
  EXPECT_EQ(read_lstr(g.t), "abc");
  EXPECT_FALSE(_Eoln(g.t));
  // The string read stopped at the CR, so _ReadLn has to drop CR and LF together; otherwise the
  // next read would return an empty string instead of def.
  _ReadLn(g.t);
  EXPECT_EQ(read_lstr(g.t), "def");
}

TEST(Read, ABareLineFeed) {
  SystemCodePage system(1252);
  MemText f(1252, tlbsCRLF);
  f.reset("abc\ndef");
  EXPECT_EQ(read_lstr(f.t), "abc");
  EXPECT_FALSE(_Eoln(f.t)) << "under tfCRLF a line ends at CR";
  EXPECT_EQ(f.t.MBCSLength, 0) << "the LF stays in the buffer";
  // The string read stops at the LF although _Eoln denies a line end there. _ReadLn still consumes
  // that LF, so a bare LF separates lines for both calls.
  _ReadLn(f.t);
  EXPECT_EQ(read_lstr(f.t), "def");

  MemText g(1252, tlbsLF);
  g.reset("abc\ndef");
  EXPECT_EQ(read_lstr(g.t), "abc");
  EXPECT_TRUE(_Eoln(g.t));
}

TEST(Read, TwoStringReadsInARowAndALoneCarriageReturn) {
  SystemCodePage system(1252);
  MemText f(1252, tlbsCRLF);
  // The CR after a has no LF behind it: it ends nothing and is left out of the result, which gives
  // ab. The CR LF after b does end the line.
  f.reset("a\rb\r\nnext\n");
  EXPECT_EQ(read_lstr(f.t), "ab");
  EXPECT_EQ(read_lstr(f.t), "") << "the line end stays in place";
  EXPECT_EQ(read_ustr(f.t), u"");
  _ReadLn(f.t);
  EXPECT_EQ(read_ustr(f.t), u"next");
}

TEST(Read, CtrlZEndsTheFileOnlyUnderCrLf) {
  SystemCodePage system(1252);
  MemText f(1252, tlbsCRLF);
  // The literal is in two pieces because a hex escape takes all hex digits that follow it: \x1Acd
  // would be one escape, not Ctrl-Z and the letters cd.
  f.reset(
      "ab\x1A"
      "cd\n");
  EXPECT_EQ(read_lstr(f.t), "ab");
  EXPECT_TRUE(_EofText(f.t));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(_ReadChar(f.t), 26);
  // _ReadLn does not get past the Ctrl-Z, so cd stays unreachable and the next string is empty.
  _ReadLn(f.t);
  EXPECT_EQ(read_lstr(f.t), "");
  EXPECT_TRUE(_SeekEof(f.t));

  MemText g(1252, tlbsLF);
  g.reset(
      "ab\x1A"
      "cd\n");
  EXPECT_EQ(_ReadChar(g.t), 'a');
  EXPECT_EQ(_ReadChar(g.t), 'b');
  EXPECT_TRUE(_Eoln(g.t)) << "in front of the 26";
  EXPECT_FALSE(_EofText(g.t));
  EXPECT_EQ(_ReadChar(g.t), 26);
  EXPECT_EQ(read_lstr(g.t), "cd");
}

TEST(Read, TheEndIsAskedOnceUnderCrLf) {
  SystemCodePage system(1252);
  MemText f(1252, tlbsCRLF);
  f.reset("x");
  EXPECT_EQ(_ReadChar(f.t), 'x');
  // The count is taken after x has been read. The next read asks the device once more and gets 0
  // bytes; the calls after it must answer without another refill.
  int refills = Mem::refills;
  for (int i = 0; i < 5; ++i) EXPECT_EQ(_ReadChar(f.t), 26);
  EXPECT_TRUE(_EofText(f.t));
  EXPECT_TRUE(_Eoln(f.t));
  EXPECT_EQ(_ReadLong(f.t), 0);
  EXPECT_EQ(Mem::refills, refills + 1) << "the end marker answers after the first look";

  MemText u(1200, tlbsCRLF);
  // The length is given because the second byte is a NUL, where the constructor without a length
  // would stop.
  u.reset(std::string("x\0", 2));
  EXPECT_EQ(_ReadWChar(u.t), u'x');
  refills = Mem::refills;
  for (int i = 0; i < 5; ++i) EXPECT_EQ(_ReadWChar(u.t), 26);
  EXPECT_TRUE(_EofText(u.t));
  EXPECT_EQ(Mem::refills, refills + 1);
}

TEST(Read, Numbers) {
  SystemCodePage system(1252);
  MemText f(1252, tlbsCRLF);
  f.reset("  42abc\r\n-7\t+8 $1F\r\n");
  // The token 42abc gives the digits in front of the stray letter, 42, together with error 106. It
  // is used up to the CR, so _ReadLn then reaches the second line.
  EXPECT_EQ(textio::io([&] { EXPECT_EQ(_ReadLong(f.t), 42); }), 106);
  _ReadLn(f.t);
  // A tab separates tokens as a space does, a plus sign is accepted, and $ marks hexadecimal: $1F
  // is 1 * 16 + 15 = 31.
  EXPECT_EQ(textio::io([&] {
              EXPECT_EQ(_ReadLong(f.t), -7);
              EXPECT_EQ(_ReadInt64(f.t), 8);
              EXPECT_EQ(_ReadUInt64(f.t), 31u);
            }),
            0);
  EXPECT_EQ(textio::io([&] { EXPECT_EQ(_ReadLong(f.t), 0); }), 0) << "at the end: 0, no error";

  MemText g(1252, tlbsLF);
  g.reset("  \n\n \t \n");
  // Line ends count as blanks in front of a number, so both reads run through the empty lines to
  // the end of the file and return 0 without an error.
  EXPECT_EQ(textio::io([&] {
              EXPECT_EQ(_ReadLong(g.t), 0);
              EXPECT_EQ(_ReadLong(g.t), 0);
            }),
            0);
}

TEST(Read, Reals) {
  SystemCodePage system(1252);
  MemText f(1252, tlbsLF);
  // The last token has 65 characters, one more than a single read of a real takes: the first read
  // returns the 64 ones and the next one the 5.
  f.reset("  1.5\n-2.25e2 0.125x\n" + std::string(64, '1') + "5");
  EXPECT_EQ(textio::io([&] {
              EXPECT_EQ(_ReadExt(f.t), 1.5L);
              EXPECT_EQ(_ReadExt(f.t), -225.0L);
            }),
            0);
  // The parser's partial value: the digits so far, unscaled.
  EXPECT_EQ(textio::io([&] { EXPECT_EQ(_ReadExt(f.t), 125.0L); }), 106);
  _ReadLn(f.t);
  EXPECT_EQ(textio::io([&] {
              EXPECT_EQ(_ReadExt(f.t),
                        1111111111111111111111111111111111111111111111111111111111111111.0L);
            }),
            0)
      << "64 characters";
  EXPECT_EQ(_ReadExt(f.t), 5.0L) << "the rest of the token";
  EXPECT_EQ(textio::io([&] { EXPECT_EQ(_ReadExt(f.t), 0.0L); }), 0);
}

TEST(Read, ATokenIsCutAt32Characters) {
  SystemCodePage system(1252);
  MemText f(1252, tlbsLF);
  // These 40 digits form one token in the file. The first read takes the 32 zeros and leaves
  // 12345678, which the second read returns as a number of its own.
  f.reset(std::string(32, '0') + "12345678 9");
  EXPECT_EQ(textio::io([&] { EXPECT_EQ(_ReadLong(f.t), 0); }), 0) << "32 zeros";
  EXPECT_EQ(_ReadLong(f.t), 12345678) << "the remaining 8 digits";
  EXPECT_EQ(_ReadLong(f.t), 9);
}

TEST(Read, LongLines) {
  SystemCodePage system(1252);
  // 254, 255 and 256 lie on both sides of a one-byte length limit; 16 << 20 is 16,777,216
  // characters, so the string has to grow far beyond its first pieces.
  for (size_t n : {size_t(254), size_t(255), size_t(256), size_t(600), size_t(16) << 20}) {
    std::string line;
    line.reserve(n);
    for (size_t i = 0; i < n; ++i) line += static_cast<char>('a' + i % 26);
    uint32_t before = textio::live_blocks();
    MemText f(1252, tlbsCRLF);
    f.reset(line + "\r\nnext\r\n");
    std::string got = read_lstr(f.t);
    EXPECT_EQ(got.size(), n);
    // A failed EXPECT_EQ would print both strings, up to 16 MiB each; the Boolean form prints just
    // n.
    EXPECT_TRUE(got == line) << n;
    _ReadLn(f.t);
    EXPECT_EQ(read_lstr(f.t), "next") << n;
    _ReadLn(f.t);
    // The same text is opened again, now with a bare LF as line end under tlbsCRLF and with a
    // UTF-16 string as the target.
    f.reset(line + "\nnext\n");
    std::u16string u = read_ustr(f.t);
    EXPECT_EQ(u.size(), n);
    EXPECT_TRUE(u == std::u16string(line.begin(), line.end())) << n;
    EXPECT_EQ(textio::live_blocks(), before) << n;
  }
}

TEST(Read, ShortStringsAndCharacterArrays) {
  SystemCodePage system(1252);
  MemText f(1252, tlbsCRLF);
  f.reset("hello world\r\nab\r\n\xE9t\xE9\n");
  // Byte 0 holds the length and bytes 1 to 5 the characters, so a limit of 5 needs 6 bytes. What
  // does not fit, " world", stays in the line for the next read.
  uint8_t s[6];
  _ReadString(f.t, s, 5);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(s + 1), s[0]), "hello");
  char rest[16];
  EXPECT_EQ(_ReadCString(f.t, rest, 15), 6);
  EXPECT_STREQ(rest, " world");
  _ReadLn(f.t);
  char16_t w[8];
  // The limit is in bytes, the result in units: 2 * 7 = 14 bytes are 7 units, which leaves the
  // eighth for the terminating zero.
  EXPECT_EQ(_ReadWCString(f.t, w, 2 * 7), 2);
  EXPECT_EQ(std::u16string(w), u"ab");
  _ReadLn(f.t);
  char16_t* ws = nullptr;
  _ReadWString(f.t, ws);
  EXPECT_EQ(std::u16string(ws, _WStrLen(ws)), u"\u00E9t\u00E9");
  _WStrClr(ws);
}

TEST(Read, SeekEolnAndSeekEof) {
  SystemCodePage system(1252);
  MemText f(1252, tlbsLF);
  f.reset("  \t \n  7");
  EXPECT_TRUE(_SeekEoln(f.t));
  EXPECT_EQ(_ReadChar(f.t), '\n') << "the line end is not consumed";
  // The LF has been read as a character, so this call skips the two blanks of the second line and
  // stops at the 7.
  EXPECT_FALSE(_SeekEoln(f.t));
  EXPECT_EQ(_ReadChar(f.t), '7');
  MemText g(1252, tlbsLF);
  // Unlike _SeekEoln, _SeekEof passes over line ends as well as blanks, so this text counts as
  // finished.
  g.reset(" \t\n \n");
  EXPECT_TRUE(_SeekEof(g.t));
}

// ---- Code pages -----------------------------------------------------------------

TEST(Read, Utf8DecodedByLeadByte) {
  SystemCodePage system(1252);
  MemText f(65001, tlbsLF);
  f.reset("\xE2\x82\xAC\xF0\x9F\x98\x80\xC3\xA9");
  EXPECT_EQ(_ReadWChar(f.t), 0x20AC);
  // One 4-byte character takes two reads: U+1F600 less 0x10000 is 0xF600, whose upper ten bits
  // 0x3D give 0xD83D and lower ten bits 0x200 give 0xDE00.
  EXPECT_EQ(_ReadWChar(f.t), 0xD83D);
  EXPECT_EQ(_ReadWChar(f.t), 0xDE00);
  // _ReadChar converts to the system code page: C3 A9 is U+00E9, which is the single byte E9 in
  // 1252.
  EXPECT_EQ(static_cast<uint8_t>(_ReadChar(f.t)), 0xE9);
  EXPECT_EQ(_ReadWChar(f.t), 26);
}

TEST(Read, InvalidUtf8GivesOneReplacementAndKeepsWhatFollows) {
  SystemCodePage system(1252);
  struct {
    const char* what;
    std::string bytes;
    std::u16string units;  // read with _ReadWChar up to the end
  } cases[] = {
      {"F0 41 42 43",
       "\xF0"
       "ABC",
       u"\uFFFD"
       "ABC"},
      {"E2 82 LF", "\xE2\x82\n", u"\uFFFD\n"},
      {"truncated at the end", "a\xE2\x82", u"a\uFFFD"},
      {"a stray continuation byte", "\x80z", u"\uFFFDz"},
      {"an invalid lead byte", "\xFFz", u"\uFFFDz"},
      {"a lead byte before CR LF", "\xC3\r\n", u"\uFFFD\r\n"},
  };
  for (auto& c : cases) {
    uint32_t before = textio::live_blocks();
    MemText f(65001, tlbsLF);
    f.reset(c.bytes);
    std::u16string got;
    // _GetWideChar looks at a unit without taking it and _SkipWideChar takes it. The longest
    // expected result has 4 units; the bound of 16 ends the loop if a reader stops advancing.
    for (int i = 0; i < 16; ++i) {
      bool eof;
      char16_t u = _GetWideChar(f.t, eof);
      if (eof) break;
      _SkipWideChar(f.t);
      got += u;
    }
    EXPECT_EQ(got, c.units) << c.what;
    EXPECT_EQ(textio::live_blocks(), before) << c.what;
  }
  MemText g(65001, tlbsLF);
  g.reset("x\xE2\x82\ny\n");
  EXPECT_EQ(read_ustr(g.t), u"x\uFFFD") << "the truncated character keeps the line end";
  _ReadLn(g.t);
  EXPECT_EQ(read_ustr(g.t), u"y");
}

TEST(Read, Utf16FilesJudgeUnits) {
  SystemCodePage system(1252);
  // U+011A is 1A 01, U+010D is 0D 01: neither is Ctrl-Z or a line end.
  MemText f(1200, tlbsCRLF);
  // Five units, low byte first: 011A, 010D, 000D, 000A and z. A reader that tested single bytes
  // would see the end of the file in the first byte and a CR in the third.
  f.reset(std::string("\x1A\x01\x0D\x01\r\0\n\0z\0", 10));
  EXPECT_FALSE(_EofText(f.t));
  EXPECT_FALSE(_Eoln(f.t));
  EXPECT_EQ(_ReadWChar(f.t), 0x011A);
  EXPECT_FALSE(_Eoln(f.t));
  EXPECT_EQ(_ReadWChar(f.t), 0x010D);
  EXPECT_TRUE(_Eoln(f.t));
  _ReadLn(f.t);
  EXPECT_EQ(_ReadWChar(f.t), u'z');
  EXPECT_TRUE(_EofText(f.t));
  EXPECT_EQ(_ReadWChar(f.t), 26);
}

TEST(Read, AUnitSplitByARefillIsJoined) {
  SystemCodePage system(1252);
  std::u16string text = u"ab\u00E9\u4E2D\U0001F600 line\r\nnext";
  std::string bytes(reinterpret_cast<const char*>(text.data()), 2 * text.size());
  // Refills of 3 and 1 bytes first break off inside the b; refills of 1 byte split each unit. The
  // 34 bytes of text fit into one refill of 255.
  for (std::vector<size_t> sizes : {std::vector<size_t>{3, 1}, std::vector<size_t>{255},
                                    std::vector<size_t>{1}, std::vector<size_t>{5, 2, 7}}) {
    MemText f(1200, tlbsCRLF);
    char buffer[255];
    _SetTextBuf(f.t, buffer, sizeof buffer);
    f.reset(bytes);
    // This has to follow the building of f, whose constructor empties refill_sizes.
    Mem::refill_sizes = sizes;
    EXPECT_EQ(read_ustr(f.t), u"ab\u00E9\u4E2D\U0001F600 line") << sizes[0];
    _ReadLn(f.t);
    EXPECT_EQ(read_ustr(f.t), u"next") << sizes[0];
  }
  // A 255-byte buffer filled whole by every refill.
  std::u16string many(300, u'\u0101');
  // The new MemText empties refill_sizes, so the device fills the buffer. 255 bytes hold 127 units
  // and the first half of the 128th, whose second half comes with the next refill.
  MemText g(1200, tlbsLF);
  char buffer[255];
  _SetTextBuf(g.t, buffer, sizeof buffer);
  g.reset(std::string(reinterpret_cast<const char*>(many.data()), 600));
  EXPECT_EQ(read_ustr(g.t), many);
}

TEST(Read, AnOddTrailingByteIsDropped) {
  SystemCodePage system(1252);
  MemText f(1200, tlbsLF);
  f.reset(std::string("a\0b", 3));
  EXPECT_EQ(_ReadWChar(f.t), u'a');
  EXPECT_EQ(_ReadWChar(f.t), 26);
  EXPECT_TRUE(_EofText(f.t));
}

TEST(Read, ACodePageTheOsRefusesReports87) {
  SystemCodePage system(1252);
  MemText f(12345, tlbsLF);
  f.reset("abc\n");
  // io clears the I/O result before each call, so each 87 below is reported by that read and not
  // left over from an earlier one.
  EXPECT_EQ(textio::io([&] { EXPECT_EQ(_ReadWChar(f.t), 26); }), 87);
  uint32_t pos = f.t.BufPos;
  _SkipWideChar(f.t);
  EXPECT_EQ(f.t.BufPos, pos) << "no unit to skip in an 8-bit file";
  EXPECT_EQ(textio::io([&] { EXPECT_EQ(_ReadChar(f.t), 26); }), 87);
  EXPECT_EQ(textio::io([&] { EXPECT_EQ(read_ustr(f.t), u""); }), 87);
}

TEST(Read, ADoubleByteCodePage) {
  SystemCodePage system(1252);
  MemText f(932, tlbsLF);
  f.reset("\x82\xA0z\n");  // HIRAGANA LETTER A, z
  EXPECT_EQ(_ReadWChar(f.t), 0x3042);
  EXPECT_EQ(_ReadWChar(f.t), u'z');
  EXPECT_TRUE(_Eoln(f.t));
  // A lead byte before the line feed: the line feed is not its second byte.
  MemText g(932, tlbsLF);
  g.reset("\x82\nq");
  // The result is not checked: the test leaves open what the broken lead byte turns into and asks
  // just that the LF survives it.
  _ReadWChar(g.t);
  EXPECT_EQ(_ReadWChar(g.t), u'\n');
}

TEST(Read, NotOpenForInput) {
  // The variable is assigned but not opened. Each kind of read reports 104 and still returns its
  // end value: 26, 0 or an empty string.
  TTextRec t;
  _AssignText(t, u"Q:\\never", 1252);
  EXPECT_EQ(textio::io([&] { EXPECT_EQ(_ReadChar(t), 26); }), 104);
  EXPECT_EQ(textio::io([&] { EXPECT_EQ(_ReadLong(t), 0); }), 104);
  EXPECT_EQ(textio::io([&] { EXPECT_EQ(read_lstr(t), ""); }), 104);
  EXPECT_FALSE(IsICUAvailable());
}

}  // namespace

namespace {

TEST(BadInput, LoneSurrogatesBothWays) {
  SystemCodePage system(1252);
  uint32_t before = textio::live_blocks();
  // Read: a lone high half before A, a lone low half, a high half at the end.
  std::u16string units =
      u"x\xD800"
      u"A\xDC00"
      u"y\xD83D";
  MemText f(1200, tlbsLF);
  f.reset(std::string(reinterpret_cast<const char*>(units.data()), 2 * units.size()));
  std::string chars;
  // _ReadChar converts to 1252, where a lone half becomes a question mark. Six characters are
  // expected; the bound of 8 keeps a reader that does not advance from looping forever.
  for (int i = 0; i < 8 && !_EofText(f.t); ++i) chars += _ReadChar(f.t);
  EXPECT_EQ(chars, "x?A?y?") << "each lone half is one replacement, nothing after it is lost";
  f.reset(std::string(reinterpret_cast<const char*>(units.data()), 2 * units.size()));
  char16_t* s = nullptr;
  _ReadUString(f.t, s);
  EXPECT_EQ(textio::ustr(s), units) << "UTF-16 to UTF-16 keeps the units";
  _UStrClr(s);
  // Written: a lone low half, and a lone high half at the end of a string.
  MemText g(65001, tlbsLF);
  g.rewrite();
  _Write0WChar(g.t, 0xDC00);
  char16_t* tail = textio::unicode(u"z\xD83D");
  // The high half at the end of a string is replaced at once by EF BF BD; it does not wait for a
  // low half from a later call, as one written with _Write0WChar does.
  _Write0UString(g.t, tail);
  _UStrClr(tail);
  EXPECT_EQ(textio::hex(g.bytes()), textio::hex("\xEF\xBF\xBDz\xEF\xBF\xBD"));
  EXPECT_EQ(textio::live_blocks(), before);
}

}  // namespace
