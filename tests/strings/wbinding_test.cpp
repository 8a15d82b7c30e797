// The binding's WideString, ShortString<N>, UTF-8 helpers, pinned-string
// guard and the TGUID / TMethod operators.

#include "fixture.h"

#include <zuln/wstring.h>

#include <oleauto.h>

namespace {

using strtest::u;

// Takes the stored length, so zeros inside the text are kept.
std::u16string w(const zuln::WideString& s) { return std::u16string(s.c_str(), s.length()); }

TEST(WideBinding, OwnsOneOleStringAndHandsItOver) {
  zuln::WideString a(u"alpha");
  zuln::WideString b = a;  // a copy of the characters, not of the pointer
  EXPECT_NE(a.get(), b.get());
  EXPECT_TRUE(a == b);
  b += zuln::WideString(u"!");
  EXPECT_EQ(w(b), u"alpha!");
  EXPECT_TRUE(a < b);
  EXPECT_EQ(w(b.copy(2, 3)), u"lph");
  EXPECT_EQ(b.pos(zuln::WideString(u"ha")), 4);
  // SysStringLen reads the count stored in front of the characters, so the pointer must be a real
  // OLE string: five letters and the added mark.
  EXPECT_EQ(SysStringLen(reinterpret_cast<BSTR>(const_cast<char16_t*>(b.get()))), 6u);

  char16_t* given = b.release();  // a COM out parameter: the caller frees it
  EXPECT_EQ(b.get(), nullptr);
  EXPECT_EQ(std::u16string(given, SysStringLen(reinterpret_cast<BSTR>(given))), u"alpha!");
  zuln::WideString c;
  c.attach(given);  // and takes one back over
  EXPECT_EQ(c.get(), given);
  EXPECT_EQ(c.to_unicode(), zuln::UnicodeString(u"alpha!"));
  zuln::WideString empty_ole;
  // The OS returns a non-null string of 0 units here. It must count as empty and equal a
  // WideString that holds nil.
  empty_ole.attach(reinterpret_cast<char16_t*>(SysAllocStringLen(nullptr, 0)));
  EXPECT_TRUE(empty_ole.empty());
  EXPECT_TRUE(empty_ole == zuln::WideString());
}

TEST(WideBinding, ShortStringCapacities) {
  zuln::ShortString<5> s("abcdefgh");  // cut to the capacity
  EXPECT_EQ(s.length(), 5);
  EXPECT_EQ(std::string(s.chars(), 5), "abcde");
  // One length byte and five characters, with no terminator and no padding.
  EXPECT_EQ(sizeof(s), 6u);
  zuln::ShortString<> big("xy");
  s = zuln::ShortString<5>("ab");
  s += big;
  s += big;  // capped at 5
  // The full text would be abxyxy, six characters, so the last one is dropped.
  EXPECT_EQ(std::string(s.chars(), s.length()), "abxyx");
  s.insert(zuln::ShortString<>("Q"), 1);
  // Q goes before the first character, which makes six again, and the final x falls off.
  EXPECT_EQ(std::string(s.chars(), s.length()), "Qabxy");
  EXPECT_EQ(s.pos(zuln::ShortString<>("bx")), 3);
  EXPECT_TRUE(zuln::ShortString<>("Qabxy") == s);
  EXPECT_EQ(compare(zuln::ShortString<>("Qa"), s), -1);
}

TEST(WideBinding, Utf8InAndOut) {
  // The second argument is a byte count: 2 for gr, 2 each for the accented letters, 1 each for e
  // and the space, and 4 for the last character.
  zuln::UnicodeString s = zuln::from_utf8(
      "gr\xC3\xBC\xC3\x9F"
      "e \xF0\x9F\x98\x80",
      12);
  EXPECT_EQ(u(s.get()), u"gr\u00FC\u00DFe \U0001F600");
  zuln::AnsiString back = zuln::to_utf8(s);
  EXPECT_EQ(back.code_page(), 65001);
  EXPECT_EQ(std::string(back.get(), back.length()),
            "gr\xC3\xBC\xC3\x9F"
            "e \xF0\x9F\x98\x80");
  // The invalid byte becomes one U+FFFD and its neighbours stay. The literal is split so that b is
  // not read as part of the hex escape.
  EXPECT_EQ(u(zuln::from_utf8("a\xFF"
                              "b",
                              3)
                  .get()),
            u"a\uFFFDb");
}

TEST(WideBinding, PinnedStringGuard) {
  zuln::UnicodeString s(u"pin me");
  zuln::UnicodeString other = s;  // shared
  {
    // Two variables share the text at this point, so writing through the pin must first give s a
    // copy of its own.
    zuln::PinnedString pin(s);
    pin.chars()[0] = u'P';
    EXPECT_EQ(u(s.get()), u"Pin me");
    EXPECT_EQ(u(other.get()), u"pin me");  // the other holder is untouched
    s = zuln::UnicodeString(u"reassigned");
    EXPECT_EQ(pin.chars()[0], u'P');  // still alive at the same place
  }
  EXPECT_EQ(u(other.get()), u"pin me");
}

TEST(WideBinding, GuidAndMethodOperators) {
  System::TGUID a = System::ObjCastGUID, b = a;
  EXPECT_TRUE(a == b);
  // Changes one bit in the very last byte, so a comparison that stops early would miss it.
  b.D4[7] ^= 1;
  EXPECT_TRUE(a != b);
  int x, y;
  System::TMethod m1{&x, &x}, m2{&y, &x};
  // The two differ in the first member only. The order of the addresses of x and y is not fixed,
  // so the expected value is computed.
  EXPECT_EQ(m1 < m2, &x < &y);
  EXPECT_TRUE(m1 == m1);
  EXPECT_TRUE(m1 <= m1 && m1 >= m1);
}

}  // namespace
