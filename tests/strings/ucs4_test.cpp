// UCS-4: pairs only high + low, lone surrogates kept (so UTF-16 -> UCS-4 ->
// UTF-16 is exact), values above U+10FFFF written as U+FFFD, MaxLen in code
// points, and the empty array's range error.

#include "fixture.h"

#include <random>
#include <string>
#include <vector>

namespace {

using namespace strtest;

// Copies the array with its closing 0, which is why the expected lists below end in 0.
std::vector<uint32_t> elements(void* a) {
  auto* p = static_cast<uint32_t*>(a);
  return std::vector<uint32_t>(p, p + System::_DynArrayLength(a));
}

// Adds no terminator: v must bring its own 0, which lets a test choose the exact elements. The
// caller clears the array.
void* ucs4_of(const std::vector<uint32_t>& v) {
  void* a = nullptr;
  int32_t n = static_cast<int32_t>(v.size());
  System::DynArraySetLength(a, &System::UCS4String, 1, &n);
  for (size_t i = 0; i < v.size(); ++i) static_cast<uint32_t*>(a)[i] = v[i];
  return a;
}

TEST(UCS4, FromUtf16PairsOnlyHighThenLow) {
  struct Case {
    std::u16string text;
    std::vector<uint32_t> expected;
  } cases[] = {
      {u"\U0001F600", {0x1F600, 0}},  // one pair: the code point and 0
      {u"", {0}},
      {u"ab", {'a', 'b', 0}},
      {std::u16string{0xD800, u'A'}, {0xD800, 'A', 0}},       // a lone high keeps the 'A'
      {std::u16string{0xDC00, 0xD800}, {0xDC00, 0xD800, 0}},  // low then high: two lone ones
      {std::u16string{0xD800}, {0xD800, 0}},
      {std::u16string{0xDBFF, 0xDFFF, 0xDFFF}, {0x10FFFF, 0xDFFF, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected.size());
    char16_t* s = heap_u(c.text);
    void* a = nullptr;
    System::UnicodeStringToUCS4String(s, a);
    EXPECT_EQ(elements(a), c.expected);
    char16_t* w = nullptr;
    System::_WStrFromUStr(w, s);
    // The array still holds the first result, so this also checks that a conversion replaces what
    // was there.
    System::WideStringToUCS4String(w, a);
    EXPECT_EQ(elements(a), c.expected);
    System::_DynArrayClear(a, &System::UCS4String);
    System::_WStrClr(w);
    System::_UStrClr(s);
  }
}

TEST(UCS4, RoundTripOfRandomUnitsIsExact) {
  std::mt19937 rng(4);
  for (int round = 0; round < 1000; ++round) {
    std::u16string text(rng() % 40, 0);
    for (char16_t& c : text) {
      // A quarter of the units fall in 0xD800 to 0xDFFF, so lone, paired and reversed surrogates
      // turn up often. The others run from 1 to 0xFFFF; zero is left out.
      unsigned pick = rng() % 4;
      c = pick == 0 ? static_cast<char16_t>(0xD800 + rng() % 0x800)
                    : static_cast<char16_t>(1 + rng() % 0xFFFF);
    }
    char16_t* s = heap_u(text);
    void* a = nullptr;
    System::UnicodeStringToUCS4String(s, a);
    char16_t* back = nullptr;
    System::UCS4StringToUnicodeString(a, back);
    ASSERT_EQ(u(back), text) << round;
    char16_t* wide = nullptr;
    System::UCS4StringToWideString(a, wide);
    // An empty text may come back as a null pointer, which std::u16string must not be given.
    ASSERT_EQ(std::u16string(wide ? wide : u"", System::_WStrLen(wide)), text);
    System::_WStrClr(wide);
    System::_UStrClr(back);
    System::_UStrClr(s);
    System::_DynArrayClear(a, &System::UCS4String);
  }
}

TEST(UCS4, ToUtf16) {
  struct Case {
    std::vector<uint32_t> cps;
    std::u16string expected;
  } cases[] = {
      {{'a', 0}, u"a"},
      {{0x10FFFF, 0}, std::u16string{0xDBFF, 0xDFFF}},
      {{0x10000, 0}, std::u16string{0xD800, 0xDC00}},
      {{0x110041, 'x', 0}, u"\uFFFDx"},  // above U+10FFFF: no other character, U+FFFD
      {{0xFFFFFFFF, 0}, u"\uFFFD"},
      {{0}, u""},
      {{'a', 'b', 0x4E2D, 0}, u"ab\u4E2D"},
  };
  // 0x10000 is the first value that needs a pair, D800 DC00, and 0x10FFFF the last, DBFF DFFF.
  // 0x110041 becomes a single U+FFFD, and the 'x' after it is still converted.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cps.size());
    void* a = ucs4_of(c.cps);
    char16_t* r = nullptr;
    System::UCS4StringToUnicodeString(a, r);
    EXPECT_EQ(u(r), c.expected);
    char16_t* w = nullptr;
    System::UCS4StringToWideString(a, w);
    EXPECT_EQ(std::u16string(w ? w : u"", System::_WStrLen(w)), c.expected);
    System::_WStrClr(w);
    System::_UStrClr(r);
    System::_DynArrayClear(a, &System::UCS4String);
  }
  // No elements at all, not even the terminator.
  char16_t* r = heap_u(u"kept");
  // A null array lacks even the closing 0. The call must fail before it touches r, which therefore
  // starts with a text that can be checked afterwards.
  EXPECT_EQ(runtime_error_of([&] { System::UCS4StringToUnicodeString(nullptr, r); }),
            System::reRangeError);
  EXPECT_EQ(u(r), u"kept");
  System::_UStrClr(r);
  char16_t* w = nullptr;
  // The WideString conversion takes the same null array without an error and gives an empty
  // result.
  System::UCS4StringToWideString(nullptr, w);
  EXPECT_EQ(w, nullptr);
}

TEST(UCS4, FromCharacterPointerCountsCodePoints) {
  struct Case {
    const char16_t* s;
    int32_t max;
    std::vector<uint32_t> expected;
  } cases[] = {
      {u"abc", 2, {'a', 'b', 0}},
      {u"abc", 10, {'a', 'b', 'c', 0}},
      {u"a\U0001F600b", 2, {'a', 0x1F600, 0}},  // the pair is one code point
      {u"ab\0cd", 10, {'a', 'b', 0}},
      {u"abc", 0, {0}},
      {u"abc", -1, {0}},
      {nullptr, 5, {0}},
  };
  // With max 2, "a", U+1F600 and "b" give two elements though these take three units, so the pair
  // is not cut in half. A zero unit ends the text before max does, and a null pointer or a max of
  // 0 or less gives only the terminator.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.max);
    void* a = nullptr;
    System::WideCharToUCS4String(c.s, c.max, a);
    EXPECT_EQ(elements(a), c.expected);
    System::_DynArrayClear(a, &System::UCS4String);
  }
  // Longer than the 256 code points of one gathering step.
  std::u16string many(600, u'm');
  void* a = nullptr;
  System::WideCharToUCS4String(many.c_str(), 1000, a);
  // 600 characters take steps of 256, 256 and 88; the terminator makes 601.
  EXPECT_EQ(System::_DynArrayLength(a), 601);
  System::_DynArrayClear(a, &System::UCS4String);
}

TEST(UCS4, Chars) {
  // Even for a null array the result can be read and points at a 0.
  const uint32_t* z = System::PUCS4Chars(nullptr);
  ASSERT_NE(z, nullptr);
  EXPECT_EQ(*z, 0u);
  void* a = ucs4_of({7, 0});
  // An array with elements is handed back as it is, not copied.
  EXPECT_EQ(System::PUCS4Chars(a), a);
  System::_DynArrayClear(a, &System::UCS4String);
}

}  // namespace
