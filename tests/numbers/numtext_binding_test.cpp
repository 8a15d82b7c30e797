// The C++ binding: zuln::str and zuln::val<T> reach the package's routines
// with the right widths and types.

#include <gtest/gtest.h>
#include <zuln/numtext.h>
#include <zuln/wstring.h>

#include <string>

namespace {

zuln::UnicodeString u(const char* ascii) {
  std::u16string w(ascii, ascii + std::char_traits<char>::length(ascii));
  return zuln::UnicodeString(w.data(), int32_t(w.size()));
}

TEST(Binding, StrOfEveryKind) {
  EXPECT_EQ(zuln::str(-42).view(), "-42");
  EXPECT_EQ(zuln::str(int16_t(-7), 4).view(), "  -7");
  EXPECT_EQ(zuln::str(INT64_MIN).view(), "-9223372036854775808");
  EXPECT_EQ(zuln::str(UINT64_MAX).view(), "18446744073709551615");
  EXPECT_EQ(zuln::str(4294967295u).view(), "4294967295");  // unsigned 32-bit: no sign
  EXPECT_EQ(zuln::str(1.5L, 8, 2).view(), "    1.50");
  EXPECT_EQ(zuln::str(1.0L).view(), " 1.00000000000000E+0000");
  std::string_view v = zuln::str(2.5L, 0, 0);
  EXPECT_EQ(v.size(), 1u);  // (the view of a temporary is read at once)
}

// str hands out the binding's one ShortString type, so its results take the
// type's own operations.
TEST(Binding, StrGivesTheBindingsShortString) {
  zuln::ShortString<> s = zuln::str(42);
  EXPECT_TRUE(s == zuln::ShortString<>("42"));
  s += zuln::str(-7, 3);
  EXPECT_EQ(s.view(), "42 -7");
  zuln::ShortString<4> narrow = zuln::str(123456);  // cut to the capacity
  EXPECT_EQ(narrow.view(), "1234");
}

TEST(Binding, ValOfEveryKind) {
  auto a = zuln::val<int32_t>(u("$FF"));
  EXPECT_EQ(a.value, 255);
  EXPECT_TRUE(a);
  auto b = zuln::val<int64_t>(u("12a"));
  EXPECT_EQ(b.value, 12);
  EXPECT_EQ(b.code, 3);
  EXPECT_FALSE(b);
  EXPECT_EQ(zuln::val<uint64_t>(u("18446744073709551615")).value, UINT64_MAX);
  EXPECT_EQ(zuln::val<double>(u("0.1")).value, 0.1);
  EXPECT_EQ(zuln::val<float>(u("0.1")).value, 0.1f);
  EXPECT_EQ(zuln::val<long double>(u("0.1")).value, 0.1L);
  EXPECT_EQ(zuln::val<double>(u("1.5x")).code, 4);
}

TEST(Binding, RecordsAreThePackagesTypes) {
  zuln::TDoubleRec d{-2.0};
  EXPECT_EQ(d.Exponent(), 1);
  EXPECT_EQ(d.SpecialType(), System::fsNegative);
  static_assert(sizeof(zuln::TExtended80Rec) == 10 && sizeof(zuln::TSingleRec) == 4);
}

}  // namespace
