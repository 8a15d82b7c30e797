// UnicodeString operations: construction, conversion, length,
// concatenation with every aliasing case, comparison, Copy/Delete/Insert,
// Pos, StringOfChar.

#include "fixture.h"

#include <oleauto.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

using namespace strtest;

// Stands for a string that no operation may write to; the tests that use it check that it still
// reads "const" afterwards.
constexpr kit::UnicodeConstant kConst(u"const");

// Keeps DefaultSystemCodePage at a known value for the test's length.
struct SystemCodePage {
  // Read before the constructor's body sets the new code page, so it holds the old one. Nested
  // objects therefore restore their values in reverse order.
  int32_t saved = System::DefaultSystemCodePage;
  explicit SystemCodePage(int32_t cp) { System::SetMultiByteConversionCodePage(cp); }
  // Runs also when a failed ASSERT leaves the test early, so later tests do not inherit the code
  // page.
  ~SystemCodePage() { System::SetMultiByteConversionCodePage(saved); }
};

TEST(Construction, FromUnitsAndArrays) {
  char16_t* d = nullptr;
  System::_UStrFromPWCharLen(d, u"abcdef", 3);
  EXPECT_EQ(u(d), u"abc");
  EXPECT_EQ(d[3], 0);
  // With no source only the length and the terminator are defined, so the four units themselves
  // are not compared.
  System::_UStrFromPWCharLen(d, nullptr, 4);  // characters left unset
  EXPECT_EQ(System::_UStrLen(d), 4);
  EXPECT_EQ(d[4], 0);
  System::_UStrFromPWCharLen(d, u"x", 0);
  EXPECT_EQ(d, nullptr);
  System::_UStrFromWChar(d, 0xFFFF);
  EXPECT_EQ(u(d), std::u16string(1, char16_t(0xFFFF)));
  System::_UStrFromPWChar(d, u"zero\0after");
  EXPECT_EQ(u(d), u"zero");
  System::_UStrFromPWChar(d, nullptr);
  EXPECT_EQ(d, nullptr);

  struct Case {
    const char16_t* source;
    int32_t max;
    const char16_t* expected;
  } arrays[] = {{u"ab\0cd", 5, u"ab"},
                {u"abcd", 3, u"abc"},
                {u"abcd", 0, u""},
                {u"\0x", 2, u""},
                {u"abcd", -1, u""}};
  // max is a limit and a zero unit ends the text sooner: "ab" out of five units, but all three
  // units where no zero comes first. A max of 0 or less gives the empty string.
  for (const Case& c : arrays) {
    SCOPED_TRACE(c.max);
    System::_UStrFromWArray(d, c.source, c.max);
    EXPECT_EQ(u(d), c.expected);
  }
  System::_UStrClr(d);
}

TEST(Construction, SourceInsideTheDestinationsOwnBlock) {
  char16_t* d = heap_u(u"0123456789");
  // The source lies in the block that d is about to give up, so its units must be taken before
  // that block is released or overwritten.
  System::_UStrFromPWCharLen(d, d + 4, 3);
  EXPECT_EQ(u(d), u"456");
  // d is "456" here; two units from position 2 are "56".
  System::_UStrCopy(d, 2, 2, d);  // the result variable is the source
  EXPECT_EQ(u(d), u"56");
  System::_UStrClr(d);
}

TEST(Construction, FromEightBitTextUsesTheRightCodePage) {
  SystemCodePage cp(1252);
  char16_t* d = nullptr;
  System::_UStrFromPChar(d, "caf\xE9 \x80");
  EXPECT_EQ(u(d), u"caf\u00E9 \u20AC");
  System::_UStrFromChar(d, '\xE9');
  EXPECT_EQ(u(d), u"\u00E9");
  System::_UStrFromArray(d, "ab\0c", 4);
  EXPECT_EQ(u(d), u"ab");
  // The length byte says 3, so 'n' and 'o' must not appear in the result.
  const uint8_t short_string[] = {3, 'x', 'y', 0xE9, 'n', 'o'};
  System::_UStrFromString(d, short_string);
  EXPECT_EQ(u(d), u"xy\u00E9");
  System::_UStrFromPCharLen(d, "abc", 0);
  EXPECT_EQ(d, nullptr);

  // An AnsiString converts with its own label, whatever the system's is.
  struct Case {
    const char* bytes;
    uint16_t code_page;
    const char16_t* expected;
  } labelled[] = {{"\xE9", 1252, u"\u00E9"},
                  {"\xE9", 1251, u"\u0439"},
                  {"\xC3\xA9!", 65001, u"\u00E9!"},
                  {"plain", 65001, u"plain"},
                  {"\xE9\x80", 65535, u"\u00E9\u20AC"}};  // raw bytes: the system's code page
  // Byte 0xE9 is U+00E9 under 1252 but U+0439 under 1251, although the system code page is 1252
  // throughout. Only the 65535 case falls back on it, which is how 0x80 becomes the euro sign.
  for (const Case& c : labelled) {
    SCOPED_TRACE(c.code_page);
    char* s = heap_a(c.bytes, c.code_page);
    System::_UStrFromLStr(d, s);
    EXPECT_EQ(u(d), c.expected);
    System::_LStrClr(s);
  }
  System::_UStrFromLStr(d, nullptr);
  EXPECT_EQ(d, nullptr);
}

TEST(Construction, LongEightBitInputConvertsIntoTheDestination) {
  // 2046 bytes and more skip the stack buffer.
  for (int n : {2044, 2045, 2046, 5000}) {
    SCOPED_TRACE(n);
    // n - 1 plain bytes and a two-byte sequence: n + 1 bytes, n units.
    std::string utf8 = std::string(n - 1, 'q') + "\xC3\xA9";
    char16_t* d = heap_u(u"old");
    // n = 2044 makes 2045 bytes, the last size that goes through the stack buffer, and n = 2045
    // makes 2046, the first that does not. The two-byte sequence at the end makes the unit count
    // differ from the byte count, so a length taken from the bytes would show.
    System::InternalUStrFromPCharLen(d, utf8.data(), static_cast<int32_t>(utf8.size()), 65001);
    EXPECT_EQ(System::_UStrLen(d), n);
    EXPECT_EQ(d[n - 1], 0x00E9);
    EXPECT_EQ(d[n - 2], u'q');
    EXPECT_EQ(d[n], 0);
    EXPECT_EQ(header(d).refCnt, 1);
    System::_UStrClr(d);
  }
}

TEST(Construction, ConversionFailureGivesTheEmptyString) {
  char16_t* d = heap_u(u"old");
  System::InternalUStrFromPCharLen(d, "abc", 3, 54321);  // no such code page
  // The old text is gone, not kept, so there is nothing left to release.
  EXPECT_EQ(d, nullptr);
}

TEST(Construction, WideStringsBothWays) {
  // The length is given because the text has a zero in the middle; counting up to a zero would
  // stop at 4 of the 8 units.
  BSTR w = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(u"wide\0str"), 8);
  char16_t* d = nullptr;
  System::_UStrFromWStr(d, reinterpret_cast<char16_t*>(w));
  EXPECT_EQ(u(d), std::u16string(u"wide\0str", 8));
  char16_t* back = nullptr;
  System::_WStrFromUStr(back, d);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(SysStringLen(reinterpret_cast<BSTR>(back)), 8u);
  EXPECT_EQ(std::u16string(back, 8), std::u16string(u"wide\0str", 8));
  // Assigning the empty string also releases the WideString, so back needs no clearing of its own.
  System::_WStrFromUStr(back, nullptr);
  EXPECT_EQ(back, nullptr);
  System::_UStrFromWStr(d, nullptr);
  EXPECT_EQ(d, nullptr);
  SysFreeString(w);
}

TEST(Construction, StringOfChar) {
  // Starting from a text shows that a count of 0 empties the variable and does not just leave it
  // alone.
  char16_t* d = heap_u(u"old");
  System::StringOfChar(u'z', 0, d);
  EXPECT_EQ(d, nullptr);
  System::StringOfChar(u'z', -5, d);
  EXPECT_EQ(d, nullptr);
  System::StringOfChar(0xFFFE, 3, d);
  EXPECT_EQ(u(d), std::u16string(3, char16_t(0xFFFE)));
  System::_UStrClr(d);
}

TEST(ConversionOut, ToShortString) {
  SystemCodePage cp(1252);
  uint8_t ss[256];
  struct Case {
    const char16_t* text;
    int32_t max;
    std::string expected;
  } cases[] = {{u"abcdefghijklmnopqrst", 10, "abcdefghij"},
               {u"caf\u00E9", 255, "caf\xE9"},
               {u"\u4E2D", 255, "?"},
               {u"abc", 0, ""},
               {u"abc", -4, ""},
               {u"", 10, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.max);
    char16_t* s = heap_u(c.text);
    // Overwrites the previous case's result, so an old length or old characters cannot pass for
    // the new ones.
    std::memset(ss, 0xCC, sizeof ss);
    System::_UStrToString(ss, s, c.max);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(ss + 1), ss[0]), c.expected);
    System::_UStrClr(s);
  }
  {
    // A system code page of up to 3 bytes a unit: 200 units make 600
    // bytes, cut to 255.
    SystemCodePage utf8(65001);
    char16_t* cjk = heap_u(std::u16string(200, u'\u4E2D'));
    System::_UStrToString(ss, cjk, 255);
    std::string expected;
    // 85 characters of three bytes are exactly 255, so the cut falls between two characters.
    for (int i = 0; i < 85; ++i) expected += "\xE4\xB8\xAD";
    EXPECT_EQ(std::string(reinterpret_cast<char*>(ss + 1), ss[0]), expected);
    System::_UStrClr(cjk);
  }
  // MaxLength above 255 is lowered to 255.
  char16_t* big = heap_u(std::u16string(300, u'b'));
  // The inner code page object is gone by now, so this runs under 1252 again, with one byte for
  // each 'b'.
  System::_UStrToString(ss, big, 1000);
  EXPECT_EQ(ss[0], 255);
  System::_UStrClr(big);
}

TEST(SetLength, InPlaceSharedAndLimits) {
  char16_t* s = heap_u(u"abc");
  System::_UStrSetLength(s, 6);
  EXPECT_EQ(System::_UStrLen(s), 6);
  // Only the first three units are compared; the three that were added have no defined content.
  EXPECT_EQ(u(s).substr(0, 3), u"abc");
  EXPECT_EQ(s[6], 0);
  System::_UStrSetLength(s, 2);
  EXPECT_EQ(u(s), u"ab");
  EXPECT_EQ(s[2], 0);

  char16_t* other = nullptr;
  System::_UStrAsg(other, s);
  // Two variables hold the block. s must move to a block of its own and give up its share, which
  // leaves a count of 1 on each side.
  System::_UStrSetLength(s, 1);
  EXPECT_NE(s, other);
  EXPECT_EQ(u(s), u"a");
  EXPECT_EQ(u(other), u"ab");
  EXPECT_EQ(header(other).refCnt, 1);
  EXPECT_EQ(header(s).refCnt, 1);

  char16_t* c = nullptr;
  System::_UStrLAsg(c, kConst.value());
  // Shortening in place would write a terminator into the constant, so c has to get its own copy
  // first.
  System::_UStrSetLength(c, 3);
  EXPECT_EQ(u(c), u"con");
  EXPECT_EQ(u(kConst.value()), u"const");

  char16_t* keep = s;
  // 2 x 1073741818 + 14 = 2147483650, just above the largest 32-bit signed value 2147483647. The
  // size is refused before any allocation, and s keeps its block.
  EXPECT_EQ(runtime_error_of([&] { System::_UStrSetLength(s, 1073741818); }),
            System::reIntOverflow);
  EXPECT_EQ(s, keep);
  EXPECT_EQ(u(s), u"a");
  // A resize the allocator cannot make fails the same way.
  EXPECT_EQ(runtime_error_of([&] { System::_UStrSetLength(s, 1073741816); }),
            System::reOutOfMemory);
  EXPECT_EQ(s, keep);
  EXPECT_EQ(u(s), u"a");
  System::_UStrSetLength(s, 0);
  EXPECT_EQ(s, nullptr);
  System::_UStrSetLength(other, -1);
  EXPECT_EQ(other, nullptr);
  System::_UStrClr(c);
}

TEST(Concatenation, CatAppendsSelfAppendsAndSharesIntoEmpty) {
  char16_t* d = heap_u(u"ab");
  // The source is the block being extended. If growing moves it, the units to append must come
  // from where it is then, not from the old address.
  System::_UStrCat(d, d);
  EXPECT_EQ(u(d), u"abab");
  System::_UStrCat(d, nullptr);
  EXPECT_EQ(u(d), u"abab");
  // A shared Dest is not changed under its other holder.
  char16_t* other = nullptr;
  System::_UStrAsg(other, d);
  // Dest and source are both the shared block: d leaves it with the doubled text, and other
  // remains its only holder.
  System::_UStrCat(d, d);
  EXPECT_EQ(u(d), u"abababab");
  EXPECT_EQ(u(other), u"abab");
  EXPECT_EQ(header(other).refCnt, 1);

  char16_t* empty = nullptr;
  // Appending to an empty string takes over the source's block and raises its count instead of
  // copying the units.
  System::_UStrCat(empty, other);
  EXPECT_EQ(empty, other);
  EXPECT_EQ(header(other).refCnt, 2);
  // Onto a constant: the constant stays as it is.
  char16_t* c = nullptr;
  System::_UStrLAsg(c, kConst.value());
  System::_UStrCat(c, other);
  EXPECT_EQ(u(c), u"constabab");
  EXPECT_EQ(u(kConst.value()), u"const");
  for (char16_t** v : {&d, &other, &empty, &c}) System::_UStrClr(*v);
}

// The strings of the aliasing cases: D is Dest's value before the call.
enum Arg { D, A, B, Nil, K };

// The arguments are named, not stored as pointers, because the strings are built anew for each
// case.
struct AliasCase {
  std::vector<Arg> args;
  const char16_t* expected;
};

// Turns a name into the pointer it stands for in this run; Nil takes the default branch. The
// pointers are borrowed and no count is raised.
const char16_t* pick(Arg arg, char16_t* d, char16_t* a1, char16_t* b1) {
  switch (arg) {
    case D:
      return d;
    case A:
      return a1;
    case B:
      return b1;
    case K:
      return kConst.value();
    default:
      return nullptr;
  }
}

// Runs one case and then checks the text, the counts of the sources and the other holder of Dest.
// The texts "D", "a" and "bb" differ, so the result shows which source went where.
void check_alias_case(const AliasCase& c, bool use_cat_n, bool shared_dest) {
  char16_t* d = heap_u(u"D");
  char16_t* a1 = heap_u(u"a");
  char16_t* b1 = heap_u(u"bb");
  char16_t* d_holder = nullptr;
  // A second reference forbids any change in place: the holder must still read "D" at the end.
  if (shared_dest) System::_UStrAsg(d_holder, d);
  // Collected before the call, while d still points at its first block; the concatenation has to
  // cope with d changing under these pointers.
  std::vector<const char16_t*> args;
  for (Arg x : c.args) args.push_back(pick(x, d, a1, b1));
  if (use_cat_n)
    kit::UStrCatN(d, static_cast<int32_t>(args.size()), args.data());
  else
    System::_UStrCat3(d, args[0], args[1]);
  EXPECT_EQ(u(d), c.expected);
  // Dest either kept its own block (assigned to itself), shares a source,
  // or holds a new block of its own.
  bool kept = d == d_holder && shared_dest;
  if (d != nullptr && d != a1 && d != b1 && !kept) EXPECT_EQ(header(d).refCnt, 1);
  // With {Nil, B} the result may be b1's own block, now held twice. In every other case the call
  // must leave a source's count at 1.
  EXPECT_EQ(header(a1).refCnt, d == a1 ? 2 : 1);
  EXPECT_EQ(header(b1).refCnt, d == b1 ? 2 : 1);
  if (shared_dest) {
    EXPECT_EQ(u(d_holder), u"D");
    // After {D, Nil} Dest is still the shared block with two holders; after {D, B} it has moved
    // away and the holder is alone.
    EXPECT_EQ(header(d_holder).refCnt, kept ? 2 : 1);
  }
  EXPECT_EQ(u(kConst.value()), u"const");
  for (char16_t** v : {&d, &a1, &b1, &d_holder}) System::_UStrClr(*v);
}

TEST(Concatenation, Cat3EveryAliasingCase) {
  const AliasCase cases[] = {
      {{A, B}, u"abb"},    {{D, B}, u"Dbb"},        {{A, D}, u"aD"},   {{D, D}, u"DD"},
      {{A, A}, u"aa"},     {{B, A}, u"bba"},        {{Nil, B}, u"bb"}, {{A, Nil}, u"a"},
      {{Nil, Nil}, u""},   {{Nil, D}, u"D"},        {{D, Nil}, u"D"},  {{K, D}, u"constD"},
      {{D, K}, u"Dconst"}, {{K, K}, u"constconst"},
  };
  // Each case runs with Dest held once, where its block may be reused, and held twice, where it
  // may not.
  for (bool shared : {false, true})
    for (const AliasCase& c : cases) {
      SCOPED_TRACE(testing::Message() << "case " << (&c - cases) << (shared ? " shared" : ""));
      check_alias_case(c, false, shared);
    }
}

TEST(Concatenation, CatNEveryAliasingCase) {
  const AliasCase cases[] = {
      {{D, A, B}, u"Dabb"},  // in place
      {{D, A, D}, u"DaD"},   // Dest again later: a new string
      {{A, D, B}, u"aDbb"},
      {{A, B, D}, u"abbD"},
      {{D, D}, u"DD"},
      {{A, A, A}, u"aaa"},
      {{Nil, A, Nil, B}, u"abb"},
      {{Nil, Nil}, u""},
      {{D}, u"D"},
      {{A}, u"a"},
      {{D, Nil, Nil}, u"D"},
      {{K, D, K}, u"constDconst"},
      {{D, K, A, K}, u"Dconstaconst"},
  };
  for (bool shared : {false, true})
    for (const AliasCase& c : cases) {
      SCOPED_TRACE(testing::Message() << "case " << (&c - cases) << (shared ? " shared" : ""));
      check_alias_case(c, true, shared);
    }
}

TEST(Concatenation, CatNOfNoStringsIsEmpty) {
  char16_t* d = heap_u(u"old");
  // With a count of 0 the null list must not be read, and the old value is still replaced by the
  // empty string.
  kit::UStrCatN(d, 0, nullptr);
  EXPECT_EQ(d, nullptr);
  char* b = heap_a("old", 1252);
  kit::LStrCatN(b, 0, nullptr);
  EXPECT_EQ(b, nullptr);
}

TEST(Concatenation, CatNSingleSourceBuildsANewString) {
  char16_t* a1 = heap_u(u"solo");
  char16_t* d = nullptr;
  const char16_t* args[] = {a1};
  kit::UStrCatN(d, 1, args);
  // A single source is copied here, not shared, so a1 keeps a count of 1.
  EXPECT_NE(d, a1);
  EXPECT_EQ(u(d), u"solo");
  EXPECT_EQ(header(a1).refCnt, 1);
  System::_UStrClr(d);
  System::_UStrClr(a1);
}

TEST(Concatenation, TotalsOfTwoToTheThirtyUnitsAreRefusedBeforeAnythingChanges) {
  // The totals include the four units of "keep". over makes 2^30 + 2, past the limit. wide makes
  // 1073741820, whose block size 2147483654 does not fit in 32 bits. big makes 1073741816, whose
  // size 2147483646 does.
  FakeLength half(1 << 29), one(1), over((1 << 30) - 2), wide(1073741820 - 4), big(1073741816 - 4);
  char16_t* d = heap_u(u"keep");
  char16_t* before = d;
  struct Case {
    const char* name;
    std::function<void()> call;
    int error;
  } cases[] = {
      // 2^29 + 2^29 = 2^30 units: refused by the limit.
      {"Cat3", [&] { System::_UStrCat3(d, half.value(), half.value()); }, System::reIntOverflow},
      {"CatN",
       [&] {
         const char16_t* args[] = {half.value(), one.value(), half.value()};
         kit::UStrCatN(d, 3, args);
       },
       System::reIntOverflow},
      {"Cat3 with Dest second", [&] { System::_UStrCat3(d, over.value(), d); },
       System::reIntOverflow},
      {"CatN in place",
       [&] {
         const char16_t* args[] = {d, over.value()};
         kit::UStrCatN(d, 2, args);
       },
       System::reIntOverflow},
      // 1073741820 units pass the limit, but 2 x n + 14 overflows.
      {"Cat3 block size", [&] { System::_UStrCat3(d, wide.value(), d); }, System::reIntOverflow},
      // 1073741816 units fit both: the allocation is asked for and fails.
      {"Cat3 allocation", [&] { System::_UStrCat3(d, big.value(), d); }, System::reOutOfMemory},
      {"Insert", [&] { System::_UStrInsert(wide.value(), d, 2); }, System::reIntOverflow},
  };
  // All cases use the same d, so each one relies on the refusal before it having left the pointer,
  // text and count as they were.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(runtime_error_of(c.call), c.error);
    EXPECT_EQ(d, before);
    EXPECT_EQ(u(d), u"keep");
    EXPECT_EQ(header(d).refCnt, 1);
  }
  // _UStrCat refuses on the limit too, also when Dest is the large one.
  char16_t* fake = half.value();
  EXPECT_EQ(runtime_error_of([&] { System::_UStrCat(fake, half.value()); }), System::reIntOverflow);
  EXPECT_EQ(fake, half.value());
  System::_UStrClr(d);
}

TEST(Comparison, TableAndFlags) {
  struct Case {
    std::u16string left, right;
    int expected;
  } cases[] = {
      {u"a", u"a", 0},           {u"ab", u"a", 1},
      {u"a", u"b", -1},          {u"\uFFFF", u"A", 1},
      {u"abc", u"abd", -1},      {u"abcd", u"abce", -1},
      {u"abc", u"abcd", -1},     {u"abcd", u"abc", 1},
      {u"ab", u"abc", -1},       {u"a", std::u16string(u"a\0", 2), -1},
      {u"\x8000", u"\x7FFF", 1}, {u"xyzzy", u"xyzzy", 0},
      {u"xyzzyq", u"xyzzyp", 1},
  };
  // "a" sorts before "a" with a zero unit after it: the zero is an ordinary unit and the longer
  // string is the greater. 0x8000 above 0x7FFF shows that units compare as unsigned.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
    char16_t* l = heap_u(c.left);
    char16_t* r = heap_u(c.right);
    EXPECT_EQ(kit::UStrCmp(l, r), c.expected);
    // Swapping the sides must turn the sign around, and leave 0 as it is.
    EXPECT_EQ(kit::UStrCmp(r, l), -c.expected);
    EXPECT_EQ(kit::UStrEqual(l, r), c.expected == 0);
    System::_UStrClr(l);
    System::_UStrClr(r);
  }
  char16_t* a1 = heap_u(u"a");
  // A null pointer is the empty string: less than any text and equal to itself.
  EXPECT_EQ(kit::UStrCmp(nullptr, a1), -1);
  EXPECT_EQ(kit::UStrCmp(a1, nullptr), 1);
  EXPECT_EQ(kit::UStrCmp(nullptr, nullptr), 0);
  EXPECT_EQ(kit::UStrCmp(a1, a1), 0);
  EXPECT_TRUE(kit::UStrEqual(nullptr, nullptr));
  EXPECT_FALSE(kit::UStrEqual(nullptr, a1));
  EXPECT_FALSE(kit::UStrEqual(a1, nullptr));
  EXPECT_TRUE(kit::UStrEqual(a1, a1));
  EXPECT_EQ(kit::UStrCmp(kConst.value(), kConst.value()), 0);
  System::_UStrClr(a1);
}

TEST(Comparison, AgreesWithCodeUnitOrderOnRandomStrings) {
  // Few distinct units, so that long common prefixes and every position of
  // the first difference occur; the library's u16string order is the reference.
  std::mt19937 rng(12345);
  // 0x7FFF and 0x8000 would change places in a signed comparison, and 0x0000 would end a
  // comparison that looks for a terminator.
  const char16_t alphabet[] = {0x0000, 0x0041, 0x0042, 0x7FFF, 0x8000, 0xFFFF};
  for (int i = 0; i < 3000; ++i) {
    std::u16string x, y;
    int nx = rng() % 12, ny = rng() % 12;
    for (int k = 0; k < nx; ++k) x += alphabet[rng() % 6];
    // y starts with 0 to 12 units of x, as far as x has them, and is then filled up to ny. If the
    // common part already has ny units nothing is added, so equal strings and plain prefixes occur
    // too.
    y = x.substr(0, std::min<int>(nx, rng() % 13));
    for (int k = static_cast<int>(y.size()); k < ny; ++k) y += alphabet[rng() % 6];
    zuln::UnicodeString l = held_u(x);
    zuln::UnicodeString r = held_u(y);
    int expected = x < y ? -1 : (x == y ? 0 : 1);
    ASSERT_EQ(kit::UStrCmp(l.get(), r.get()), expected) << "case " << i;
    ASSERT_EQ(kit::UStrEqual(l.get(), r.get()), x == y) << "case " << i;
  }
}

TEST(Editing, CopyClampsAsATable) {
  char16_t* s = heap_u(u"abcdef");
  struct Case {
    int32_t index, count;
    const char16_t* expected;
  } cases[] = {{0, 2, u"ab"},
               {7, 1, u""},
               {1, -1, u""},
               {3, 100, u"cdef"},
               {-5, 3, u"abc"},
               {6, 1, u"f"},
               {6, 2, u"f"},
               {1, 6, u"abcdef"},
               {2, 0, u""},
               {0x7FFFFFFF, 0x7FFFFFFF, u""},
               {2, 0x7FFFFFFF, u"bcdef"},
               {static_cast<int32_t>(0x80000000), 2, u"ab"}};
  // An index below 1 counts as 1 without using up the count, so -5 with 3 gives "abc". In the
  // cases with 0x7FFFFFFF index plus count exceeds 32 bits, and the result must still be the rest
  // of the string, or nothing.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.index << "," << c.count);
    // The old text must be gone even where the result is empty.
    char16_t* r = heap_u(u"old");
    System::_UStrCopy(s, c.index, c.count, r);
    EXPECT_EQ(u(r), c.expected);
    if (r != nullptr) EXPECT_EQ(header(r).refCnt, 1);
    System::_UStrClr(r);
  }
  char16_t* r = nullptr;
  System::_UStrCopy(nullptr, 1, 5, r);
  EXPECT_EQ(r, nullptr);
  System::_UStrClr(s);
}

TEST(Editing, DeleteClampsAsATableAndAlwaysUnshares) {
  struct Case {
    int32_t index, count;
    const char16_t* expected;
  } cases[] = {{0, 2, u"abcdef"},    {2, 100, u"a"},    {7, 1, u"abcdef"}, {1, 6, u""},
               {3, 2, u"abef"},      {6, 1, u"abcde"},  {2, 0, u"abcdef"}, {2, -3, u"abcdef"},
               {1, 0x7FFFFFFF, u""}, {-1, 3, u"abcdef"}};
  // Only the count is clipped: 2 with 100 leaves "a". An index outside 1 to 6 deletes nothing,
  // where Copy would have moved it to the start.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.index << "," << c.count);
    char16_t* s = heap_u(u"abcdef");
    char16_t* other = nullptr;
    System::_UStrAsg(other, s);
    System::_UStrDelete(s, c.index, c.count);
    EXPECT_EQ(u(s), c.expected);
    EXPECT_EQ(u(other), u"abcdef");
    EXPECT_NE(s, other);  // made unique even when nothing was deleted
    // Deleting all six units leaves a null pointer, which has no header or terminator to look at.
    if (s != nullptr) {
      EXPECT_EQ(header(s).refCnt, 1);
      EXPECT_EQ(s[System::_UStrLen(s)], 0);
    }
    System::_UStrClr(s);
    System::_UStrClr(other);
  }
}

TEST(Editing, InsertClampsAndInsertsIntoItself) {
  struct Case {
    const char16_t* source;  // nullptr: S itself
    int32_t index;
    const char16_t* expected;
  } cases[] = {{nullptr, 2, u"aabcbc"}, {nullptr, 100, u"abcabc"}, {nullptr, 0, u"abcabc"},
               {nullptr, 1, u"abcabc"}, {nullptr, 3, u"ababcc"},   {nullptr, 4, u"abcabc"},
               {u"XY", 2, u"aXYbc"},    {u"XY", -7, u"XYabc"},     {u"XY", 4, u"abcXY"},
               {u"", 2, u"abc"}};
  // S inserted into itself at 2 gives "a", the old "abc", then "bc". An index below 1 inserts in
  // front and one past the end appends.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
    for (bool shared : {false, true}) {
      char16_t* s = heap_u(u"abc");
      char16_t* other = nullptr;
      if (shared) System::_UStrAsg(other, s);
      // For the self case src is only another name for s, with no reference of its own, so it is
      // released further down only when it was built here.
      char16_t* src = c.source ? heap_u(c.source) : s;
      System::_UStrInsert(src, s, c.index);
      EXPECT_EQ(u(s), c.expected);
      if (shared) EXPECT_EQ(u(other), u"abc");
      if (c.source) System::_UStrClr(src);
      System::_UStrClr(s);
      System::_UStrClr(other);
    }
  }
  char16_t* empty = nullptr;
  char16_t* src = heap_u(u"new");
  System::_UStrInsert(src, empty, 5);
  EXPECT_EQ(u(empty), u"new");
  System::_UStrClr(empty);
  System::_UStrClr(src);
}

TEST(Editing, PosAsATable) {
  struct Case {
    const char16_t* sub;
    const char16_t* str;
    int32_t offset;
    int32_t expected;
  } cases[] = {{u"b", u"abcb", 3, 4},        {u"b", u"abcb", 5, 0},    {u"b", u"abcb", 0, 0},
               {u"b", u"abcb", 1, 2},        {u"cb", u"abcb", 1, 3},   {u"abcb", u"abcb", 1, 1},
               {u"abcbx", u"abcb", 1, 0},    {u"", u"abc", 1, 0},      {u"a", u"", 1, 0},
               {u"bc", u"abcb", 3, 0},       {u"aab", u"aaaab", 1, 3}, {u"b", u"abcb", -1, 0},
               {u"\uFFFF", u"a\uFFFF", 1, 2}};
  // The offset says where the search starts, but the result counts from the beginning: "b" in
  // "abcb" from 3 is at 4. "aab" in "aaaab" is found only if the search goes back after a partial
  // match. Offsets below 1 find nothing.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
    char16_t* sub = heap_u(c.sub);
    char16_t* str = heap_u(c.str);
    EXPECT_EQ(System::Pos(sub, str, c.offset), c.expected);
    System::_UStrClr(sub);
    System::_UStrClr(str);
  }
}

}  // namespace

namespace {

using namespace strtest;

// Haystacks long enough for the vector steps, over a small alphabet so
// that partial matches and matches near both ends are common; the
// library's find is the reference. Both kinds of Pos.
TEST(Editing, PosAgreesWithFindOnRandomStrings) {
  std::mt19937 rng(4242);
  for (int i = 0; i < 4000; ++i) {
    int n = rng() % 70, m = 1 + rng() % 6;
    std::u16string hay, needle;
    for (int k = 0; k < n; ++k) hay += static_cast<char16_t>(u'a' + rng() % 3);
    // In about half of the rounds where it fits, the needle is cut out of the haystack, so it
    // surely occurs somewhere; the others are drawn freely and may be missing.
    if (n >= m && rng() % 2) {
      needle = hay.substr(rng() % (n - m + 1), m);
    } else {
      for (int k = 0; k < m; ++k) needle += static_cast<char16_t>(u'a' + rng() % 3);
    }
    // Runs from -1 to n + 1, so both the invalid offsets and the first position after the end are
    // tried.
    int32_t offset = static_cast<int32_t>(rng() % (n + 3)) - 1;
    // find counts from 0 and Pos from 1, hence the shifts here and in the next line. Offsets below
    // 1 are settled first, since -1 less 1 would turn into a huge start value.
    size_t f = offset < 1 ? std::u16string::npos : hay.find(needle, offset - 1);
    int32_t expected = f == std::u16string::npos ? 0 : static_cast<int32_t>(f) + 1;
    zuln::UnicodeString h = held_u(hay);
    zuln::UnicodeString s = held_u(needle);
    ASSERT_EQ(System::Pos(s.get(), h.get(), offset), expected)
        << "case " << i << " offset " << offset;
    // Only 'a' to 'c' occur, so narrowing loses nothing and the same expected position holds for
    // the 8-bit search.
    std::string hay8(hay.begin(), hay.end()), needle8(needle.begin(), needle.end());
    zuln::AnsiString h8 = held_a(hay8, 1252);
    zuln::AnsiString s8 = held_a(needle8, 1252);
    ASSERT_EQ(System::Pos(s8.get(), h8.get(), offset), expected)
        << "case " << i << " offset " << offset;
  }
}

}  // namespace
