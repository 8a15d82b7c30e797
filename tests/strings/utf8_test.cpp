// UTF-8: every conversion checked against the OS's own answer (random
// bytes, random valid text, random UTF-16 with lone surrogates, and the
// classic ill-formed sequences placed after a vector's worth of ASCII), the
// terminator rules of the buffer routines, the string forms, and the
// identifier comparisons with and without a locale the OS accepts.

#include "fixture.h"

#include <kit/guard.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace strtest;

// The OS's conversions, called directly: the expected values.
std::u16string os_to_utf16(const std::string& s) {
  // MultiByteToWideChar fails when it is told that the source has 0 bytes, so the empty text is
  // answered here without asking.
  if (s.empty()) return u"";
  // The first call has no buffer and only returns the number of units needed. With flags 0,
  // ill-formed bytes come out as U+FFFD instead of making the call fail. The length is explicit,
  // so no terminator is counted and zeros inside the text are ordinary characters.
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::u16string r(n, 0);
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()),
                      reinterpret_cast<wchar_t*>(r.data()), n);
  return r;
}
// The same two-call pattern in the other direction. Flags 0 matter here too: a lone surrogate is
// replaced by the bytes EF BF BD, where a stricter flag would make the call fail.
std::string os_to_utf8(const std::u16string& s) {
  if (s.empty()) return "";
  auto* w = reinterpret_cast<const wchar_t*>(s.data());
  int n =
      WideCharToMultiByte(CP_UTF8, 0, w, static_cast<int>(s.size()), nullptr, 0, nullptr, nullptr);
  std::string r(n, 0);
  WideCharToMultiByte(CP_UTF8, 0, w, static_cast<int>(s.size()), r.data(), n, nullptr, nullptr);
  return r;
}

// Texts are compared as hex so that a failure message shows zeros and unprintable bytes. The loop
// variable must be unsigned: a negative char would be widened to something like FFFFFFC3 and then
// cut by the small buffer.
std::string hex(const std::string& s) {
  std::string r;
  // Holds exactly two digits, a space and the terminator.
  char b[4];
  for (unsigned char c : s) {
    snprintf(b, sizeof b, "%02X ", c);
    r += b;
  }
  return r;
}
std::string hex(const std::u16string& s) {
  std::string r;
  // Four digits, a space and the terminator.
  char b[6];
  for (char16_t c : s) {
    snprintf(b, sizeof b, "%04X ", c);
    r += b;
  }
  return r;
}

// Every way into UTF-16 must give the OS's units: the string form, the
// count form, a buffer with room to spare, and a buffer one unit short.
void expect_utf16_like_os(const std::string& bytes) {
  // Puts the input bytes into the message of every failure below. The random tests depend on it,
  // since nothing else there tells which text broke.
  SCOPED_TRACE(hex(bytes));
  std::u16string expected = os_to_utf16(bytes);
  char* raw = heap_a(bytes, 65001);
  // Starts as nil because the call replaces the string the variable holds, so a random pointer
  // here would be taken for an old value.
  char16_t* got = nullptr;
  System::UTF8ToUnicodeString(raw, got);
  EXPECT_EQ(hex(u(got)), hex(expected));
  uint32_t n = static_cast<uint32_t>(bytes.size());
  // The empty text goes through the string form only; with an empty source the buffer forms have
  // rules of their own, tested in TerminatorRules.
  if (!bytes.empty()) {
    // A null destination asks for the count. The source length is explicit, so the answer has no
    // terminator in it.
    EXPECT_EQ(System::Utf8ToUnicode(nullptr, 0, bytes.data(), n), expected.size());
    // The filler is not zero, so the zero found behind the text can only have been written by the
    // call.
    std::vector<char16_t> room(expected.size() + 8, 0x5A5A);
    uint32_t r =
        System::Utf8ToUnicode(room.data(), static_cast<uint32_t>(room.size()), bytes.data(), n);
    // With room to spare the result includes the added terminator: a text of 3 units gets a buffer
    // of 11 and the call returns 4.
    EXPECT_EQ(r, expected.size() + 1);
    EXPECT_EQ(hex(std::u16string(room.data(), expected.size())), hex(expected));
    EXPECT_EQ(room[expected.size()], 0);
    // A single unit is left out because one less is a capacity of 0, which asks for the count
    // instead of being refused.
    if (expected.size() > 1) {
      // Too small even for the text without a terminator, so the call must return 0 and not the
      // length of a part.
      std::vector<char16_t> tight(expected.size() - 1);
      EXPECT_EQ(
          System::Utf8ToUnicode(tight.data(), static_cast<uint32_t>(tight.size()), bytes.data(), n),
          0u);
    }
  }
  System::_UStrClr(got);
  System::_LStrClr(raw);
}

// The counterpart for UTF-8 output, with the same four ways in. The units may hold lone
// surrogates, for which the OS's replacement is the expected value.
void expect_utf8_like_os(const std::u16string& units) {
  SCOPED_TRACE(hex(units));
  std::string expected = os_to_utf8(units);
  char16_t* text = heap_u(units);
  char* got = nullptr;
  System::UTF8Encode(text, got);
  EXPECT_EQ(hex(a(got)), hex(expected));
  // An empty text gives a null pointer, which has no header to read.
  if (got) EXPECT_EQ(header(got).codePage, 65001);
  uint32_t n = static_cast<uint32_t>(units.size());
  if (!units.empty()) {
    EXPECT_EQ(System::UnicodeToUtf8(nullptr, 0, units.data(), n), expected.size());
    std::vector<char> room(expected.size() + 8, '#');
    uint32_t r =
        System::UnicodeToUtf8(room.data(), static_cast<uint32_t>(room.size()), units.data(), n);
    EXPECT_EQ(r, expected.size() + 1);
    EXPECT_EQ(hex(std::string(room.data(), expected.size())), hex(expected));
    // As in the other direction: one byte less than 1 would be capacity 0, a request for the
    // count.
    if (expected.size() > 1) {
      std::vector<char> tight(expected.size() - 1);
      EXPECT_EQ(
          System::UnicodeToUtf8(tight.data(), static_cast<uint32_t>(tight.size()), units.data(), n),
          0u);
    }
  }
  System::_LStrClr(got);
  System::_UStrClr(text);
}

TEST(Utf8LikeTheOS, IllFormedSequencesAfterAVectorOfAscii) {
  // Overlong forms, an encoded surrogate, a value above U+10FFFF, bytes that can never lead, stray
  // continuation bytes and sequences cut short. The last entry, EF BF BF, is well formed: it is
  // U+FFFF and must pass through as one unit.
  const std::string cases[] = {"\xC0\x80",
                               "\xE0\x80\x80",
                               "\xED\xA0\x80",
                               "\xF4\x90\x80\x80",
                               "\xF5",
                               "\xE2\x82"
                               "A",
                               "\x80",
                               "\xBF\xBF",
                               "\xC2",
                               "\xE2\x82",
                               "\xF0\x9F\x98",
                               "\xF8\x88\x80\x80\x80",
                               "\xFF",
                               "\xC1\xBF",
                               "\xF0\x80\x80\x80",
                               "\xEF\xBF\xBF"};
  for (const std::string& bad : cases) {
    // The prefixes put the bad bytes at the start, at an odd position and behind 19 ASCII bytes,
    // more than one 16-byte vector. The suffixes let a cut sequence meet the end of the input, one
    // more character or a long ASCII run. That makes nine texts for each case.
    for (const std::string& before : {std::string(), std::string("a"), std::string(19, 'v')})
      for (const std::string& after : {std::string(), std::string("z"), std::string(33, 't')})
        expect_utf16_like_os(before + bad + after);
  }
  // The OS never makes them into characters: encoded surrogates and values
  // above U+10FFFF come out as U+FFFD only.
  char16_t* r = nullptr;
  // The literal is split before B because a hex escape takes in every hex digit that follows:
  // \x80B would be one oversized escape.
  char* s = heap_a(
      "\xED\xA0\x80"
      "\xF4\x90\x80\x80"
      "B",
      65001);
  System::UTF8ToUnicodeString(s, r);
  for (char16_t c : u(r)) EXPECT_TRUE(c == 0xFFFD || c == u'B') << std::hex << int(c);
  // The ASCII letter right after the broken bytes must survive; a decoder that skipped a fixed
  // number of bytes could swallow it.
  EXPECT_EQ(u(r).back(), u'B');
  System::_UStrClr(r);
  System::_LStrClr(s);
}

TEST(Utf8LikeTheOS, RandomBytes) {
  // A fixed seed gives the same sequence on each run, so a failing round can be repeated.
  std::mt19937 rng(1515);
  // Bytes on both sides of the borders where UTF-8 rules change: the ends of the continuation
  // range, the narrower second-byte limits at 8F/90 and 9F/A0, and the first and last lead bytes
  // of the sequence lengths.
  const uint8_t interesting[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF,
                                 0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xEC, 0xED, 0xEE,
                                 0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xFF};
  for (int round = 0; round < 3000; ++round) {
    size_t n = rng() % 70;
    std::string s(n, 0);
    for (char& c : s) {
      // One byte in four is arbitrary, one in four comes from the list, and the other half is
      // printable ASCII from 0x20 to 0x7E. The mix gives ASCII runs broken at random places.
      unsigned pick = rng() % 4;
      c = static_cast<char>(pick == 0   ? rng()
                            : pick == 1 ? interesting[rng() % sizeof interesting]
                                        : 0x20 + rng() % 0x5F);
    }
    expect_utf16_like_os(s);
    // Stops at the first bad round, so one defect does not print thousands of failures.
    if (HasFailure()) break;
  }
}

// Makes well-formed UTF-16 only. The count is in code points, so the result can have up to twice
// as many units. Four of the five equally likely choices stand for the UTF-8 lengths of one to
// four bytes, and the fifth adds more printable ASCII.
std::u16string random_text(std::mt19937& rng, size_t code_points) {
  std::u16string s;
  for (size_t i = 0; i < code_points; ++i) {
    uint32_t cp;
    switch (rng() % 5) {
      case 0:
        // The range includes U+0000, so the texts also carry zeros in the middle.
        cp = rng() % 0x80;
        break;
      case 1:
        // From U+0080 to U+07FF, the characters of two bytes.
        cp = 0x80 + rng() % 0x780;
        break;
      case 2:
        // From U+0800 to U+FFFF. Values in the surrogate range are drawn again, because a lone one
        // would make the text ill-formed and it would not survive the way there and back.
        do cp = 0x800 + rng() % 0xF800;
        while (cp >= 0xD800 && cp <= 0xDFFF);
        break;
      case 3:
        // From U+10000 to U+10FFFF, the characters that need a pair.
        cp = 0x10000 + rng() % 0x100000;
        break;
      default:
        cp = 0x20 + rng() % 0x5F;
        break;
    }
    if (cp < 0x10000) {
      s += static_cast<char16_t>(cp);
    } else {
      // For U+1F600 the difference is 0xF600, whose upper bits give 0x3D and so D83D. The low ten
      // bits are 0x200, which gives DE00. The second half needs no subtraction, since 0x10000 has
      // no bits there.
      s += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      s += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    }
  }
  return s;
}

TEST(Utf8LikeTheOS, RandomValidTextBothWays) {
  std::mt19937 rng(7);
  for (int round = 0; round < 2000; ++round) {
    std::u16string text = random_text(rng, rng() % 60);
    expect_utf8_like_os(text);
    // The OS's bytes for the same text are the input of the way back, so this call sees only
    // well-formed UTF-8.
    expect_utf16_like_os(os_to_utf8(text));
    if (HasFailure()) break;
  }
}

TEST(Utf8LikeTheOS, RandomUnitsWithLoneSurrogates) {
  std::mt19937 rng(99);
  // The first and last unit of both surrogate halves, with ordinary and extreme units between
  // them. The draw below uses the literal 9, which must stay equal to the length of this list.
  const char16_t interesting[] = {0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0x0041,
                                  0x00E9, 0xFFFF, 0x0000, 0xFFFD};
  for (int round = 0; round < 2000; ++round) {
    std::u16string s(rng() % 50, 0);
    // About a third of the units come from the list. A high half may land before a low one by
    // chance, so real pairs turn up among the lone halves.
    for (char16_t& c : s)
      c = rng() % 3 == 0 ? interesting[rng() % 9] : static_cast<char16_t>(0x20 + rng() % 0x60);
    expect_utf8_like_os(s);
    if (HasFailure()) break;
  }
  expect_utf8_like_os(std::u16string(20, u'x') + u"\xD800" + u"A");  // a lone one ends as EF BF BD
  // The line above only shows that both sides agree; this one states the bytes themselves.
  EXPECT_EQ(hex(os_to_utf8(u"\xD800")), "EF BF BD ");
}

TEST(Utf8Buffers, TerminatorRules) {
  // The buffer is reused without being cleared, so the checks look only at as many bytes as the
  // call reported.
  char buf[8];
  // 'a', 'b', U+00E9 need 4 bytes: the two-byte character gives way to the zero.
  EXPECT_EQ(System::UnicodeToUtf8(buf, 4, u"ab\u00E9", 3), 3u);
  // The bytes would be 61 62 C3 A9 and fill all four places. The zero goes where C3 would stand,
  // because half a character may not stay, and the result 3 is two letters plus the zero.
  EXPECT_EQ(std::string(buf, 3), std::string("ab\0", 3));
  // Room to spare: the zero follows and is counted.
  EXPECT_EQ(System::UnicodeToUtf8(buf, 8, u"ab\u00E9", 3), 5u);
  EXPECT_EQ(std::string(buf, 5), std::string("ab\xC3\xA9\0", 5));
  // Zero-terminated source: its own terminator is converted and counted.
  EXPECT_EQ(System::UnicodeToUtf8(buf, 8, u"xyz", 0xFFFFFFFFu), 4u);
  // This overload takes the capacity last and no source length, so the source must be
  // zero-terminated.
  EXPECT_EQ(System::UnicodeToUtf8(buf, u"xyz", 8), 4u);
  EXPECT_EQ(std::string(buf, 4), std::string("xyz\0", 4));
  EXPECT_EQ(System::UnicodeToUtf8(nullptr, 0, u"xyz", 0xFFFFFFFFu), 4u);  // the count includes it
  EXPECT_EQ(System::UnicodeToUtf8(buf, 8, nullptr, 3), 0u);
  EXPECT_EQ(System::UnicodeToUtf8(buf, 8, u"abc", 0), 0u);  // no units: the OS refuses
  EXPECT_EQ(System::UnicodeToUtf8(buf, 2, u"abc", 3), 0u);  // too small for the whole text
  EXPECT_EQ(System::UnicodeToUtf8(buf, 0, u"abc", 3), 3u);  // capacity 0: the count

  char16_t w[8];
  // U+1F600 is a pair: exactly filling the buffer with it drops the pair.
  EXPECT_EQ(System::Utf8ToUnicode(w, 3, "a\xF0\x9F\x98\x80", 5), 2u);
  // The text needs three units, a and the pair D83D DE00, and there are three places. Keeping the
  // first half would leave a lone surrogate, so the zero goes to index 1 and the result is 2.
  EXPECT_EQ(w[0], u'a');
  EXPECT_EQ(w[1], 0);
  EXPECT_EQ(System::Utf8ToUnicode(w, 3, "abc", 3),
            3u);  // full with single units: the last gives way
  EXPECT_EQ(std::u16string(w, 3), std::u16string(u"ab\0", 3));
  EXPECT_EQ(System::Utf8ToUnicode(w, 8, "abc", 0xFFFFFFFFu), 4u);
  // Again the overload with the capacity last and a zero-terminated source.
  EXPECT_EQ(System::Utf8ToUnicode(w, "abc", 8), 4u);
  EXPECT_EQ(System::Utf8ToUnicode(nullptr, 0, "abc", 3), 3u);
  EXPECT_EQ(System::Utf8ToUnicode(w, 0, "abc", 3), 3u);
  EXPECT_EQ(System::Utf8ToUnicode(w, 8, nullptr, 3), 0u);
  EXPECT_EQ(System::Utf8ToUnicode(w, 2, "abc", 3), 0u);
}

TEST(Utf8Strings, EncodeForms) {
  // One variable takes the results in turn, so the later calls also have to replace an older
  // value.
  char* r = nullptr;
  char16_t* astral = heap_u(u"\U0001F600");
  System::UTF8Encode(astral, r);
  EXPECT_EQ(a(r), "\xF0\x9F\x98\x80");
  EXPECT_EQ(header(r).codePage, 65001);
  System::AnsiToUtf8(astral, r);
  EXPECT_EQ(a(r), "\xF0\x9F\x98\x80");
  // The cast selects the overload, since a bare nullptr would fit several. A nil source must empty
  // the result, which still holds the previous text.
  System::UTF8Encode(static_cast<const char16_t*>(nullptr), r);
  EXPECT_EQ(r, nullptr);

  char16_t* wide = nullptr;
  // An OLE string, so it is released at the end with _WStrClr and not together with the others.
  System::_WStrFromPWCharLen(wide, u"w\u00E9", 2);
  // Both string kinds are plain char16_t pointers here; the OleChar type is what selects the
  // WideString overload.
  System::UTF8Encode(reinterpret_cast<const System::OleChar*>(wide), r);
  EXPECT_EQ(a(r), "w\xC3\xA9");

  // A RawByteString already in UTF-8 is shared; another code page is converted.
  char* utf8 = heap_a("\xC3\xA9", 65001);
  System::UTF8Encode(utf8, r);
  // The same address shows that nothing was copied. Both variables now hold the block, and r gives
  // up its share in the next call, so utf8 stays usable further down.
  EXPECT_EQ(r, utf8);
  char* latin = heap_a("\xE9", 1252);
  System::UTF8Encode(latin, r);
  EXPECT_EQ(a(r), "\xC3\xA9");
  EXPECT_EQ(header(r).codePage, 65001);

  uint8_t b[16];
  char16_t* abc = heap_u(u"abc");
  // One byte of b is the length, which leaves the 15 passed here for the text.
  System::UTF8Encode(abc, b, 15);
  EXPECT_EQ(b[0], 4);  // the terminator counts
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b + 1), 4), std::string("abc\0", 4));

  uint8_t s[256];
  char16_t* a255 = heap_u(std::u16string(255, u'a'));
  System::UTF8EncodeToShortString(a255, s);
  // The 255 bytes fill the buffer, so the last letter gives way to the terminator. This form does
  // not count the terminator in the length byte, which leaves 254.
  EXPECT_EQ(s[0], 254);
  char16_t* a300 = heap_u(std::u16string(300, u'a'));
  System::UTF8EncodeToShortString(a300, s);
  EXPECT_EQ(s[0], 0);  // the OS refuses a buffer that cannot hold it all
  System::UTF8EncodeToShortString(reinterpret_cast<const System::OleChar*>(wide), s);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(s + 1), s[0]), "w\xC3\xA9");
  System::UTF8EncodeToShortString(utf8, s);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(s + 1), s[0]), "\xC3\xA9");
  System::UTF8EncodeToShortString(latin, s);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(s + 1), s[0]), "\xC3\xA9");

  for (char* p : {r, utf8, latin}) System::_LStrClr(p);
  for (char16_t* p : {astral, abc, a255, a300}) System::_UStrClr(p);
  System::_WStrClr(wide);
}

TEST(Utf8Strings, DecodeForms) {
  char16_t* r = nullptr;
  char* raw = heap_a("\xC3\xA9t\xC3\xA9", 65001);
  System::UTF8ToUnicodeString(raw, r);
  EXPECT_EQ(u(r), u"\u00E9t\u00E9");
  System::UTF8ToString(raw, r);
  EXPECT_EQ(u(r), u"\u00E9t\u00E9");
  System::Utf8ToAnsi(raw, r);
  EXPECT_EQ(u(r), u"\u00E9t\u00E9");
  System::UTF8ToUnicodeString(static_cast<const char*>(nullptr), r);
  EXPECT_EQ(r, nullptr);

  // The Utf8Text type selects the overload for zero-terminated text. A plain char pointer would
  // select the one for long strings, used above.
  auto z = [](const char* s) { return reinterpret_cast<const System::Utf8Text*>(s); };
  System::UTF8ToUnicodeString(z("\xE2\x82\xAC!\0ignored"), r);
  EXPECT_EQ(u(r), u"\u20AC!");
  System::UTF8ToString(z(""), r);
  EXPECT_EQ(r, nullptr);
  System::UTF8ToString(z(nullptr), r);
  EXPECT_EQ(r, nullptr);

  // The length byte says 2, so the x behind the character must not appear in the result.
  const uint8_t short_string[] = {2, 0xC3, 0xA9, 'x'};
  System::UTF8ToUnicodeString(short_string, r);
  EXPECT_EQ(u(r), u"\u00E9");
  System::UTF8ToString(short_string, r);
  EXPECT_EQ(u(r), u"\u00E9");

  // An array of characters ends at its first zero or its last element; no
  // byte after it is read (it ends right before a no-access page).
  {
    kit::PageEndBuffer page(4);
    auto* chars = static_cast<char*>(page.place("ab\xC3\xA9", 4));
    // The number is the index of the last element, not a count: 3 stands for the four bytes of the
    // array.
    System::UTF8ToString(chars, 3, r);
    EXPECT_EQ(u(r), u"ab\u00E9");
    System::UTF8ToString(chars, 1, r);
    EXPECT_EQ(u(r), u"ab");
  }
  const char with_zero[] = {'h', 'i', 0, 'x'};
  System::UTF8ToString(with_zero, 3, r);
  EXPECT_EQ(u(r), u"hi");

  // An array of bytes: byte 0 is the length, never trusted beyond the array.
  const uint8_t bytes[] = {5, 'a', 0xC3, 0xA9};
  System::UTF8ToString(bytes, 3, r);
  // Byte 0 claims five characters, but the last index is 3, so three bytes are decoded.
  EXPECT_EQ(u(r), u"a\u00E9");
  const uint8_t empty_bytes[] = {0};
  System::UTF8ToString(empty_bytes, 0, r);
  EXPECT_EQ(r, nullptr);

  char16_t* wide = nullptr;
  System::UTF8Decode(raw, wide);
  // Taken by the string's own length, so text lost or added after a zero would show.
  EXPECT_EQ(std::u16string(wide, System::_WStrLen(wide)), u"\u00E9t\u00E9");
  System::UTF8ToWideString(nullptr, wide);
  EXPECT_EQ(wide, nullptr);
  System::_LStrClr(raw);
  System::_UStrClr(r);
}

// Keeps UTF8CompareLocale at a value for the test's length.
struct CompareLocale {
  // The member initialiser runs before the constructor body, so the old value is read before it is
  // replaced.
  int32_t saved = System::UTF8CompareLocale;
  explicit CompareLocale(int32_t locale) { System::UTF8CompareLocale = locale; }
  ~CompareLocale() { System::UTF8CompareLocale = saved; }
};

// Builds a length byte followed by the text, without a terminator. Names must not exceed 255
// bytes, as the cast would wrap the length: 256 would become 0.
std::vector<uint8_t> ident(const std::string& s) {
  std::vector<uint8_t> r(1 + s.size());
  r[0] = static_cast<uint8_t>(s.size());
  std::memcpy(r.data() + 1, s.data(), s.size());
  return r;
}

// A memory manager that refuses every reallocation and counts the blocks
// alive: the cut of the worst-case string to what came out fails, and the
// worst-case string must not be left behind.
struct RefusingRealloc {
  // Static because the manager's entries are plain functions without a context pointer. It goes up
  // with each block handed out and down with each block freed.
  static inline int live = 0;
  static void* ZULN_CALL get(int32_t n) {
    ++live;
    return System::SysGetMem(n);
  }
  static int32_t ZULN_CALL free(void* p) {
    --live;
    return System::SysFreeMem(p);
  }
  static void* ZULN_CALL realloc(void*, int32_t) { return nullptr; }
  static void* ZULN_CALL alloc(int32_t n) {
    ++live;
    return System::SysAllocMem(n);
  }
  System::TMemoryManagerEx saved{};
  RefusingRealloc() {
    System::GetMemoryManager(&saved);
    // Starts from the installed manager, so entries not replaced below keep their values.
    System::TMemoryManagerEx refusing = saved;
    refusing.GetMem = get;
    refusing.FreeMem = free;
    refusing.ReallocMem = realloc;
    refusing.AllocMem = alloc;
    // The counter outlives the object, so it starts again for every instance.
    live = 0;
    System::SetMemoryManager(&refusing);
  }
  ~RefusingRealloc() { System::SetMemoryManager(&saved); }
};

TEST(Utf8Strings, AFailedCutLeavesNoBlockAndKeepsTheResult) {
  // Both sources are made before the refusing manager is installed and released after it is gone,
  // so they do not enter its count.
  zuln::UnicodeString text = held_u(u"ab");            // 6 bytes made, 2 used
  zuln::AnsiString bytes = held_a("\xC3\xA9", 65001);  // 2 units made, 1 used
  struct Case {
    const char* what;
    // The result is an untyped pointer so that both conversions fit one table, though one makes
    // bytes and the other UTF-16 units.
    void (*run)(const void* source, void*& result);
  } cases[] = {
      {"UTF8Encode",
       [](const void* s, void*& r) {
         System::UTF8Encode(static_cast<const char16_t*>(s), reinterpret_cast<char*&>(r));
       }},
      {"UTF8ToUnicodeString",
       [](const void* s, void*& r) {
         System::UTF8ToUnicodeString(static_cast<const char*>(s), reinterpret_cast<char16_t*&>(r));
       }},
  };
  const void* sources[] = {text.get(), bytes.get()};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(cases[i].what);
    static int old_result;  // any address: it is only compared, never read
    void* result = &old_result;
    int kind, left;
    {
      // The inner block puts the old manager back before the expectations run; the count is taken
      // while the refusing one is still in place.
      RefusingRealloc refusing;
      kind = runtime_error_of([&] { cases[i].run(sources[i], result); });
      left = RefusingRealloc::live;
    }
    EXPECT_EQ(kind, System::reOutOfMemory);
    // The variable must still hold the marker. A conversion that released the old value before it
    // had succeeded would have handled the marker as a string.
    EXPECT_EQ(result, &old_result);
    EXPECT_EQ(left, 0);
  }
}

TEST(Utf8Identifiers, CompareWithAndWithoutTheOS) {
  struct Case {
    const char *a, *b;
    bool equal;
  } cases[] = {
      {"TObject", "tobject", true},
      {"TObject", "TObjec", false},
      {"", "", true},
      {"abcd", "abce", false},
      {"abcde", "ABCDE", true},
      {"[", "{", true},  // bit 5 only
      {"Field_1", "field_1", true},
      {"x", "y", false},
      {"\xC3\x89lan", "\xC3\xA9lan", true},
      {"\xC3\x89lan", "\xC3\xA9lam", false},
      {"abcd\xC3\xA9", "ABCD\xC3\x89", true},
  };
  // Each pair is compared twice: once with both names as length-prefixed UTF-8, and once with the
  // second name converted to UTF-16.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << " / " << c.b);
    auto ia = ident(c.a), ib = ident(c.b);
    EXPECT_EQ(System::UTF8IdentIdentCompare(ia.data(), ib.data()), c.equal);
    char16_t* text = nullptr;
    System::UTF8ToUnicodeString(reinterpret_cast<const System::Utf8Text*>(c.b), text);
    EXPECT_EQ(System::UTF8IdentStringCompare(ia.data(), text), c.equal);
    System::_UStrClr(text);
  }
}

TEST(Utf8Identifiers, AsciiNeedsNoLocaleTheOSAccepts) {
  CompareLocale rejected(0x7FFF1234);  // no such locale: CompareStringW fails
  // The test rests on this refusal, so it stops here if the OS accepts the locale.
  ASSERT_EQ(CompareStringW(0x7FFF1234, NORM_IGNORECASE, L"a", 1, L"a", 1), 0);
  auto a = ident("TInterfacedObject"), b = ident("tinterfacedobject"),
       c = ident("TInterfacedObjecX");
  EXPECT_TRUE(System::UTF8IdentIdentCompare(a.data(), b.data()));
  // The names have the same length and differ in the last letter, so neither the length nor the
  // beginning can decide.
  EXPECT_FALSE(System::UTF8IdentIdentCompare(a.data(), c.data()));
  char16_t* text = heap_u(u"TINTERFACEDOBJECT");
  EXPECT_TRUE(System::UTF8IdentStringCompare(a.data(), text));
  System::_UStrClr(text);
  // A non-ASCII name is still equal to itself.
  auto x = ident(
           "Gr\xC3\xBC\xC3\x9F"
           "e"),
       y = ident(
           "Gr\xC3\xBC\xC3\x9F"
           "e");
  // The two names lie in separate buffers with the same bytes. CompareStringW fails for this
  // locale, so the match has to be found without its answer.
  EXPECT_TRUE(System::UTF8IdentIdentCompare(x.data(), y.data()));
  char16_t* same = heap_u(u"Gr\u00FC\u00DFe");
  EXPECT_TRUE(System::UTF8IdentStringCompare(x.data(), same));
  System::_UStrClr(same);
}

TEST(Utf8Identifiers, NamesEndingAtANoAccessPage) {
  for (size_t n = 0; n <= 9; ++n) {
    SCOPED_TRACE(n);
    auto name = ident(std::string(n, 'Q')), lower = ident(std::string(n, 'q'));
    // The buffer is as long as the name with its length byte, so a read one byte past the name
    // hits the no-access page.
    kit::PageEndBuffer page(name.size());
    auto* edge = static_cast<uint8_t*>(page.place(name.data(), name.size()));
    // The name at the page edge is tried on both sides, as either argument could be read too far.
    EXPECT_TRUE(System::UTF8IdentIdentCompare(edge, lower.data()));
    EXPECT_TRUE(System::UTF8IdentIdentCompare(lower.data(), edge));
  }
}

TEST(Utf8Identifiers, ToStringAndLength) {
  char16_t* r = nullptr;
  auto ascii = ident("Name_1");
  System::UTF8IdentToString(ascii.data(), r);
  EXPECT_EQ(u(r), u"Name_1");
  auto accented = ident("n\xC3\xA4me");
  System::UTF8IdentToString(accented.data(), r);
  EXPECT_EQ(u(r), u"n\u00E4me");
  auto empty = ident("");
  System::UTF8IdentToString(empty.data(), r);
  EXPECT_EQ(r, nullptr);

  EXPECT_EQ(System::UTF8IdentLength(nullptr), 0);
  char16_t* plain = heap_u(u"abc");
  EXPECT_EQ(System::UTF8IdentLength(plain), 3);
  char16_t* wide = heap_u(u"a\u00E4\u4E2D\U0001F600");
  // The length is that of the UTF-8 form, 10 bytes, although the string has five UTF-16 units.
  EXPECT_EQ(System::UTF8IdentLength(wide), 1 + 2 + 3 + 4);
  System::_UStrClr(plain);
  System::_UStrClr(wide);
  System::_UStrClr(r);
}

}  // namespace
