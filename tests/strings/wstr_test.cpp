// WideString: life cycle, assignment and construction over OLE strings,
// refusals of the OS, and that no byte comes from the package's memory
// manager.

#include "fixture.h"

#include <kit/guard.h>
#include <support/live_blocks.h>

#include <oleauto.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace strtest;

// Reads the count of the OLE string instead of looking for a zero, so embedded zeros are kept. Nil
// gives the empty text, so the checks for nil itself compare the pointer.
std::u16string w(const char16_t* s) {
  return s ? std::u16string(s, SysStringLen(reinterpret_cast<BSTR>(const_cast<char16_t*>(s))))
           : u"";
}
// The caller owns the result. For an empty text it is a non-null string of 0 units, which the
// tests use as the second kind of empty beside nil.
char16_t* ole(const std::u16string& s) {
  return reinterpret_cast<char16_t*>(
      SysAllocStringLen(reinterpret_cast<const OLECHAR*>(s.data()), static_cast<UINT>(s.size())));
}

// An OLE string whose byte count claims far more than it holds: only the
// count is read before the OS refuses the size.
struct ForgedWide {
  // An OLE string keeps its byte count in the four bytes before the characters. The two members
  // must stay next to each other in this order, so that value() has the forged count right in
  // front of it. Such an object must never be passed to SysFreeString.
  uint32_t bytes;
  char16_t chars[4];
  explicit ForgedWide(uint32_t claimed) : bytes(claimed), chars{u'x', 0, 0, 0} {}
  char16_t* value() { return chars; }
};

TEST(WideLifeCycle, NewClearAndArrays) {
  EXPECT_EQ(System::_NewWideString(0), nullptr);
  char16_t* s = System::_NewWideString(5);
  ASSERT_NE(s, nullptr);
  // Five units of two bytes; the terminator is not in the count.
  EXPECT_EQ(SysStringByteLen(reinterpret_cast<BSTR>(s)), 10u);
  EXPECT_EQ(s[5], 0);
  // The call returns the address of the variable it cleared, not the old string.
  EXPECT_EQ(System::_WStrClr(s), &s);
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(System::_WStrClr(s), &s);  // nil stays nil

  // The nil in the middle must be skipped without ending the loop over the array.
  char16_t* vars[3] = {ole(u"a"), nullptr, ole(u"ccc")};
  System::_WStrArrayClr(vars, 3);
  EXPECT_EQ(vars[0], nullptr);
  EXPECT_EQ(vars[1], nullptr);
  EXPECT_EQ(vars[2], nullptr);
}

TEST(WideLifeCycle, AddRefMakesAnIndependentCopy) {
  // The explicit 5 is needed because the literal has a zero in the middle. The copy has to go by
  // the stored count to keep the last two letters.
  char16_t* original = ole(std::u16string(u"wi\0de", 5));
  char16_t* dup = original;  // what a bitwise copy of a record leaves
  // OLE strings have no reference count, so this replaces the pointer in the variable with a fresh
  // copy. Both strings then have to be released separately, as happens below.
  System::_WStrAddRef(dup);
  EXPECT_NE(dup, original);
  EXPECT_EQ(w(dup), std::u16string(u"wi\0de", 5));
  System::_WStrClr(original);
  EXPECT_EQ(w(dup), std::u16string(u"wi\0de", 5));  // still its own
  System::_WStrClr(dup);
  char16_t* none = nullptr;
  System::_WStrAddRef(none);
  EXPECT_EQ(none, nullptr);
}

TEST(WideAssign, Cases) {
  char16_t* d = nullptr;
  char16_t* src = ole(u"source");
  System::_WStrAsg(d, src);  // nil destination: a new OLE string
  ASSERT_NE(d, nullptr);
  EXPECT_NE(d, src);
  EXPECT_EQ(w(d), u"source");

  // Kept to see that assigning a variable to itself does not even reallocate.
  char16_t* before = d;
  System::_WStrAsg(d, d);  // the same pointer: nothing at all
  EXPECT_EQ(d, before);

  char16_t* longer = ole(u"a longer source than before, long enough to move");
  System::_WStrAsg(d, longer);
  EXPECT_EQ(w(d), u"a longer source than before, long enough to move");
  // The variable already holds a longer text, so the new length has to replace the old one and no
  // tail may remain.
  System::_WStrLAsg(d, src);
  EXPECT_EQ(w(d), u"source");
  char16_t* same_length = ole(u"SOURCE");  // overwritten in place, terminator kept
  System::_WStrAsg(d, same_length);
  EXPECT_EQ(w(d), u"SOURCE");
  EXPECT_EQ(d[6], 0);
  EXPECT_NE(d, same_length);
  // Freed at once: d has its own characters and does not depend on the source any more.
  SysFreeString(reinterpret_cast<BSTR>(same_length));
  System::_WStrAsg(d, src);

  char16_t* empty_ole = ole(u"");  // non-nil, 0 units: counts as empty
  ASSERT_NE(empty_ole, nullptr);
  System::_WStrAsg(d, empty_ole);
  // An empty source leaves nil in the destination and not a second empty OLE string.
  EXPECT_EQ(d, nullptr);
  System::_WStrAsg(d, src);
  System::_WStrAsg(d, nullptr);
  EXPECT_EQ(d, nullptr);

  SysFreeString(reinterpret_cast<BSTR>(src));
  SysFreeString(reinterpret_cast<BSTR>(longer));
  SysFreeString(reinterpret_cast<BSTR>(empty_ole));
}

TEST(WideConstruct, FromUnitsAndUnicodeString) {
  char16_t* d = ole(u"old");
  System::_WStrFromPWCharLen(d, u"abcdef", 4);
  // Only the counted units are taken, and the check below wants a terminator behind them though
  // the source has none there.
  EXPECT_EQ(w(d), u"abcd");
  EXPECT_EQ(d[4], 0);
  System::_WStrFromPWCharLen(d, nullptr, 3);  // units unset, length set
  // The units have no defined value, so only the length can be checked.
  EXPECT_EQ(SysStringLen(reinterpret_cast<BSTR>(d)), 3u);
  System::_WStrFromPWCharLen(d, u"x", 0);
  EXPECT_EQ(d, nullptr);

  // A source inside the destination's own OLE string is read before the
  // old one is freed.
  d = ole(u"0123456789");
  System::_WStrFromPWCharLen(d, d + 6, 3);
  // Three units from offset 6. Had the old string been freed first, the source would have pointed
  // into released memory.
  EXPECT_EQ(w(d), u"678");

  char16_t* u16 = heap_u(u"from unicode");
  System::_WStrFromUStr(d, u16);
  EXPECT_EQ(w(d), u"from unicode");
  System::_WStrFromUStr(d, nullptr);
  EXPECT_EQ(d, nullptr);
  System::_UStrClr(u16);
}

// Every refusal of the OS: reOutOfMemory (run-time error 203), and the destination still
// holds its old, intact value.
TEST(WideRefusal, RaisesOutOfMemoryAndKeepsTheDestination) {
  ForgedWide huge(0x7FFFFFF0u);  // claims 2^30 - 8 units
  struct Case {
    const char* what;
    // The destination comes by reference so that a case could change it; the loop then checks that
    // none did. The second argument is used by the first case only.
    void (*run)(char16_t*& d, char16_t* huge);
  } cases[] = {
      {"_WStrAsg", [](char16_t*& d, char16_t* h) { System::_WStrAsg(d, h); }},
      {"_WStrFromPWCharLen",
       [](char16_t*& d, char16_t*) { System::_WStrFromPWCharLen(d, nullptr, 0x40000000); }},
      {"_WStrFromPWCharLen negative",
       [](char16_t*& d, char16_t*) { System::_WStrFromPWCharLen(d, u"x", -1); }},
      {"_NewWideString negative", [](char16_t*& d, char16_t*) { d = System::_NewWideString(-2); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both a nil and a filled destination are tried, as a new string and the replacement of an old
    // one may take different paths.
    for (bool start_nil : {false, true}) {
      char16_t* d = start_nil ? nullptr : ole(u"kept");
      char16_t* before = d;
      EXPECT_EQ(runtime_error_of([&] { c.run(d, huge.value()); }), System::reOutOfMemory);
      // Compares the pointer, not just the text: a string that was freed and built again with the
      // same letters would not do.
      EXPECT_EQ(d, before);
      if (d) EXPECT_EQ(w(d), u"kept");
      System::_WStrClr(d);
    }
  }
  char16_t* fine = ole(u"fine");
  char16_t* dup = fine;
  EXPECT_EQ(runtime_error_of([&] {
              ForgedWide big(0x7FFFFFF0u);
              char16_t* p = big.value();
              System::_WStrAddRef(p);
            }),
            System::reOutOfMemory);
  EXPECT_EQ(dup, fine);
  SysFreeString(reinterpret_cast<BSTR>(fine));
}

TEST(WideMemory, NothingComesFromThePackagesManager) {
  // Counts the calls to the package's memory manager while it is in scope. Everything below has to
  // get its memory from the OS.
  testsupport::LiveBlocks counting;
  char16_t* d = nullptr;
  char16_t* other = nullptr;
  System::_WStrFromPWCharLen(d, u"one", 3);
  System::_WStrAsg(other, d);
  char16_t* longer = ole(u"a much longer second value");
  System::_WStrAsg(d, longer);
  System::_WStrClr(longer);
  System::_WStrAddRef(other);
  // The array takes over both strings, and the variables are set to nil so that each string has
  // one owner.
  char16_t* arr[2] = {d, other};
  d = other = nullptr;
  System::_WStrArrayClr(arr, 2);
  char16_t* n = System::_NewWideString(8);
  System::WStrSet(n, nullptr);
  EXPECT_EQ(n, nullptr);
  EXPECT_EQ(testsupport::LiveBlocks::calls, 0);
}

// Keeps DefaultSystemCodePage at a known value for the test's length.
struct SystemCodePage {
  // Read before the constructor body sets the new page. Instances can be nested, since each one
  // restores the value it found.
  int32_t saved = System::DefaultSystemCodePage;
  explicit SystemCodePage(int32_t cp) { System::SetMultiByteConversionCodePage(cp); }
  ~SystemCodePage() { System::SetMultiByteConversionCodePage(saved); }
};

// A WideString variable that frees itself.
struct Wide {
  char16_t* p = nullptr;
  Wide() = default;
  // An empty text gives a non-null string of 0 units, while the default constructor leaves nil.
  // The tests use the two for the two kinds of empty.
  explicit Wide(const std::u16string& s) : p(ole(s)) {}
  ~Wide() { System::_WStrClr(p); }
  std::u16string str() const { return w(p); }
};

TEST(WideConstruct, FromEightBitText) {
  SystemCodePage cp(1252);
  Wide d(u"old");
  System::_WStrFromPChar(d.p, "caf\xE9 \x80");
  // In code page 1252 the byte E9 is U+00E9, while 80 is the euro sign U+20AC, so widening the
  // bytes one by one would not be enough.
  EXPECT_EQ(d.str(), u"caf\u00E9 \u20AC");
  System::_WStrFromChar(d.p, '\xE9');
  EXPECT_EQ(d.str(), u"\u00E9");
  System::_WStrFromArray(d.p, "ab\0c", 4);
  // Four elements are offered, but the text of an array ends at its first zero.
  EXPECT_EQ(d.str(), u"ab");
  // The length byte covers three characters; the n behind them must not be read.
  const uint8_t short_string[] = {3, 'x', 'y', 0xE9, 'n'};
  System::_WStrFromString(d.p, short_string);
  EXPECT_EQ(d.str(), u"xy\u00E9");
  System::_WStrFromPCharLen(d.p, "abc", 0);
  EXPECT_EQ(d.p, nullptr);
  System::_WStrFromWChar(d.p, 0xFFFF);
  // U+FFFF is not a character, yet the unit must be stored unchanged.
  EXPECT_EQ(d.str(), std::u16string(1, char16_t(0xFFFF)));
  System::_WStrFromPWChar(d.p, u"zero\0after");
  EXPECT_EQ(d.str(), u"zero");
  System::_WStrFromWArray(d.p, u"abcd", 3);
  // No zero comes within the three elements, so the count ends the text.
  EXPECT_EQ(d.str(), u"abc");

  // The AnsiString's own code page, not the system's.
  char* utf8 = heap_a("\xC3\xA9t\xC3\xA9", 65001);
  System::_WStrFromLStr(d.p, utf8);
  EXPECT_EQ(d.str(), u"\u00E9t\u00E9");
  System::_WStrFromLStr(d.p, nullptr);
  EXPECT_EQ(d.p, nullptr);
  System::_LStrClr(utf8);
}

TEST(WideConstruct, LongEightBitTextTakesTheLongPath) {
  SystemCodePage cp(1252);
  for (int32_t n : {2045, 2046, 2047, 5000}) {  // each side of the stack buffer
    SCOPED_TRACE(n);
    std::string text(n, 'q');
    // The only non-ASCII byte is the last one, so a conversion that drops or misreads the end
    // shows up, and the unit before it must still be plain ASCII.
    text[n - 1] = '\xE9';
    Wide d(u"old");
    System::InternalWStrFromPCharLen(d.p, text.data(), n, 1252);
    ASSERT_EQ(System::_WStrLen(d.p), n);
    EXPECT_EQ(d.p[n - 1], 0x00E9);
    EXPECT_EQ(d.p[n - 2], u'q');
    // The terminator must be there on either path.
    EXPECT_EQ(d.p[n], 0);
  }
  Wide d(u"old");
  System::InternalWStrFromPCharLen(d.p, "abc", 3, 54321);  // no such code page
  // A failed conversion leaves the destination empty; the old text does not stay.
  EXPECT_EQ(d.p, nullptr);
}

TEST(WideQueries, LengthAndCharacterPointer) {
  EXPECT_EQ(System::_WStrLen(nullptr), 0);
  Wide empty(u"");
  EXPECT_EQ(System::_WStrLen(empty.p), 0);
  Wide abc(u"abc");
  EXPECT_EQ(System::_WStrLen(abc.p), 3);
  EXPECT_EQ(System::_WStrToPWChar(abc.p), abc.p);
  // Nil is answered with a pointer to a zero unit, so the result can be read as a zero-terminated
  // text without a check.
  const char16_t* z = System::_WStrToPWChar(nullptr);
  ASSERT_NE(z, nullptr);
  EXPECT_EQ(*z, 0);
}

TEST(WideConvertOut, ToShortStringAndFromOneUnit) {
  SystemCodePage cp(1252);
  // One length byte and the 255 characters that a ShortString can hold.
  uint8_t d[256];
  Wide s(u"caf\u00E9!");
  System::_WStrToString(d, s.p, 255);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(d + 1), d[0]), "caf\xE9!");
  System::_WStrToString(d, s.p, 3);
  // The limit counts bytes of the result. In code page 1252 each of these characters is one byte,
  // so three remain.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(d + 1), d[0]), "caf");
  System::_WStrToString(d, nullptr, 255);
  EXPECT_EQ(d[0], 0);
  {
    // UTF-8 system code page: 255 three-byte units fill the buffer that
    // _UStrToString uses; the bytes are cut to MaxLength.
    SystemCodePage utf8(65001);
    Wide cjk(std::u16string(255, u'\u4E2D'));
    System::_WStrToString(d, cjk.p, 255);
    // The full text is 255 times 3, or 765 bytes. The limit of 255 keeps exactly 85 whole
    // characters.
    EXPECT_EQ(d[0], 255);
    EXPECT_EQ(d[1], 0xE4);
  }
  System::_WCharToString(d, u'\u00E9', 255);
  EXPECT_EQ(d[0], 1);
  EXPECT_EQ(d[1], 0xE9);
  System::_WCharToString(d, u'a', 0);
  // A limit of 0 and a negative one both give an empty result, and the length byte must still be
  // written.
  EXPECT_EQ(d[0], 0);
  System::_WCharToString(d, u'a', -5);
  EXPECT_EQ(d[0], 0);
}

TEST(WideEdit, SetLengthCopyDeleteInsert) {
  Wide s(u"abcdef");
  System::_WStrSetLength(s.p, 3);
  EXPECT_EQ(s.str(), u"abc");
  System::_WStrSetLength(s.p, 5);
  EXPECT_EQ(System::_WStrLen(s.p), 5);
  // Growing keeps the old text and defines nothing about the two new units, so only the first
  // three are compared.
  EXPECT_EQ(s.str().substr(0, 3), u"abc");
  EXPECT_EQ(s.p[5], 0);
  System::_WStrSetLength(s.p, 0);
  EXPECT_EQ(s.p, nullptr);

  // Positions count from 1, and an index below 1 is treated as 1 without shortening the count:
  // index -5 with count 1 gives a. In the last case index plus count would pass the 32-bit range,
  // so the count has to be limited by what is left of the text.
  struct CopyCase {
    int32_t index, count;
    const char16_t* expected;
  } copies[] = {{0, 2, u"ab"}, {1, 3, u"abc"}, {2, 100, u"bc"}, {4, 1, u""},
                {-5, 1, u"a"}, {2, 0, u""},    {2, -1, u""},    {3, 0x7FFFFFFF, u"c"}};
  Wide abc(u"abc");
  for (const CopyCase& c : copies) {
    SCOPED_TRACE(testing::Message() << c.index << "," << c.count);
    Wide r;
    System::_WStrCopy(abc.p, c.index, c.count, r.p);
    EXPECT_EQ(r.str(), c.expected);
  }
  Wide self(u"0123456789");
  // The copy must be finished before the old value of the variable is released.
  System::_WStrCopy(self.p, 3, 4, self.p);  // the result variable is the source
  EXPECT_EQ(self.str(), u"2345");

  // Unlike copying, an index outside the text deletes nothing, be it 0 or one past the end. A
  // count that is too large is cut to the rest of the text.
  struct DeleteCase {
    const char16_t* s;
    int32_t index, count;
    const char16_t* expected;
  } deletes[] = {{u"abc", 1, 3, nullptr},          {u"abc", 2, 5, u"a"},   {u"abc", 0, 1, u"abc"},
                 {u"abc", 4, 1, u"abc"},           {u"abc", 2, 0, u"abc"}, {u"abcd", 2, 2, u"ad"},
                 {u"abc", 1, 0x7FFFFFFF, nullptr}, {u"", 1, 1, u""}};
  for (const DeleteCase& c : deletes) {
    SCOPED_TRACE(testing::Message() << c.index << "," << c.count);
    Wide d(c.s);
    System::_WStrDelete(d.p, c.index, c.count);
    // A null expectation means that deleting everything must leave nil, which comparing texts
    // could not tell from a non-null string of 0 units.
    if (c.expected == nullptr)
      EXPECT_EQ(d.p, nullptr);
    else
      EXPECT_EQ(d.str(), c.expected);
  }

  // An index below 1 inserts at the front and one past the end appends, so no index is refused.
  struct InsertCase {
    const char16_t *source, *s;
    int32_t index;
    const char16_t* expected;
  } inserts[] = {{u"xy", u"abc", 0, u"xyabc"}, {u"xy", u"abc", 1, u"xyabc"},
                 {u"xy", u"abc", 2, u"axybc"}, {u"xy", u"abc", 4, u"abcxy"},
                 {u"xy", u"abc", 9, u"abcxy"}, {u"xy", u"", 3, u"xy"},
                 {u"", u"abc", 2, u"abc"}};
  for (const InsertCase& c : inserts) {
    SCOPED_TRACE(c.index);
    Wide source(c.source), d(c.s);
    System::_WStrInsert(source.p, d.p, c.index);
    EXPECT_EQ(d.str(), c.expected);
  }
  Wide me(u"ab");
  System::_WStrInsert(me.p, me.p, 2);  // into itself
  // The result is a, then the whole ab, then b. The source is the string being replaced, so it has
  // to stay readable until the new one is built.
  EXPECT_EQ(me.str(), u"aabb");
}

TEST(WideEdit, ConcatenationWithAliasing) {
  Wide d(u"ab");
  Wide cd(u"cd");
  System::_WStrCat(d.p, cd.p);
  EXPECT_EQ(d.str(), u"abcd");
  // Doubling: both the length and the characters of the source must be taken from the old string,
  // before the variable changes.
  System::_WStrCat(d.p, d.p);
  EXPECT_EQ(d.str(), u"abcdabcd");
  Wide empty(u"");
  char16_t* before = d.p;
  System::_WStrCat(d.p, empty.p);  // 0 units: nothing at all
  EXPECT_EQ(d.p, before);
  Wide none;
  System::_WStrCat(none.p, cd.p);
  EXPECT_EQ(none.str(), u"cd");

  Wide x(u"x"), y(u"y");
  System::_WStrCat3(d.p, x.p, y.p);
  EXPECT_EQ(d.str(), u"xy");
  // The destination is the left operand here and the right one two lines below. In both cases its
  // old text is still needed while the result is built.
  System::_WStrCat3(d.p, d.p, y.p);
  EXPECT_EQ(d.str(), u"xyy");
  System::_WStrCat3(d.p, x.p, d.p);
  EXPECT_EQ(d.str(), u"xxyy");
  System::_WStrCat3(d.p, nullptr, empty.p);
  // Nil and a string of 0 units together give nil.
  EXPECT_EQ(d.p, nullptr);

  Wide n(u"old");
  // The third part is the very string that the destination holds, so it may be released only after
  // all parts are copied.
  const char16_t* parts[] = {x.p, nullptr, n.p, empty.p, y.p};
  kit::WStrCatN(n.p, 5, parts);
  EXPECT_EQ(n.str(), u"xoldy");
  // The array still carries the former pointer of n, but with a count of 0 no part is read.
  kit::WStrCatN(n.p, 0, parts);
  EXPECT_EQ(n.p, nullptr);
}

// Lengths whose sum wraps 32 bits (four times 2^30 units is 0) or passes
// 2^31 units: reOutOfMemory before anything is allocated or copied. The
// forged strings hold four units; any copy of their claimed length would
// run far past them.
TEST(WideEdit, SummedLengthsThatWrapRaiseBeforeAnyCopy) {
  ForgedWide a(0x80000000u), b(0x80000000u), c(0x80000000u), e(0x80000000u);  // 2^30 units each
  ForgedWide big(0xFFFFFFFEu);                                                // 2^31 - 1 units
  Wide one(u"1");
  struct Case {
    const char* what;
    // These lambdas capture the forged strings, so they do not fit the plain function pointer used
    // in the refusal test above.
    std::function<void(char16_t*&)> run;
  } cases[] = {
      {"_WStrCatN 4 x 2^30",
       [&](char16_t*& d) {
         const char16_t* parts[] = {a.value(), b.value(), c.value(), e.value()};
         kit::WStrCatN(d, 4, parts);
       }},
      {"_WStrCat 2^31-1 + 1", [&](char16_t*& d) { System::_WStrCat(d, big.value()); }},
      {"_WStrCat3 2^30 + 2^30", [&](char16_t*& d) { System::_WStrCat3(d, a.value(), b.value()); }},
      {"_WStrInsert 2^31-1 into 1", [&](char16_t*& d) { System::_WStrInsert(big.value(), d, 1); }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // One unit is enough to take the sum with 2^31 - 1 units just past the largest signed 32-bit
    // length.
    char16_t* d = ole(u"1");
    char16_t* before = d;
    EXPECT_EQ(runtime_error_of([&] { k.run(d); }), System::reOutOfMemory);
    // The same pointer shows that the error came before the destination was released or rebuilt.
    EXPECT_EQ(d, before);
    EXPECT_EQ(w(d), u"1");
    System::_WStrClr(d);
  }
}

TEST(WideCompare, ThreeWayAndEquality) {
  // The pair FFFF and 0001 checks that units are compared unsigned: as signed 16-bit values FFFF
  // would be -1 and come first.
  Wide empty(u""), a(u"a"), ab(u"ab"), abc(u"abc"), abd(u"abd"), b(u"b"), hi(u"\xFFFF"),
      lo(u"\x0001");
  Wide acb(u"acb"), abc2(u"abc"), odd(u"abcde"), odd2(u"abcdf");
  // The order is that of the first differing unit and then of the length, and the result is
  // exactly -1, 0 or 1. Nil and a string of 0 units are equal. The texts of five units differ in
  // the last one, which is left over when units are read in pairs.
  struct Case {
    const char16_t *left, *right;
    int expected;
  } cases[] = {
      {nullptr, nullptr, 0}, {nullptr, empty.p, 0}, {empty.p, nullptr, 0}, {nullptr, a.p, -1},
      {a.p, nullptr, 1},     {empty.p, a.p, -1},    {a.p, empty.p, 1},     {ab.p, abc.p, -1},
      {abc.p, ab.p, 1},      {b.p, abc.p, 1},       {abc.p, abd.p, -1},    {abd.p, abc.p, 1},
      {abc.p, acb.p, -1},    {abc.p, abc2.p, 0},    {hi.p, lo.p, 1},       {lo.p, hi.p, -1},
      {odd.p, odd2.p, -1},   {odd2.p, odd.p, 1},    {abc.p, abc.p, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "'" << std::string(w(c.left).begin(), w(c.left).end()) << "' vs '"
                 << std::string(w(c.right).begin(), w(c.right).end()) << "'");
    EXPECT_EQ(kit::WStrCmp(c.left, c.right), c.expected);
    EXPECT_EQ(kit::WStrEqual(c.left, c.right), c.expected == 0);
  }
}

// The comparison reads whole words: a WideString whose terminator is the
// last readable unit, with an odd and an even number of units, must compare
// without touching the page after it.
TEST(WideCompare, StringEndingAtANoAccessPage) {
  for (int units : {1, 2, 3, 8, 9}) {
    SCOPED_TRACE(units);
    std::u16string text(units, u'k');
    // The memory image of an OLE string: four bytes of count, the units and a two-byte zero. For
    // three units that is 12 bytes.
    std::vector<uint8_t> image(4 + 2 * units + 2, 0);
    uint32_t bytes = 2 * units;
    std::memcpy(image.data(), &bytes, 4);
    std::memcpy(image.data() + 4, text.data(), 2 * units);
    kit::PageEndBuffer page(image.size());
    // First shows that reading the guard page really faults; without that the comparisons below
    // would prove nothing. The volatile access keeps the compiler from removing the read.
    ASSERT_EQ(kit::seh_try([](void* g) { (void)*static_cast<volatile uint8_t*>(g); }, page.guard()),
              EXCEPTION_ACCESS_VIOLATION);
    auto* at = static_cast<uint8_t*>(page.place(image.data(), image.size()));
    // Points behind the count, as an OLE string pointer does. The string was not allocated by the
    // OS, so it is never put into a Wide, which would free it.
    char16_t* edge = reinterpret_cast<char16_t*>(at + 4);
    Wide same(text), longer(text + u"k"), shorter(text.substr(0, units - 1));
    EXPECT_EQ(kit::WStrCmp(edge, same.p), 0);
    EXPECT_EQ(kit::WStrCmp(same.p, edge), 0);
    EXPECT_EQ(kit::WStrCmp(edge, longer.p), -1);
    // For one unit the shorter text is empty, so this also compares against a string of 0 units.
    EXPECT_EQ(kit::WStrCmp(edge, shorter.p), 1);
    EXPECT_TRUE(kit::WStrEqual(edge, same.p));
    EXPECT_FALSE(kit::WStrEqual(edge, longer.p));
  }
}

TEST(WideSearch, Pos) {
  // The casts select the WideString overload of Pos, because both string kinds are char16_t
  // pointers.
  auto pos = [](const char16_t* sub, const char16_t* str, int32_t offset) {
    return System::Pos(reinterpret_cast<const System::OleChar*>(sub),
                       reinterpret_cast<const System::OleChar*>(str), offset);
  };
  Wide hay(u"abcabc"), bc(u"bc"), empty(u""), x(u"x"), whole(u"abcabc"), more(u"abcabcd");
  EXPECT_EQ(pos(bc.p, hay.p, 1), 2);
  // The offset says where the search starts, but the result still counts from the start of the
  // text: 5 and not 3.
  EXPECT_EQ(pos(bc.p, hay.p, 3), 5);
  EXPECT_EQ(pos(bc.p, hay.p, 6), 0);
  // Offset 0 lies before the first position and finds nothing; it is not raised to 1 as in
  // _WStrCopy.
  EXPECT_EQ(pos(bc.p, hay.p, 0), 0);
  EXPECT_EQ(pos(x.p, hay.p, 1), 0);
  EXPECT_EQ(pos(empty.p, hay.p, 1), 0);  // a non-nil empty needle
  EXPECT_EQ(pos(nullptr, hay.p, 1), 0);
  EXPECT_EQ(pos(bc.p, empty.p, 1), 0);
  EXPECT_EQ(pos(whole.p, hay.p, 1), 1);
  // A needle longer than the text must be rejected even though all of the text matches its
  // beginning.
  EXPECT_EQ(pos(more.p, hay.p, 1), 0);
}

TEST(WideCharPointers, ToUnicodeAndAnsi) {
  SystemCodePage cp(1252);
  char16_t* u16 = nullptr;
  System::WideCharToString(u"one\0two", u16);
  EXPECT_EQ(u(u16), u"one");
  // With an explicit length the zero is an ordinary unit, so all seven are copied, while the call
  // above stopped at it.
  System::WideCharLenToString(u"one\0two", 7, u16);
  EXPECT_EQ(u(u16), std::u16string(u"one\0two", 7));
  System::WideCharToStrVar(u"var", u16);
  EXPECT_EQ(u(u16), u"var");
  System::WideCharLenToStrVar(u"variable", 3, u16);
  EXPECT_EQ(u(u16), u"var");
  char* ansi = nullptr;
  System::WideCharLenToStrVar(u"\u00E9t\u00E9!", 3, ansi);
  EXPECT_EQ(a(ansi), "\xE9t\xE9");
  // The new AnsiString is labelled with the system's code page, which this test has set to 1252.
  EXPECT_EQ(header(ansi).codePage, 1252);

  Wide ole_text(std::u16string(u"ol\0e", 4));
  System::OleStrToString(ole_text.p, u16);
  // An OLE string brings its own count, so the letter after the zero is kept.
  EXPECT_EQ(u(u16), std::u16string(u"ol\0e", 4));
  System::OleStrToStrVar(nullptr, u16);
  EXPECT_EQ(u16, nullptr);
  Wide accented(u"\u00E9l\u00E8ve");
  System::OleStrToStrVar(accented.p, u16);
  EXPECT_EQ(u(u16), u"\u00E9l\u00E8ve");
  System::OleStrToStrVar(accented.p, ansi);
  EXPECT_EQ(a(ansi), "\xE9l\xE8ve");
  System::_UStrClr(u16);
  System::_LStrClr(ansi);
}

TEST(WideCharPointers, StringToWideChar) {
  char16_t* abc = heap_u(u"abc");
  char16_t buffer[8];
  // The filler shows which units a call has written and which it has left alone.
  std::fill(std::begin(buffer), std::end(buffer), u'#');
  EXPECT_EQ(System::StringToWideChar(abc, buffer, 3), buffer);  // no room for the terminator
  EXPECT_EQ(buffer[0], 0);
  EXPECT_EQ(buffer[1], u'#');  // the text is dropped, not cut
  EXPECT_EQ(System::StringToWideChar(abc, buffer, 4), buffer);
  EXPECT_EQ(std::u16string(buffer, 4), std::u16string(u"abc\0", 4));
  buffer[0] = u'#';
  const char16_t* z = System::StringToWideChar(abc, buffer, 0);
  // With capacity 0 not even a terminator fits, so the caller gets a pointer to a zero kept
  // elsewhere and can still read the result as text.
  EXPECT_NE(z, buffer);
  EXPECT_EQ(*z, 0);
  EXPECT_EQ(buffer[0], u'#');  // nothing written
  EXPECT_NE(System::StringToWideChar(abc, buffer, -1), buffer);
  EXPECT_EQ(System::StringToWideChar(nullptr, buffer, 1), buffer);
  // Nil counts as the empty text, and its terminator just fits into the one unit.
  EXPECT_EQ(buffer[0], 0);
  System::_UStrClr(abc);
}

TEST(WideCharPointers, StringToOleStr) {
  SystemCodePage cp(1252);
  // The system's code page, not the AnsiString's own (a UTF-8 label is not
  // honoured): each byte becomes one unit.
  char* bytes = heap_a("\xC3\xA9", 65001);
  // The result is an OLE string that belongs to the caller, hence the SysFreeString calls in this
  // test.
  char16_t* o = System::StringToOleStr(bytes);
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(w(o), u"\u00C3\u00A9");
  SysFreeString(reinterpret_cast<BSTR>(o));
  EXPECT_EQ(System::StringToOleStr(static_cast<const char*>(nullptr)), nullptr);
  char16_t* text = heap_u(u"unicode");
  o = System::StringToOleStr(text);
  EXPECT_EQ(w(o), u"unicode");
  // The result is a copy, so both strings are released, each in its own way.
  EXPECT_NE(o, text);
  SysFreeString(reinterpret_cast<BSTR>(o));
  EXPECT_EQ(System::StringToOleStr(static_cast<const char16_t*>(nullptr)), nullptr);
  System::_LStrClr(bytes);
  System::_UStrClr(text);
}

}  // namespace
