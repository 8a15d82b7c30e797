// Directories: ChDir, MkDir, RmDir in both forms with the OS's codes, and
// GetDir for the current drive, another drive, a missing drive and a
// current directory longer than the 260-character buffers.

#include "fixture.h"

#include <cstring>
#include <functional>

using namespace System;
using iotest::Folder;
using iotest::io;

namespace {

std::u16string os_current_dir() {
  char16_t buffer[2048];
  DWORD n = GetCurrentDirectoryW(2048, reinterpret_cast<wchar_t*>(buffer));
  return std::u16string(buffer, n);
}

std::u16string get_dir(uint8_t drive) {
  char16_t* s = nullptr;
  _UGetDir(drive, s);
  std::u16string r = s != nullptr ? std::u16string(s, _UStrLen(s)) : u"";
  _UStrClr(s);
  return r;
}

struct Dirs : ::testing::Test {
  Folder dir{::testing::UnitTest::GetInstance()->current_test_info()->name()};
  std::u16string saved = os_current_dir();
  void TearDown() override {
    SetCurrentDirectoryW(iotest::w(saved));
    IOResult();
  }
};

TEST_F(Dirs, MakeChangeAndRemoveReportTheOsCodes) {
  std::u16string sub = dir / u"sub";
  EXPECT_EQ(io([&] { MkDirP(sub.c_str()); }), 0);
  EXPECT_EQ(io([&] { MkDirP(sub.c_str()); }), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(io([&] { ChDirP(sub.c_str()); }), 0);
  EXPECT_EQ(os_current_dir(), sub);
  EXPECT_EQ(get_dir(0), sub);
  iotest::write_bytes(sub + u"\\file", "x");
  EXPECT_EQ(io([&] { ChDirP(dir.path().c_str()); }), 0);
  EXPECT_EQ(io([&] { RmDirP(sub.c_str()); }), ERROR_DIR_NOT_EMPTY);
  DeleteFileW(iotest::w(sub + u"\\file"));
  EXPECT_EQ(io([&] { RmDirP(sub.c_str()); }), 0);
  EXPECT_EQ(io([&] { ChDirP((dir / u"gone").c_str()); }), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(os_current_dir(), dir.path());
  // The UnicodeString forms: the string's characters, nil as empty text.
  zuln::UnicodeString name((dir / u"other").c_str());
  EXPECT_EQ(io([&] { MkDir(name.get()); }), 0);
  EXPECT_EQ(io([&] { ChDir(name.get()); }), 0);
  EXPECT_EQ(os_current_dir(), dir / u"other");
  EXPECT_EQ(io([&] { ChDir(u".."); }), 0);
  EXPECT_EQ(io([&] { RmDir(name.get()); }), 0);
  EXPECT_NE(io([&] { MkDir(nullptr); }), 0);
  EXPECT_NE(io([&] { ChDir(nullptr); }), 0);
  EXPECT_EQ(os_current_dir(), dir.path());
}

char16_t missing_drive() {
  DWORD drives = GetLogicalDrives();
  for (int i = 25; i >= 3; --i)
    if ((drives & (1u << i)) == 0) return static_cast<char16_t>(i + 1);
  return 0;
}

TEST_F(Dirs, GetDirOfEachDriveComesBackWithTheCurrentDirectoryUnchanged) {
  ASSERT_TRUE(SetCurrentDirectoryW(iotest::w(dir.path())));
  EXPECT_EQ(get_dir(0), dir.path());
  EXPECT_EQ(get_dir(3), dir.path());  // C: is the current drive
  // Another drive: its own directory, then ours again.
  std::u16string z = get_dir(26);
  EXPECT_EQ(z.substr(0, 2), u"Z:");
  EXPECT_EQ(os_current_dir(), dir.path());
  // A drive that does not exist: the current directory, unchanged.
  uint8_t missing = static_cast<uint8_t>(missing_drive());
  ASSERT_NE(missing, 0);
  EXPECT_EQ(get_dir(missing), dir.path());
  EXPECT_EQ(os_current_dir(), dir.path());
  EXPECT_EQ(IOResult(), 0);  // GetDir reports nothing

  // The other string kinds.
  std::string narrow(dir.path().begin(), dir.path().end());
  char* a = nullptr;
  _LGetDir(0, a);
  EXPECT_EQ(std::string(a, _LStrLen(a)), narrow);
  EXPECT_EQ(StringCodePage(a), DefaultSystemCodePage);
  _LStrClr(a);
  uint8_t short_string[256];
  std::memset(short_string, 0xEE, sizeof short_string);
  _SGetDir(0, short_string, 10);
  EXPECT_EQ(short_string[0], 10);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(short_string + 1), 10), narrow.substr(0, 10));
  _SGetDir(0, short_string, 255);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(short_string + 1), short_string[0]), narrow);
  char16_t* wide = nullptr;
  _WGetDir(0, wide);
  ASSERT_NE(wide, nullptr);
  EXPECT_EQ(std::u16string(wide, SysStringLen(reinterpret_cast<BSTR>(wide))), dir.path());
  SysFreeString(reinterpret_cast<BSTR>(wide));
}

// The OS accepts a current directory longer than 260 characters; GetDir
// must neither return stale text nor put back a cut one.
TEST_F(Dirs, ALongCurrentDirectoryComesBackWholeAndIsPutBackWhole) {
  std::u16string path = dir.path();
  while (path.size() < 306) {
    std::u16string part(path.size() + 101 > 306 ? 306 - path.size() - 1 : 100, u'd');
    path += u"\\" + part;
    CreateDirectoryW(iotest::w(u"\\\\?\\" + path), nullptr);
  }
  ASSERT_EQ(path.size(), 306u);
  if (!SetCurrentDirectoryW(iotest::w(path)) || os_current_dir() != path)
    GTEST_SKIP() << "the OS refuses a 306-character current directory";
  EXPECT_EQ(get_dir(0), path);
  EXPECT_EQ(get_dir(3), path);
  EXPECT_EQ(get_dir(26).substr(0, 2), u"Z:");
  EXPECT_EQ(os_current_dir(), path);
  char* a = nullptr;
  _LGetDir(26, a);
  _LGetDir(0, a);
  EXPECT_EQ(std::string(a, _LStrLen(a)), std::string(path.begin(), path.end()));
  _LStrClr(a);
  EXPECT_EQ(os_current_dir(), path);
  SetCurrentDirectoryW(iotest::w(saved));
}

}  // namespace
