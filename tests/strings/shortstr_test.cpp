// ShortString and character-array helpers: flag comparisons (also on data
// that ends at a no-access page), copying and building with their caps,
// Copy/Delete/Insert/Pos, and the character-pointer conversions.

#include "fixture.h"

#include <kit/guard.h>

#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using Short = std::array<uint8_t, 256>;

// The length byte goes first and the characters follow. Only 255 bytes remain after it, so s may
// hold at most 255 characters. The zeroed array keeps the bytes past the text known.
Short ss(const std::string& s) {
  Short r{};
  r[0] = static_cast<uint8_t>(s.size());
  std::memcpy(r.data() + 1, s.data(), s.size());
  return r;
}
// Reads as many characters as the length byte says, so zero bytes inside the text are kept and
// leftovers behind it are ignored.
std::string str(const uint8_t* s) {
  return std::string(reinterpret_cast<const char*>(s + 1), s[0]);
}

// The reference order: plain unsigned byte comparison, then the lengths.
int reference_cmp(const std::string& a, const std::string& b) {
  // The lengths count only when the common part is equal: "b" against "abc" gives 1 although it is
  // shorter, while "ab" against "abc" gives -1.
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i)
    if (static_cast<uint8_t>(a[i]) != static_cast<uint8_t>(b[i]))
      return static_cast<uint8_t>(a[i]) < static_cast<uint8_t>(b[i]) ? -1 : 1;
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

TEST(ShortCompare, PStrCmpCases) {
  struct Case {
    const char *left, *right;
  } cases[] = {{"ab", "abc"},
               {"b", "abc"},
               {"", ""},
               {"", "a"},
               {"abcd", "abcd"},
               {"abcde", "abcdf"},
               {"abcdx", "abcd"},
               {"\xFF", "\x01"},
               {"a\x80", "a\x7F"},
               {"abcdefgh", "abcdefgi"},
               {"abcdefghi", "abcdefgh"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.left << " vs " << c.right);
    Short l = ss(c.left), r = ss(c.right);
    EXPECT_EQ(kit::PStrCmp(l.data(), r.data()), reference_cmp(c.left, c.right));
    // Swapping the sides also covers the case where the longer string, or the greater byte, is on
    // the other side.
    EXPECT_EQ(kit::PStrCmp(r.data(), l.data()), reference_cmp(c.right, c.left));
  }
}

// Random arrays differing at every position of a word, against the
// reference loop.
TEST(ShortCompare, ArrayComparisonsAgainstAPlainLoop) {
  // A fixed seed, so a failing round comes back on the next run.
  std::mt19937 rng(15);
  for (int round = 0; round < 400; ++round) {
    int n = static_cast<int>(rng() % 13);
    std::string a(n, 0);
    for (char& ch : a) ch = static_cast<char>(rng());
    std::string b = a;
    // Every fourth round stays equal. In the others one byte is drawn anew, which can by chance
    // give the old value, so the result is taken from the reference and not assumed to differ.
    if (n > 0 && round % 4 != 0) b[rng() % n] = static_cast<char>(rng());
    SCOPED_TRACE(n);
    EXPECT_EQ(kit::AStrCmp(a.data(), b.data(), n), reference_cmp(a, b));
    std::u16string wa(n, 0), wb(n, 0);
    for (int i = 0; i < n; ++i) {
      // Times 257 puts the byte in both halves of the unit, 0x80 becoming 0x8080. The order of the
      // units is then the order of the bytes, and one reference result serves both comparisons.
      wa[i] = static_cast<char16_t>(static_cast<uint8_t>(a[i]) * 257);
      wb[i] = static_cast<char16_t>(static_cast<uint8_t>(b[i]) * 257);
    }
    EXPECT_EQ(kit::WStrLCmp(wa.data(), wb.data(), n), reference_cmp(a, b));
  }
  // With a count of 0 the differing characters must not be looked at.
  EXPECT_EQ(kit::AStrCmp("x", "y", 0), 0);
  EXPECT_EQ(kit::WStrLCmp(u"x", u"y", 0), 0);
  EXPECT_EQ(kit::WStrLCmp(u"\x8000", u"\x7FFF", 1), 1);  // units are unsigned
}

// Every word-wide reader on data whose last needed byte is the last one
// before a no-access page.
TEST(ShortCompare, DataEndingAtANoAccessPage) {
  // Lengths 0 to 9 lie below, at and just above both a 4-byte and an 8-byte word.
  for (int n = 0; n <= 9; ++n) {
    SCOPED_TRACE(n);
    std::string text(n, 'm');
    Short copy = ss(text), longer = ss(text + "m");
    {
      // The length byte and n characters fill the space exactly, so reading one byte more would
      // fault.
      kit::PageEndBuffer page(n + 1);
      // Proves first that the guard page really faults; without that, the checks below could pass
      // while reading too far.
      ASSERT_EQ(
          kit::seh_try([](void* g) { (void)*static_cast<volatile uint8_t*>(g); }, page.guard()),
          EXCEPTION_ACCESS_VIOLATION);
      auto* edge = static_cast<uint8_t*>(page.place(copy.data(), n + 1));
      EXPECT_EQ(kit::PStrCmp(edge, copy.data()), 0);
      EXPECT_EQ(kit::PStrCmp(copy.data(), edge), 0);
      // The n characters are equal, so only the length decides, and no byte after edge's last one
      // may be read to find that out.
      EXPECT_EQ(kit::PStrCmp(edge, longer.data()), -1);
      EXPECT_EQ(kit::PStrCmp(longer.data(), edge), 1);
      EXPECT_EQ(System::Pos(copy.data(), edge), n == 0 ? 0 : 1);
      // Searching for one character from offset n makes the last byte before the guard the match:
      // with n = 5 the answer is 5. For n = 0 both strings are empty and the answer is 0.
      Short last = ss(n == 0 ? "" : "m");
      EXPECT_EQ(System::Pos(last.data(), edge, n), n == 0 ? 0 : n);
    }
    {
      kit::PageEndBuffer page(n);
      auto* edge = static_cast<char*>(page.place(text.data(), n));
      EXPECT_EQ(kit::AStrCmp(edge, text.data(), n), 0);
      // No terminator before the guard: the copy stops at MaxLength.
      Short out{};
      System::_CLenToPasStr(out.data(), edge, n);
      EXPECT_EQ(str(out.data()), text);
    }
    {
      std::u16string units(n, u'm');
      // Two bytes a unit, so the last unit ends at the guard page.
      kit::PageEndBuffer page(2 * n);
      auto* edge = static_cast<char16_t*>(page.place(units.data(), 2 * n));
      EXPECT_EQ(kit::WStrLCmp(edge, units.data(), n), 0);
    }
  }
}

TEST(ShortBuild, CopyAndConcatenateWithCaps) {
  Short d{};
  Short src = ss("hello");
  System::_PStrCpy(d.data(), src.data());
  EXPECT_EQ(str(d.data()), "hello");
  System::_PStrNCpy(d.data(), src.data(), 3);
  EXPECT_EQ(str(d.data()), "hel");
  // A cap above the source's length adds nothing: five characters stay five.
  System::_PStrNCpy(d.data(), src.data(), 200);
  EXPECT_EQ(str(d.data()), "hello");

  Short a200 = ss(std::string(200, 'a'));
  Short b100 = ss(std::string(100, 'b'));
  // 200 + 100 = 300 does not fit in a length byte, so only 255 - 200 = 55 characters of the source
  // are taken.
  System::_PStrCat(a200.data(), b100.data());
  EXPECT_EQ(str(a200.data()), std::string(200, 'a') + std::string(55, 'b'));

  struct NCatCase {
    const char *dest, *source;
    int32_t max;
    const char* expected;
  } ncats[] = {{"abc", "de", 10, "abcde"},
               {"abc", "defgh", 5, "abcde"},
               {"abcdefghijkl", "x", 10, "abcdefghijkl"},
               {"abc", "x", 3, "abc"},
               {"abc", "x", -1, "abc"},
               {"", "xyz", 2, "xy"}};
  // The room is max less the present length: "abc" with max 5 takes "de" out of "defgh". A
  // destination already longer than max, 12 against 10, is left alone and not cut, and a negative
  // max adds nothing.
  for (const NCatCase& c : ncats) {
    SCOPED_TRACE(c.max);
    Short x = ss(c.dest), y = ss(c.source);
    System::_PStrNCat(x.data(), y.data(), c.max);
    EXPECT_EQ(str(x.data()), c.expected);
  }
  Short self = ss("ab");
  // The source is the destination, so the copy must go by the length from before the call, 2.
  System::_PStrCat(self.data(), self.data());
  EXPECT_EQ(str(self.data()), "abab");

  Short s = ss("abcdef");
  System::_SetLength(s.data(), 2);
  EXPECT_EQ(str(s.data()), "ab");
  EXPECT_EQ(s[3], 'c');  // characters untouched
  System::_SetString(s.data(), "xyz", 3);
  EXPECT_EQ(str(s.data()), "xyz");
  System::_SetString(s.data(), nullptr, 5);  // only the length
  // The bytes after the length were x, y, z, d, e, f; a length of 5 brings the old "de" back into
  // view.
  EXPECT_EQ(str(s.data()), "xyzde");
}

TEST(ShortEdit, CopyDeleteInsertPos) {
  struct CopyCase {
    const char* s;
    int32_t index, count;
    const char* expected;
  } copies[] = {
      {"abc", 0, 2, "ab"}, {"abc", 4, 1, ""},  {"abc", 2, 100, "bc"},        {"", 1, 1, ""},
      {"abc", -9, 1, "a"}, {"abc", 3, -1, ""}, {"abc", 1, 0x7FFFFFFF, "abc"}};
  // An index below 1 counts as 1 and the count is not shortened for it, so -9 with 1 gives "a". In
  // the last case index plus count would not fit in 32 bits, yet the whole string must come back.
  for (const CopyCase& c : copies) {
    SCOPED_TRACE(testing::Message() << c.index << "," << c.count);
    Short s = ss(c.s), r{};
    System::_Copy(s.data(), c.index, c.count, r.data());
    EXPECT_EQ(str(r.data()), c.expected);
  }
  Short in_place = ss("0123456789");
  System::_Copy(in_place.data(), 4, 3, in_place.data());
  EXPECT_EQ(str(in_place.data()), "345");

  struct DeleteCase {
    const char* s;
    int32_t index, count;
    const char* expected;
  } deletes[] = {{"abc", 2, 5, "a"},   {"abc", 0, 1, "abc"}, {"abc", 4, 1, "abc"},
                 {"abc", 1, 0, "abc"}, {"abcd", 2, 2, "ad"}, {"abc", 1, 0x7FFFFFFF, ""}};
  // Unlike Copy, an index outside the string is not moved to its edge: 0 and 4 on "abc" delete
  // nothing. Only the count is clipped.
  for (const DeleteCase& c : deletes) {
    SCOPED_TRACE(testing::Message() << c.index << "," << c.count);
    Short s = ss(c.s);
    System::_Delete(s.data(), c.index, c.count);
    EXPECT_EQ(str(s.data()), c.expected);
  }

  struct InsertCase {
    const char *source, *s;
    int32_t max, index;
    const char* expected;
  } inserts[] = {{"xy", "abc", 4, 0, "xyab"},    {"xy", "abc", 255, 9, "abcxy"},
                 {"xy", "abc", 255, 2, "axybc"}, {"xy", "abc", 3, 4, "abc"},
                 {"", "abc", 255, 1, "abc"},     {"xy", "", 1, 1, "x"}};
  // The index is clamped, so 9 appends to "abc". The result is then cut to max: "xy" before "abc"
  // is "xyabc", and max 4 leaves "xyab".
  for (const InsertCase& c : inserts) {
    SCOPED_TRACE(testing::Message() << c.max << "," << c.index);
    Short source = ss(c.source), s = ss(c.s);
    System::_Insert(source.data(), s.data(), c.max, c.index);
    EXPECT_EQ(str(s.data()), c.expected);
  }
  Short full = ss(std::string(250, 'f')), ten = ss("0123456789");
  // 10 + 250 = 260, so the last five characters of the old text fall off and 245 remain.
  System::_Insert(ten.data(), full.data(), 255, 1);
  EXPECT_EQ(str(full.data()), "0123456789" + std::string(245, 'f'));
  Short me = ss("ab");
  // Source and target are one buffer: "a", then the old "ab", then "b". Moving the tail must not
  // spoil the source.
  System::_Insert(me.data(), me.data(), 255, 2);
  EXPECT_EQ(str(me.data()), "aabb");

  Short hay = ss("abcabc"), bc = ss("bc"), empty = ss("");
  EXPECT_EQ(System::Pos(bc.data(), hay.data()), 2);
  // The result counts from the start of the string, not from the offset.
  EXPECT_EQ(System::Pos(bc.data(), hay.data(), 3), 5);
  // From position 6 only "c" is left, too short for a match.
  EXPECT_EQ(System::Pos(bc.data(), hay.data(), 6), 0);
  EXPECT_EQ(System::Pos(bc.data(), hay.data(), 0), 0);
  EXPECT_EQ(System::Pos(empty.data(), hay.data()), 0);
  Short long_hay = ss(std::string(100, 'z') + "needle" + std::string(20, 'z')),
        needle = ss("needle");
  EXPECT_EQ(System::Pos(needle.data(), long_hay.data()), 101);  // the vector path
}

TEST(ShortPointers, ToAndFromCharacterPointers) {
  Short d{};
  System::_CToPasStr(d.data(), "zero\0after");
  EXPECT_EQ(str(d.data()), "zero");
  System::_CToPasStr(d.data(), nullptr);
  EXPECT_EQ(d[0], 0);
  std::string t300(300, 't');
  System::_CLenToPasStr(d.data(), t300.c_str(), 1000);
  EXPECT_EQ(str(d.data()), std::string(255, 't'));
  System::_CLenToPasStr(d.data(), t300.c_str(), -1);  // unsigned: above 255
  EXPECT_EQ(d[0], 255);
  System::_CLenToPasStr(d.data(), "abcdef", 3);
  EXPECT_EQ(str(d.data()), "abc");
  System::_CToPasStr(d.data(), t300.c_str());
  EXPECT_EQ(d[0], 255);

  System::_ArrayToPasStr(d.data(), "a\0b", 3);  // zero bytes kept
  EXPECT_EQ(str(d.data()), std::string("a\0b", 3));
  System::_ArrayToPasStr(d.data(), t300.c_str(), 300);
  EXPECT_EQ(d[0], 255);

  Short s = ss("caf\xE9");
  char c[8];
  // The fill makes sure that a zero found at c[4] was written by the call.
  std::memset(c, '#', sizeof c);
  System::_PasToCStr(s.data(), c);
  EXPECT_EQ(std::string(c, 5), std::string("caf\xE9\0", 5));
  char16_t wbuf[8];
  System::_PasToWCStr(s.data(), wbuf);
  EXPECT_EQ(std::u16string(wbuf, 5), std::u16string(u"caf\u00E9\0", 5));  // whatever the code page
}

TEST(ShortConstants, KitLayout) {
  // The size comes from the capacity, one length byte and 10 characters, while the length byte
  // holds the 4 characters in use.
  static constexpr kit::ShortConstant<10> k("name");
  EXPECT_EQ(sizeof(k), 11u);
  EXPECT_EQ(k.value()[0], 4);
  EXPECT_EQ(str(k.value()), "name");
}

}  // namespace
