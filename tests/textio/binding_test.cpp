// Statements as compiled code makes them (kit/textio.h) and the C++
// binding's values (zuln::TextFile), on real files; a full device.

#include "io/fixture.h"
#include "mem.h"

#include <kit/textio.h>
#include <zuln/files.h>

using namespace System;

namespace {

TEST(Statements, WriteLnAndReadLnOnAFile) {
  iotest::Folder dir("statements");
  std::u16string path = dir / u"values.txt";
  int32_t saved = DefaultSystemCodePage;
  // The default code page is process-wide, so the test fixes it for its own length and puts the
  // old value back at the end.
  DefaultSystemCodePage = 1252;
  {
    zuln::TextFile f(path.c_str(), 65001);
    f.set_line_break_style(tlbsCRLF);
    f.rewrite();
    zuln::UnicodeString s(u"\u00E9t\u00E9 \u4E2D");
    // The width counts padding on the left: -5 in 4 gives "  -5", and 2.5 in 6 with 2 decimals
    // gives "  2.50", hence three blanks after TRUE.
    kit::write_ln(f.rec(), kit::width(-5, 4), ' ', true, ' ', kit::fixed(2.5L, 6, 2));
    kit::write(f.rec(), s, ' ', kit::width(int64_t(1) << 40, 15));
    kit::write_ln(f.rec());
    const kit::ShortConstant<8> lit("short");
    kit::write_ln(f.rec(), lit, kit::width(lit, 7), kit::pchar("p"), kit::width(u'w', 3));
    EXPECT_EQ(f.close(), 0);
  }
  EXPECT_EQ(iotest::read_bytes(path),
            "  -5 TRUE   2.50\r\n\xC3\xA9t\xC3\xA9 \xE4\xB8\xAD   1099511627776\r\n"
            "short  shortp  w\r\n");
  {
    zuln::TextFile f(path.c_str(), 65001);
    f.reset();
    int32_t i;
    zuln::AnsiString word;
    // The number ends at the blank after -5 and that blank stays unread, so the string read next
    // starts with it.
    kit::read(f.rec(), i);
    EXPECT_EQ(i, -5);
    kit::read_ln(f.rec(), word);
    EXPECT_EQ(textio::lstr(word.get()), " TRUE   2.50");
    zuln::UnicodeString line;
    kit::read_ln(f.rec(), line);
    EXPECT_EQ(textio::ustr(line.get()), u"\u00E9t\u00E9 \u4E2D   1099511627776");
    // Room for five characters: the read takes "short" and read_ln drops the rest of the line,
    // which leaves the file at its end. Byte 0 holds the length.
    kit::ShortVar<5> sv;
    kit::read_ln(f.rec(), sv);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(sv.bytes + 1), sv.bytes[0]), "short");
    EXPECT_TRUE(f.eof());
  }
  DefaultSystemCodePage = saved;
}

TEST(Statements, AFullDeviceEndsACheckedStatementWith112) {
  uint32_t before = textio::live_blocks();
  zuln::TextFile f(u"Z:\\dev\\full", 1252);
  // The 20 bytes of s don't fit in 16, so the statement itself must write to the device instead of
  // leaving it all to close.
  char buffer[16];
  f.set_buffer(buffer, sizeof buffer);
  ASSERT_EQ(f.rewrite(), 0);
  zuln::AnsiString s("twenty bytes of text", 1252);
  // The statement's own __IOTest ends it with run-time error 112.
  System::IOResult();
  testsupport::RunError e =
      testsupport::run_error_in([&] { kit::write_ln<kit::Checked>(f.rec(), s); });
  EXPECT_EQ(e.kind, 0) << "an I/O error (reNone: the I/O result's number)";
  // This also clears the error; left pending, it would keep the next statement from being tried.
  EXPECT_EQ(System::IOResult(), 112);
  EXPECT_EQ(iotest::checked([&] { kit::write_ln(f.rec(), 1); }), 112)
      << "the next statement is attempted and meets the full device again";
  f.close();
  System::IOResult();
  // Lets go of the string's block, which would otherwise count as still alive below.
  s = zuln::AnsiString();
  EXPECT_EQ(textio::live_blocks(), before);
}

TEST(Binding, TextFileValues) {
  iotest::Folder dir("binding");
  std::u16string path = dir / u"b.txt";
  {
    // There is no close call: the end of the block must flush and close the file before its bytes
    // are compared.
    zuln::TextFile f(path.c_str(), 1252);
    f.set_line_break_style(tlbsLF);
    f.rewrite();
    zuln::UnicodeString u(u"uni");
    f << 42 << ' ' << zuln::field(7, 3) << ' ' << int64_t(-9) << ' ' << zuln::field(1.5, 6, 1)
      << zuln::line_end;
    f << u << ' ' << zuln::field(u, 5) << ' ' << "c-string" << zuln::line_end;
    f << false << zuln::line_end;
  }
  EXPECT_EQ(iotest::read_bytes(path), "42   7 -9    1.5\nuni   uni c-string\nFALSE\n");
  zuln::TextFile f(path.c_str(), 1252);
  f.set_line_break_style(tlbsLF);
  f.reset();
  int32_t a, b;
  int64_t c;
  long double d;
  f >> a >> b >> c >> d;
  EXPECT_EQ(a, 42);
  EXPECT_EQ(b, 7);
  EXPECT_EQ(c, -9);
  EXPECT_EQ(d, 1.5L);
  // Reading 1.5 stops before the line break, so read_ln must pass it or read_line would answer an
  // empty string.
  EXPECT_TRUE(f.eoln());
  f.read_ln();
  EXPECT_EQ(textio::ustr(f.read_line().get()), u"uni   uni c-string");
  EXPECT_FALSE(f.eof());
  EXPECT_EQ(textio::ustr(f.read_line().get()), u"FALSE");
  EXPECT_TRUE(f.eof());
  EXPECT_TRUE(f.seek_eof());
}

}  // namespace
