// UpCase over every AnsiChar and WideChar code.

#include <gtest/gtest.h>
#include <zuln/strings.h>

namespace {

using namespace System;

TEST(UpCase, OnlyAsciiLettersChange) {
  for (int c = 0; c < 256; ++c) {
    // The reference moves only codes 97 to 122, so 'a' (97) becomes 'A' (65). Comparing after the
    // same cast to char keeps codes above 127 right whether char is signed or not.
    char want = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    ASSERT_EQ(UpCase(static_cast<char>(c)), want) << c;
  }
  for (int c = 0; c < 0x10000; ++c) {
    char16_t want = static_cast<char16_t>(c >= 'a' && c <= 'z' ? c - 32 : c);
    ASSERT_EQ(UpCase(static_cast<char16_t>(c)), want) << c;
  }
  EXPECT_EQ(UpCase(u'q'), u'Q');
  EXPECT_EQ(UpCase(static_cast<char16_t>(0xE4)), 0xE4);
  EXPECT_EQ(UpCase(static_cast<char>(0xDF)), static_cast<char>(0xDF));
}

}  // namespace
