// AnsiString operations and code pages: labels versus conversions, the
// conversion primitives, length, concatenation labels, comparison, editing,
// SetCodePage.

#include "fixture.h"

#include <random>
#include <vector>

namespace {

using namespace strtest;

// Pins the system code page for one scope, so that results for code page 0 do not depend on the
// machine. The destructor puts the old value back even when a failed ASSERT leaves the test early.
struct SystemCodePage {
  // Member initializers run before the constructor body, so this reads the old value before the
  // body replaces it.
  int32_t saved = System::DefaultSystemCodePage;
  explicit SystemCodePage(int32_t cp) { System::SetMultiByteConversionCodePage(cp); }
  ~SystemCodePage() { System::SetMultiByteConversionCodePage(saved); }
};

// Reads the header directly, so s must not be nil.
uint16_t cp_of(const char* s) { return header(s).codePage; }

TEST(AnsiConstruction, BytesAreLabelledNeverConverted) {
  SystemCodePage cp(1252);
  char* d = nullptr;
  // Code page 0 resolves to the pinned 1252 for the label, and the bytes stay as given.
  System::_LStrFromPCharLen(d, "\xE9t\xE9", 3, 0);
  EXPECT_EQ(a(d), "\xE9t\xE9");
  EXPECT_EQ(cp_of(d), 1252);
  System::_LStrFromPCharLen(d, "\xFF\xFE", 2, 65001);  // not valid UTF-8: not checked
  EXPECT_EQ(a(d), "\xFF\xFE");
  EXPECT_EQ(cp_of(d), 65001);
  System::_LStrFromPCharLen(d, "raw", 3, 65535);
  EXPECT_EQ(cp_of(d), 65535);
  // A null source with a length still makes a block of that length; the test checks the length and
  // the terminator but not the contents.
  System::_LStrFromPCharLen(d, nullptr, 4, 866);
  EXPECT_EQ(System::_LStrLen(d), 4);
  EXPECT_EQ(d[4], 0);
  System::_LStrFromChar(d, '\x80', 1251);
  EXPECT_EQ(a(d), "\x80");
  EXPECT_EQ(cp_of(d), 1251);
  System::_LStrFromPChar(d, "pchar", 0);
  EXPECT_EQ(a(d), "pchar");
  System::_LStrFromPChar(d, nullptr, 0);
  EXPECT_EQ(d, nullptr);
  // The array form stops at the first zero, after 2 of the 5 bytes; in the next call there is no
  // zero within the bound, so the bound of 2 ends it.
  System::_LStrFromArray(d, "ab\0cd", 5, 0);
  EXPECT_EQ(a(d), "ab");
  System::_LStrFromArray(d, "abcd", 2, 0);
  EXPECT_EQ(a(d), "ab");
  // The leading 2 is the length byte, so 'y' lies beyond the string and must not be copied.
  const uint8_t ss[] = {2, 0xE9, 'x', 'y'};
  System::_LStrFromString(d, ss, 1250);
  EXPECT_EQ(a(d), "\xE9x");
  EXPECT_EQ(cp_of(d), 1250);
  char* s2 = nullptr;
  System::SetAnsiString(&s2, "set", 3, 437);
  EXPECT_EQ(a(s2), "set");
  EXPECT_EQ(cp_of(s2), 437);
  // The UTF-16 overload converts instead of labelling: one unit, U+00E9, becomes two bytes in
  // UTF-8.
  System::SetAnsiString(&s2, u"\u00E9", 1, 65001);
  EXPECT_EQ(a(s2), "\xC3\xA9");
  System::_LStrClr(s2);
  System::StringOfChar('q', 3, d);
  EXPECT_EQ(a(d), "qqq");
  // The label comes from the pinned default, not from the 1250 that d carried before.
  EXPECT_EQ(cp_of(d), 1252);
  System::StringOfChar('q', 0, d);
  EXPECT_EQ(d, nullptr);
}

TEST(AnsiConstruction, FromUtf16ConvertsIntoTheDestinationCodePage) {
  SystemCodePage cp(1252);
  struct Case {
    const char16_t* text;
    uint16_t code_page;
    std::string bytes;
    // Differs from code_page only where 0 is passed, which is stored as the resolved 1252.
    uint16_t label;
  } cases[] = {{u"caf\u00E9", 0, "caf\xE9", 1252},
               {u"caf\u00E9", 65001, "caf\xC3\xA9", 65001},
               {u"\u4E2D!", 1252, "?!", 1252},  // unrepresentable: the OS's replacement
               {u"\u0439", 1251, "\xE9", 1251},
               {u"\u20AC", 1252, "\x80", 1252}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
    char16_t* s = heap_u(c.text);
    // The second round gives the old destination block another holder, so a conversion written
    // into that block would show up in holder.
    for (int shared = 0; shared < 2; ++shared) {
      // Label 437 appears in none of the cases, so a label left over from the old value cannot
      // pass for the new one.
      char* d = heap_a("previous", 437);
      char* holder = nullptr;
      if (shared) System::_LStrAsg(holder, d);
      System::_LStrFromUStr(d, s, c.code_page);
      EXPECT_EQ(a(d), c.bytes);
      EXPECT_EQ(cp_of(d), c.label);
      // The index is the byte count after conversion: 5 for the UTF-8 case, although its source
      // has 4 characters.
      EXPECT_EQ(d[c.bytes.size()], 0);
      if (shared) EXPECT_EQ(a(holder), "previous");
      System::_LStrClr(d);
      // In the unshared round holder is nil, which clearing accepts.
      System::_LStrClr(holder);
    }
    System::_UStrClr(s);
  }
  char* d = heap_a("x", 1252);
  // A nil source must release the old value, not leave it in place.
  System::_LStrFromUStr(d, nullptr, 1252);
  EXPECT_EQ(d, nullptr);
  System::_LStrFromWChar(d, u'\u00E9', 65001);
  EXPECT_EQ(a(d), "\xC3\xA9");
  System::_LStrFromPWChar(d, u"pw", 0);
  EXPECT_EQ(a(d), "pw");
  System::_LStrFromWArray(d, u"ab\0c", 4, 0);
  EXPECT_EQ(a(d), "ab");
  System::_LStrFromPWCharLen(d, u"abc", 3, 54321);  // the OS refuses: empty
  EXPECT_EQ(d, nullptr);
}

TEST(AnsiConversion, PrimitivesMeasureThenConvert) {
  char buffer[16];
  // With no buffer the call just measures: two characters of two bytes each give 4, with no
  // terminator counted.
  EXPECT_EQ(System::CharFromWChar(nullptr, 0, u"\u00E9\u00E9", 2, 65001), 4);
  EXPECT_EQ(System::CharFromWChar(buffer, 16, u"\u00E9\u00E9", 2, 65001), 4);
  EXPECT_EQ(std::string(buffer, 4), "\xC3\xA9\xC3\xA9");
  {
    SystemCodePage cp(1251);
    // Code page 0 follows the system code page, pinned to 1251 here; the overload without a code
    // page below gives the same byte.
    EXPECT_EQ(System::CharFromWChar(buffer, 16, u"\u0439", 1, 0), 1);
    EXPECT_EQ(buffer[0], '\xE9');
    EXPECT_EQ(System::CharFromWChar(buffer, 16, u"\u0439", 1), 1);
    EXPECT_EQ(buffer[0], '\xE9');
  }
  char16_t wide[8];
  EXPECT_EQ(System::WCharFromChar(nullptr, 0, "\xC3\xA9x", 3, 65001), 2);
  EXPECT_EQ(System::WCharFromChar(wide, 8, "\xC3\xA9x", 3, 65001), 2);
  EXPECT_EQ(wide[0], 0x00E9);
  EXPECT_EQ(wide[1], u'x');
  EXPECT_EQ(System::UnicodeFromLocaleChars(1252, 0, "\x80", 1, wide, 8), 1);
  EXPECT_EQ(wide[0], 0x20AC);
  int32_t used = 0;
  // The character has no place in 1252, so the given "#" is written in its stead and used is set
  // to report the replacement.
  EXPECT_EQ(System::LocaleCharsFromUnicode(1252, 0, u"\u4E2D", 1, buffer, 16, "#", &used), 1);
  EXPECT_EQ(buffer[0], '#');
  EXPECT_NE(used, 0);
}

TEST(AnsiSetLength, KeepsItsOwnLabelInPlaceAndTakesTheGivenOneWhenNew) {
  SystemCodePage cp(1252);
  char* s = heap_a("abc", 866);
  // s is the sole holder, so its block is resized and keeps label 866; the 65001 passed in has no
  // effect. Only the first three bytes are compared because the added two have no stated value.
  System::_LStrSetLength(s, 5, 65001);
  EXPECT_EQ(cp_of(s), 866);
  EXPECT_EQ(std::string(s, 3), "abc");
  EXPECT_EQ(s[5], 0);
  char* other = nullptr;
  System::_LStrAsg(other, s);
  // s is shared now, so a new block is made and takes the given label, while other keeps its 5
  // bytes.
  System::_LStrSetLength(s, 2, 65001);
  EXPECT_EQ(cp_of(s), 65001);
  EXPECT_EQ(a(s), "ab");
  EXPECT_EQ(System::_LStrLen(other), 5);
  // Shares s again, so that the next call also has to make a new block and resolve label 0 to
  // 1252.
  System::_LStrAsg(other, s);
  System::_LStrSetLength(s, 1, 0);
  EXPECT_EQ(cp_of(s), 1252);
  char* n = nullptr;
  System::_LStrSetLength(n, 3, 1250);
  EXPECT_EQ(cp_of(n), 1250);
  // Adding the 14 bytes of overhead passes the signed 32-bit limit. The error must come before n
  // changes, so its length is still 3 afterwards.
  EXPECT_EQ(runtime_error_of([&] { System::_LStrSetLength(n, 0x7FFFFFFF - 12, 0); }),
            System::reIntOverflow);
  EXPECT_EQ(System::_LStrLen(n), 3);
  System::_LStrSetLength(n, 0, 0);
  EXPECT_EQ(n, nullptr);
  System::_LStrClr(s);
  System::_LStrClr(other);
}

TEST(AnsiConcatenation, LabelsFollowTheRules) {
  char* d = heap_a("D", 1250);
  char* x = heap_a("x", 1251);
  char* y = heap_a("yy", 1252);
  auto check = [](char* s, const char* bytes, uint16_t cp) {
    EXPECT_EQ(a(s), bytes);
    EXPECT_EQ(cp_of(s), cp);
    // A count of 1 shows that the result is a block of its own and no longer the one t shared with
    // an operand.
    EXPECT_EQ(header(s).refCnt, 1);
  };
  char* t = nullptr;
  // t shares d's block from here on, so the append has to build a new block and leave d alone.
  System::_LStrAsg(t, d);
  System::_LStrCat(t, y);  // keeps Dest's label
  check(t, "Dyy", 1250);
  // Source and destination are the same block, so the 3 old bytes must still be readable while the
  // result of 6 is put together.
  System::_LStrCat(t, t);
  check(t, "DyyDyy", 1250);
  System::_LStrAsg(t, d);
  System::_LStrCat3(t, t, x);  // Source1 is Dest: appends
  check(t, "Dx", 1250);
  System::_LStrAsg(t, d);
  System::_LStrCat3(t, x, t);  // Source2 is Dest: labelled like Source2
  check(t, "xD", 1250);
  System::_LStrCat3(t, x, y);  // otherwise like Source1
  check(t, "xyy", 1251);
  // With one operand nil there is nothing to join, so t shares the other operand's block instead
  // of copying it.
  System::_LStrCat3(t, nullptr, y);
  EXPECT_EQ(t, y);
  System::_LStrCat3(t, x, nullptr);
  EXPECT_EQ(t, x);
  {
    const char* args[] = {nullptr, y, x};  // the first non-nil labels
    kit::LStrCatN(t, 3, args);
    check(t, "yyx", 1252);
  }
  {
    System::_LStrAsg(t, d);
    // The array holds plain pointers, so it has to be filled after t is assigned; otherwise
    // args[0] would not be the destination's current block.
    const char* args[] = {t, x, y};  // in place, Dest's own label
    kit::LStrCatN(t, 3, args);
    check(t, "Dxyy", 1250);
  }
  {
    // The old text is needed at both ends, "Dxyy" + "x" + "Dxyy". Growing it in place could move
    // or overwrite the bytes the last piece still has to supply.
    const char* args[] = {t, x, t};  // Dest again: a new string
    char* before = t;
    kit::LStrCatN(t, 3, args);
    check(t, "DxyyxDxyy", 1250);
    EXPECT_NE(t, before);
  }
  {
    const char* args[] = {nullptr, nullptr};
    kit::LStrCatN(t, 2, args);
    EXPECT_EQ(t, nullptr);
  }
  // t is nil by now, so counts of 1 prove that each reference it took along the way was given
  // back.
  EXPECT_EQ(header(d).refCnt, 1);
  EXPECT_EQ(header(x).refCnt, 1);
  EXPECT_EQ(header(y).refCnt, 1);
  // Signed overflow of the total is refused before Dest changes.
  FakeLength huge(0x7FFFFFFF);
  // FakeLength writes an element size of 2, so it is set to 1 to pass for an 8-bit string.
  huge.rec.elemSize = 1;
  char* keep = d;
  EXPECT_EQ(runtime_error_of([&] { System::_LStrCat3(d, huge.bytes(), huge.bytes()); }),
            System::reIntOverflow);
  // One byte in d is enough to overflow: 1 + 0x7FFFFFFF no longer fits a signed 32-bit total.
  EXPECT_EQ(runtime_error_of([&] { System::_LStrCat(d, huge.bytes()); }), System::reIntOverflow);
  EXPECT_EQ(d, keep);
  EXPECT_EQ(a(d), "D");
  // The loop goes over addresses because clearing also writes nil into the variable itself.
  for (char** v : {&d, &x, &y, &t}) System::_LStrClr(*v);
}

TEST(AnsiComparison, BytesUnsignedCodePagesIgnored) {
  // The rows put the deciding byte in different places: the first byte, the last of eight, or past
  // the end of the shorter string. The last row builds its text with an explicit length, since a
  // plain literal would stop at the embedded zero.
  struct Case {
    std::string left;
    uint16_t left_cp;
    std::string right;
    uint16_t right_cp;
    int expected;
  } cases[] = {{"\xE9", 1252, "A", 1252, 1},
               {"\xE9", 65001, "A", 1251, 1},
               {"abc", 1252, "abc", 65001, 0},
               {"abc", 1252, "abd", 1252, -1},
               {"abcde", 1252, "abcd", 1252, 1},
               {"abcd", 1252, "abcdz", 1252, -1},
               {"abcdefgh", 1252, "abcdefgi", 1252, -1},
               {"b", 1252, "abc", 1252, 1},
               {std::string("a\0", 2), 1252, "a", 1252, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
    char* l = heap_a(c.left, c.left_cp);
    char* r = heap_a(c.right, c.right_cp);
    EXPECT_EQ(kit::LStrCmp(l, r), c.expected);
    // Swapping the operands must flip the sign exactly, as the results are -1, 0 and 1 and not
    // arbitrary differences.
    EXPECT_EQ(kit::LStrCmp(r, l), -c.expected);
    EXPECT_EQ(kit::LStrEqual(l, r), c.expected == 0);
    System::_LStrClr(l);
    System::_LStrClr(r);
  }
  char* s = heap_a("a", 1252);
  EXPECT_EQ(kit::LStrCmp(nullptr, nullptr), 0);
  // Nil is the empty string and sorts before a string that has characters.
  EXPECT_EQ(kit::LStrCmp(nullptr, s), -1);
  EXPECT_EQ(kit::LStrCmp(s, nullptr), 1);
  EXPECT_TRUE(kit::LStrEqual(nullptr, nullptr));
  EXPECT_FALSE(kit::LStrEqual(s, nullptr));
  EXPECT_TRUE(kit::LStrEqual(s, s));
  System::_LStrClr(s);
}

TEST(AnsiComparison, BytesAfterTheTerminatorNeverDecide) {
  // Constants whose bytes after the terminator differ.
  struct Block {
    System::StrRec rec;
    char chars[12];
  };
  for (int32_t n = 1; n <= 9; ++n) {
    SCOPED_TRACE(n);
    // The header is filled by hand as code page, element size, count -1 and length. The characters
    // follow it directly, where the comparison expects them.
    alignas(8) Block x{{1252, 1, -1, n}, {}}, y{{1252, 1, -1, n}, {}};
    for (int i = 0; i < 12; ++i) {
      // The tails differ at each index: for i = 5, x gets 0x55 and y gets 0xFA. A comparison that
      // reads whole groups of bytes without masking the rest would see them.
      x.chars[i] = i < n ? 'k' : static_cast<char>(0x11 * i);
      y.chars[i] = i < n ? 'k' : static_cast<char>(0xFF - i);
    }
    // This comes after the fill, which put a non-zero byte at index n.
    x.chars[n] = y.chars[n] = 0;
    EXPECT_TRUE(kit::LStrEqual(x.chars, y.chars));
    EXPECT_EQ(kit::LStrCmp(x.chars, y.chars), 0);
    // Changes the last byte that counts, so leaving out too much of the final group would be
    // noticed as well.
    y.chars[n - 1] = 'l';
    EXPECT_FALSE(kit::LStrEqual(x.chars, y.chars));
    EXPECT_EQ(kit::LStrCmp(x.chars, y.chars), -1);
  }
}

TEST(AnsiComparison, AgreesWithByteOrderOnRandomStrings) {
  // The fixed seed produces the same strings on each run, so a reported case number can be
  // reproduced.
  std::mt19937 rng(777);
  // The bytes sit on both sides of the sign boundary, 0x7F and 0x80, and include a zero that must
  // count as an ordinary character.
  const char alphabet[] = {'\0', 'A', 'B', '\x7F', '\x80', '\xFF'};
  for (int i = 0; i < 3000; ++i) {
    std::string x, y;
    int nx = rng() % 14, ny = rng() % 14;
    for (int k = 0; k < nx; ++k) x += alphabet[rng() % 6];
    // y starts as a prefix of x, so long common beginnings and equal strings turn up often. With 8
    // bytes in x, a cut at 3 and ny = 5, y shares 3 bytes and gets 2 random ones.
    y = x.substr(0, std::min<int>(nx, rng() % 15));
    for (int k = static_cast<int>(y.size()); k < ny; ++k) y += alphabet[rng() % 6];
    zuln::AnsiString l = held_a(x, 1252);
    zuln::AnsiString r = held_a(y, 65001);
    // std::string compares chars as unsigned bytes and puts a prefix first, which is the order
    // expected here. Just the sign of its result is defined, so it is reduced to -1, 0 or 1 below.
    int order = x.compare(y);
    ASSERT_EQ(kit::LStrCmp(l.get(), r.get()), order < 0 ? -1 : (order == 0 ? 0 : 1))
        << "case " << i;
    ASSERT_EQ(kit::LStrEqual(l.get(), r.get()), x == y) << "case " << i;
  }
}

TEST(AnsiEditing, CopyDeleteInsertPosKeepLabels) {
  char* s = heap_a("abcdef", 1251);
  char* r = nullptr;
  // An index of 0 counts as 1, an index past the end or a negative count gives nothing, and a
  // count that is too large is cut at the end: from 3 of "abcdef", "cdef" remains.
  struct CopyCase {
    int32_t index, count;
    const char* expected;
  } copies[] = {{0, 2, "ab"}, {7, 1, ""}, {1, -1, ""}, {3, 100, "cdef"}};
  for (const CopyCase& c : copies) {
    System::_LStrCopy(s, c.index, c.count, r);
    EXPECT_EQ(a(r), c.expected);
    // An empty result is nil and has no header for cp_of to read.
    if (r) EXPECT_EQ(cp_of(r), 1251);
  }
  // Unlike copying, deleting at index 0 does nothing. A count past the end is cut, so {2, 100}
  // leaves "a", and {3, 2} removes "cd".
  struct DeleteCase {
    int32_t index, count;
    const char* expected;
  } deletes[] = {{0, 2, "abcdef"}, {2, 100, "a"}, {7, 1, "abcdef"}, {3, 2, "abef"}};
  for (const DeleteCase& c : deletes) {
    char* t = nullptr;
    System::_LStrAsg(t, s);
    System::_LStrDelete(t, c.index, c.count);
    EXPECT_EQ(a(t), c.expected);
    // t was sharing s, and it ends up with its own block even in the rows where no byte is
    // deleted.
    EXPECT_NE(t, s);
    EXPECT_EQ(cp_of(t), 1251);
    EXPECT_EQ(a(s), "abcdef");
    System::_LStrClr(t);
  }
  char* t = heap_a("abc", 1250);
  // The inserted text is the destination itself: "a" + "abc" + "bc". The old bytes must stay
  // readable until the result is complete.
  System::_LStrInsert(t, t, 2);
  EXPECT_EQ(a(t), "aabcbc");
  EXPECT_EQ(cp_of(t), 1250);
  // An index beyond the end is cut back, so the text is appended.
  System::_LStrInsert(s, t, 100);
  EXPECT_EQ(a(t), "aabcbcabcdef");
  EXPECT_EQ(cp_of(t), 1250);
  char* e = nullptr;
  System::_LStrInsert(s, e, 0);  // into the empty string: Source's label
  EXPECT_EQ(a(e), "abcdef");
  EXPECT_EQ(cp_of(e), 1251);

  char* sub = heap_a("b", 1252);
  char* str = heap_a("abcb", 65001);
  // The search starts at position 3 and skips the match at 2, but the answer still counts from the
  // start of the string. A start of 5 lies past the end and 0 before the beginning, so both give
  // 0.
  EXPECT_EQ(System::Pos(sub, str, 3), 4);
  EXPECT_EQ(System::Pos(sub, str, 5), 0);
  EXPECT_EQ(System::Pos(sub, str, 0), 0);
  EXPECT_EQ(System::Pos(sub, str), 2);
  EXPECT_EQ(System::Pos(nullptr, str), 0);
  for (char** v : {&s, &r, &t, &e, &sub, &str}) System::_LStrClr(*v);
}

TEST(AnsiConversionOut, ToShortStringCopiesBytes) {
  char* s = heap_a("abcdefghijklmnopqrst", 65001);
  // One length byte plus the 255 characters a short string can hold.
  uint8_t ss[256];
  System::_LStrToString(ss, s, 10);
  EXPECT_EQ(ss[0], 10);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(ss + 1), 10), "abcdefghij");
  // The limit is now larger than the text, so the length byte shows the real 20.
  System::_LStrToString(ss, s, 255);
  EXPECT_EQ(ss[0], 20);
  System::_LStrToString(ss, nullptr, 255);
  EXPECT_EQ(ss[0], 0);
  System::_LStrClr(s);
}

TEST(SetCodePage, ConvertsRelabelsOrDoesNothing) {
  SystemCodePage cp(1252);
  char* s = heap_a("caf\xE9", 1252);
  char* before = s;
  System::SetCodePage(s, 1252, true);  // its own code page: nothing at all
  EXPECT_EQ(s, before);
  System::SetCodePage(s, 0, true);  // 0 is the system's, which it has
  EXPECT_EQ(s, before);
  EXPECT_EQ(cp_of(s), 1252);

  // The byte E9 becomes C3 A9, so the text grows from 4 to 5 bytes and the variable gets a new
  // value with a count of 1.
  System::SetCodePage(s, 65001, true);
  EXPECT_EQ(a(s), "caf\xC3\xA9");
  EXPECT_EQ(cp_of(s), 65001);
  EXPECT_EQ(header(s).refCnt, 1);

  // Without conversion a shared string is copied and only the copy relabelled.
  char* other = nullptr;
  System::_LStrAsg(other, s);
  System::SetCodePage(s, 1251, false);
  EXPECT_NE(s, other);
  EXPECT_EQ(a(s), "caf\xC3\xA9");
  EXPECT_EQ(cp_of(s), 1251);
  EXPECT_EQ(cp_of(other), 65001);
  // Converting a shared string leaves the other holder alone.
  System::SetCodePage(other, 1252, true);
  EXPECT_EQ(a(other), "caf\xE9");
  EXPECT_EQ(cp_of(other), 1252);
  EXPECT_EQ(cp_of(s), 1251);

  // A variable that actually holds a UnicodeString is converted from UTF-16.
  char16_t* w = heap_u(u"\u00E9t\u00E9");
  // as_raw takes over the one reference w held. w is not cleared at the end, because the
  // conversion below releases its block.
  char* as_raw = reinterpret_cast<char*>(w);
  // The element size of 2 in the header shows that these are UTF-16 units, even though the
  // variable is typed as 8-bit.
  System::SetCodePage(as_raw, 65001, true);
  EXPECT_EQ(a(as_raw), "\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(header(as_raw).elemSize, 1);
  EXPECT_EQ(cp_of(as_raw), 65001);

  char* nil = nullptr;
  System::SetCodePage(nil, 65001, true);
  EXPECT_EQ(nil, nullptr);
  // Nothing representable in the target (an unknown code page): empty.
  System::SetCodePage(other, 54321, true);
  EXPECT_EQ(other, nullptr);
  for (char** v : {&s, &other, &as_raw}) System::_LStrClr(*v);
}

}  // namespace

namespace {

using namespace strtest;

// Every 8-bit to 8-bit path copies bytes as they are, whatever the labels:
// raw bytes (65535), UTF-8 and a single-byte code page mixed.
TEST(AnsiLabels, EightBitPathsNeverConvert) {
  // E9 80 C3 is not valid UTF-8, so a detour through UTF-16 would damage it. The lengths 3, 2 and
  // 1 also make a piece in the wrong place easy to see.
  const std::string raw_bytes = "\xE9\x80\xC3", utf8_bytes = "\xC3\xA9", ansi_bytes = "\xFF";
  char* raw = heap_a(raw_bytes, 65535);
  char* utf8 = heap_a(utf8_bytes, 65001);
  char* ansi = heap_a(ansi_bytes, 1252);
  char* d = nullptr;
  System::_LStrAsg(d, raw);
  System::_LStrCat(d, utf8);
  EXPECT_EQ(a(d), raw_bytes + utf8_bytes);
  EXPECT_EQ(header(d).codePage, 65535);
  // d is not among the sources this time, so its old label 65535 is dropped for that of the first
  // source.
  System::_LStrCat3(d, utf8, raw);
  EXPECT_EQ(a(d), utf8_bytes + raw_bytes);
  EXPECT_EQ(header(d).codePage, 65001);
  const char* args[] = {ansi, raw, utf8};
  kit::LStrCatN(d, 3, args);
  EXPECT_EQ(a(d), ansi_bytes + raw_bytes + utf8_bytes);
  EXPECT_EQ(header(d).codePage, 1252);
  // Position 2 is right after the first byte, so the raw bytes land between FF and the E9 80 C3
  // already there. The label of raw plays no part in how they are copied.
  System::_LStrInsert(raw, d, 2);
  EXPECT_EQ(a(d), ansi_bytes + raw_bytes + raw_bytes + utf8_bytes);
  char* c = nullptr;
  // Copies the second and third bytes, and the new string takes the 65535 label of its source.
  System::_LStrCopy(raw, 2, 2, c);
  EXPECT_EQ(a(c), "\x80\xC3");
  EXPECT_EQ(header(c).codePage, 65535);
  uint8_t ss[8];
  System::_LStrToString(ss, raw, 8);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(ss + 1), ss[0]), raw_bytes);
  // Relabelling without conversion keeps the bytes too.
  System::SetCodePage(c, 1251, false);
  EXPECT_EQ(a(c), "\x80\xC3");
  EXPECT_EQ(header(c).codePage, 1251);
  for (char** v : {&raw, &utf8, &ansi, &d, &c}) System::_LStrClr(*v);
}

}  // namespace
