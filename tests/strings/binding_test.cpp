// The C++ binding: the objects are the variables, copies are the run-time's
// assignments, and the operators give the run-time's answers.

#include "fixture.h"

namespace {

using namespace strtest;
using zuln::AnsiString;
using zuln::UnicodeString;

constexpr kit::UnicodeConstant kConst(u"constant");

TEST(Binding, ObjectsAreExactlyTheVariable) {
  // The size of 4 ties these tests to a 32-bit target: the object is one pointer, with no room for
  // a vtable or a cached length.
  static_assert(sizeof(UnicodeString) == 4 && sizeof(AnsiString) == 4);
  UnicodeString s(u"abc");
  EXPECT_EQ(reinterpret_cast<char16_t*&>(s), s.get());
  EXPECT_EQ(&s.var(), reinterpret_cast<char16_t**>(&s));
  UnicodeString empty;
  EXPECT_EQ(empty.get(), nullptr);
  EXPECT_EQ(*empty.c_str(), 0);
  // An empty literal is stored as nil, not as a block of length 0.
  EXPECT_EQ(UnicodeString(u"").get(), nullptr);
}

TEST(Binding, CopyShareMoveAndDestroyCount) {
  UnicodeString s(u"shared");
  {
    UnicodeString t = s;
    EXPECT_EQ(t.get(), s.get());
    EXPECT_EQ(header(s.get()).refCnt, 2);
    // The move hands over t's reference instead of adding one, so the holders are now s and m and
    // the count stays 2.
    UnicodeString m = std::move(t);
    EXPECT_EQ(t.get(), nullptr);
    EXPECT_EQ(header(s.get()).refCnt, 2);
    m = s;  // self-sharing assignment
    EXPECT_EQ(header(s.get()).refCnt, 2);
  }
  EXPECT_EQ(header(s.get()).refCnt, 1);
  // A copy of a constant is a heap string; referencing() keeps the constant.
  UnicodeString k = UnicodeString::referencing(kConst.value());
  EXPECT_EQ(k.get(), kConst.value());
  UnicodeString c = k;
  EXPECT_NE(c.get(), kConst.value());
  EXPECT_EQ(header(c.get()).refCnt, 1);
  EXPECT_EQ(c, k);
  // Writing through unique() never shows in the other holder.
  UnicodeString d = s;
  // d and s share one block until this call; unique() moves d to its own block before the write.
  d.unique()[0] = u'S';
  EXPECT_EQ(u(d.get()), u"Shared");
  EXPECT_EQ(u(s.get()), u"shared");
}

TEST(Binding, OperationsAndOperators) {
  UnicodeString a1(u"abc"), b1(u"abd");
  EXPECT_TRUE(a1 < b1);
  EXPECT_TRUE(b1 > a1);
  EXPECT_TRUE(a1 <= a1);
  EXPECT_TRUE(a1 != b1);
  EXPECT_TRUE(UnicodeString() < a1);
  EXPECT_TRUE(UnicodeString(u"abc") == a1);
  UnicodeString c = a1 + b1;
  EXPECT_EQ(u(c.get()), u"abcabd");
  // The right operand is the variable being grown, so the old 6 characters have to be appended to
  // themselves, giving 12.
  c += c;
  EXPECT_EQ(c.length(), 12);
  // operator[] counts from 0, while pos, copy, erase and insert count from 1: c[11] is the
  // character that pos reports within "bd" at 11 and 12.
  EXPECT_EQ(c[11], u'd');
  EXPECT_EQ(c.pos(UnicodeString(u"bd")), 5);
  EXPECT_EQ(c.pos(UnicodeString(u"bd"), 6), 11);
  EXPECT_EQ(u(c.copy(4, 3).get()), u"abd");
  // Positions 4 to 9, "abdabc", go, which leaves "abc" and the final "abd".
  c.erase(4, 6);
  EXPECT_EQ(u(c.get()), u"abcabd");
  c.insert(UnicodeString(u"--"), 4);
  EXPECT_EQ(u(c.get()), u"abc--abd");
  EXPECT_EQ(u(UnicodeString::of_char(u'z', 3).get()), u"zzz");
}

TEST(Binding, ConversionsBetweenTheKinds) {
  UnicodeString w(u"caf\u00E9");
  AnsiString utf8 = w.to_ansi(65001);
  EXPECT_EQ(a(utf8.get()), "caf\xC3\xA9");
  EXPECT_EQ(utf8.code_page(), 65001);
  EXPECT_EQ(utf8.to_unicode(), w);
  AnsiString latin(w, 1252);
  EXPECT_EQ(a(latin.get()), "caf\xE9");
  // Comparison looks at bytes, not text: E9 against C3 A9 differs although both spell the same
  // word.
  EXPECT_TRUE(latin != utf8);
  // This converts the bytes as well as the label, which is why the two become equal.
  latin.set_code_page(65001);
  EXPECT_TRUE(latin == utf8);
  AnsiString raw("bytes", 65535);
  EXPECT_EQ(raw.code_page(), 65535);
  // The sum takes the left operand's label, and the right operand's bytes are appended as they
  // are.
  AnsiString sum = raw + AnsiString("!", 1252);
  EXPECT_EQ(a(sum.get()), "bytes!");
  EXPECT_EQ(sum.code_page(), 65535);
  // Bytes compare unsigned, 0x61 below 0xE9; as signed chars the order would be reversed.
  EXPECT_TRUE(AnsiString("a") < AnsiString("\xE9"));
}

}  // namespace
