// The C++ binding: zuln::File and zuln::TextFile are exactly the records,
// close what is open when they go, and reach the run-time's own routines;
// param_str, param_count and current_dir answer what the OS says.

#include "fixture.h"

#include <zuln/files.h>

using iotest::Folder;
using iotest::io;

namespace {

struct Binding : ::testing::Test {
  Folder dir{::testing::UnitTest::GetInstance()->current_test_info()->name()};
};

TEST_F(Binding, FileIsTheRecordAndClosesWhenItGoes) {
  std::u16string p = dir / u"records";
  uint8_t saved = System::FileMode;
  System::FileMode = 0x12;  // no sharing: a handle left open would show
  {
    zuln::File f(p.c_str());
    EXPECT_EQ(reinterpret_cast<void*>(&f.rec()), reinterpret_cast<void*>(&f));
    f.rewrite(4);
    f.write("abcd").write("efgh");
    EXPECT_EQ(f.block_write("ijklmnop", 2), 2);
    EXPECT_EQ(f.size(), 4);
    f.seek(1);
    char got[5] = {};
    f.read(got);
    EXPECT_STREQ(got, "efgh");
    EXPECT_EQ(f.pos(), 2);
    EXPECT_FALSE(f.eof());
  }
  EXPECT_EQ(System::IOResult(), 0);
  EXPECT_TRUE(iotest::Held(p, GENERIC_READ, 0).ok());
  System::FileMode = saved;
  EXPECT_EQ(iotest::read_bytes(p), "abcdefghijklmnop");
}

TEST_F(Binding, TextFileWritesAndReadsThroughItsSlots) {
  std::u16string p = dir / u"text";
  {
    zuln::TextFile t(p.c_str(), 65001);
    EXPECT_EQ(t.code_page(), 65001);
    ASSERT_EQ(t.rewrite(), 0);
    std::string line(300, 'x');
    EXPECT_EQ(t.put(line.data(), line.size()), 0);
  }  // closed: the rest is written out
  EXPECT_EQ(iotest::read_bytes(p), std::string(300, 'x'));
  zuln::TextFile t(p.c_str());
  ASSERT_EQ(t.reset(), 0);
  std::string back;
  const char* bytes;
  size_t n;
  while (t.next_chunk(&bytes, &n)) back.append(bytes, n);
  EXPECT_EQ(back, std::string(300, 'x'));
  EXPECT_EQ(t.close(), 0);
  EXPECT_EQ(io([&] { t.put("x", 1); }), 105);  // closed, not a standard file
}

TEST_F(Binding, ParametersAndTheCurrentDirectoryAreTheOsAnswers) {
  wchar_t path[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  EXPECT_EQ(zuln::param_str(0).length(), static_cast<int32_t>(n));
  EXPECT_EQ(std::u16string(zuln::param_str(0).c_str()),
            std::u16string(reinterpret_cast<char16_t*>(path), n));
  // This test program runs with its gtest flag as the only argument.
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
  EXPECT_EQ(zuln::param_count(), count - 1);
  if (count > 1)
    EXPECT_EQ(std::u16string(zuln::param_str(1).c_str()),
              std::u16string(reinterpret_cast<char16_t*>(argv[1])));
  LocalFree(argv);
  EXPECT_TRUE(zuln::param_str(count).empty());
  wchar_t cwd[MAX_PATH];
  n = GetCurrentDirectoryW(MAX_PATH, cwd);
  EXPECT_EQ(std::u16string(zuln::current_dir().c_str()),
            std::u16string(reinterpret_cast<char16_t*>(cwd), n));
}

}  // namespace
