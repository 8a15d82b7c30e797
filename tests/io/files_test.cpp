// Typed and untyped files: assignment, the FileMode table seen by a second
// opener, block and record transfers, the wrong-state answers, positions
// and sizes past 32 bits, rename, erase and close.

#include "fixture.h"

#include <cstring>
#include <functional>

using namespace System;
using iotest::Folder;
using iotest::io;

namespace {

struct TypedFile : ::testing::Test {
  Folder dir{::testing::UnitTest::GetInstance()->current_test_info()->name()};
  TFileRec f;
  uint8_t saved_mode = FileMode;
  void TearDown() override {
    if (f.Mode >= fmInput && f.Mode <= fmInOut) _Close(f);
    FileMode = saved_mode;
    IOResult();
  }
  std::u16string make(const char16_t* name, const std::string& bytes) {
    std::u16string p = dir / name;
    iotest::write_bytes(p, bytes);
    return p;
  }
};

TEST_F(TypedFile, AssignZeroesTheRecordAndCutsLongNames) {
  std::memset(&f, 0xAA, sizeof f);
  std::u16string name(300, u'n');
  EXPECT_EQ(io([&] { EXPECT_EQ(_AssignFile(f, name.c_str()), 0); }), 3);
  EXPECT_EQ(f.Mode, fmClosed);
  EXPECT_EQ(f.RecSize, 0u);
  EXPECT_EQ(std::u16string(f.Name), name.substr(0, 259));
  for (uint8_t b : f.UserData) EXPECT_EQ(b, 0);
  EXPECT_EQ(f.Handle, 0);
  EXPECT_EQ(io([&] { _AssignFile(f, u"short"); }), 0);
  EXPECT_EQ(std::u16string(f.Name), u"short");
}

// The table of FileMode values: the mode the file gets, and what a second
// opener may do while it is open (the sharing class in bits 4-6).
TEST_F(TypedFile, FileModeSetsAccessAndSharingAsASecondOpenerSees) {
  struct Case {
    uint8_t file_mode;
    uint16_t mode;
    bool others_read, others_write;
  } cases[] = {
      {0x00, fmInput, true, true},  {0x01, fmOutput, true, true},  {0x02, fmInOut, true, true},
      {0x03, fmInOut, true, true},  {0x12, fmInOut, false, false}, {0x22, fmInOut, true, false},
      {0x32, fmInOut, false, true}, {0x42, fmInOut, true, true},   {0x72, fmInOut, false, false},
      {0x8E, fmInOut, true, true},  // bits 7, 2, 3 ignored
  };
  std::u16string p = make(u"modes", "12345678");
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "FileMode 0x" << std::hex << int(c.file_mode));
    _AssignFile(f, p.c_str());
    FileMode = c.file_mode;
    ASSERT_EQ(io([&] { _ResetFile(f, 4); }), 0);
    EXPECT_EQ(f.Mode, c.mode);
    EXPECT_EQ(reinterpret_cast<void*>(f.CloseFunc), iotest::exported("System::_CloseFile"));
    iotest::Held reader(p, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
    iotest::Held writer(p, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
    EXPECT_EQ(reader.ok(), c.others_read);
    EXPECT_EQ(writer.ok(), c.others_write);
    // The handle's own access: a write succeeds exactly on writable modes.
    DWORD done;
    bool wrote = WriteFile(reinterpret_cast<HANDLE>(f.Handle), "x", 0, &done, nullptr) != 0;
    EXPECT_EQ(wrote, c.mode != fmInput);
    EXPECT_EQ(io([&] { _Close(f); }), 0);
    EXPECT_EQ(f.Mode, fmClosed);
  }
}

TEST_F(TypedFile, OpenFailuresLeaveTheFileClosedWithTheirNumber) {
  std::u16string existing = make(u"there", "abcd");
  std::u16string held = make(u"held", "abcd");
  std::u16string long_name = dir / (std::u16string(300, u'z')).c_str();
  iotest::Held lock(held, GENERIC_READ, 0);
  ASSERT_TRUE(lock.ok());
  struct Case {
    const char* what;
    std::u16string name;
    int32_t rec_size;
    int32_t expected;
  } cases[] = {
      {"missing file", dir / u"absent", 4, ERROR_FILE_NOT_FOUND},
      {"missing folder", dir / u"no\\such", 4, ERROR_PATH_NOT_FOUND},
      {"a folder", dir.path(), 4, ERROR_ACCESS_DENIED},
      {"held without sharing", held, 4, ERROR_SHARING_VIOLATION},
      {"record size 0", existing, 0, 106},
      {"record size -1", existing, -1, 106},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    _AssignFile(f, c.name.c_str());
    EXPECT_EQ(iotest::checked([&] { _ResetFile(f, c.rec_size); }), c.expected);
    EXPECT_EQ(f.Mode, fmClosed);
  }
  _AssignFile(f, existing.c_str());
  EXPECT_EQ(iotest::checked([&] { _ResetFile(f, 4); }), 0);
  _Close(f);
  // A name over 259 characters is cut (3) and opens under the cut name.
  EXPECT_EQ(io([&] { _AssignFile(f, long_name.c_str()); }), 3);
  EXPECT_EQ(io([&] { _RewritFile(f, 1); }), 0);
  _Close(f);
  EXPECT_TRUE(iotest::exists(long_name.substr(0, 259)));
  // A zero-filled variable was never assigned.
  std::memset(&f, 0, sizeof f);
  EXPECT_EQ(io([&] { _ResetFile(f, 4); }), 102);
  EXPECT_EQ(io([&] { _Erase(f); }), 102);
  EXPECT_EQ(f.Mode, 0);
}

TEST_F(TypedFile, BlockReadCountsWholeRecordsAndReportsShortReadsOnlyWithoutACount) {
  std::u16string p = make(u"thirty", std::string(30, 'q'));
  _AssignFile(f, p.c_str());
  FileMode = 0;
  _ResetFile(f, 4);
  char buffer[40];
  int32_t got = -5;
  EXPECT_EQ(io([&] { EXPECT_EQ(_BlockRead(f, buffer, 10, &got), 7); }), 0);
  EXPECT_EQ(got, 7);
  _Seek(f, 0);
  EXPECT_EQ(io([&] { EXPECT_EQ(_BlockRead(f, buffer, 10, nullptr), 0); }), 100);
  _Seek(f, 0);
  EXPECT_EQ(io([&] { EXPECT_EQ(_BlockRead(f, buffer, 7, nullptr), 7); }), 0);
  // Opened with FileMode 0 the file is input only.
  EXPECT_EQ(io([&] { EXPECT_EQ(_BlockWrite(f, buffer, 1, &got), 0); }), 103);
  // Counts that name no buffer: negative, or past 32 bits of bytes.
  EXPECT_EQ(io([&] { EXPECT_EQ(_BlockRead(f, buffer, -1, &got), 0); }), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(io([&] { EXPECT_EQ(_BlockRead(f, buffer, 0x40000000, &got), 0); }),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(io([&] { EXPECT_EQ(_BlockRead(f, buffer, 0, nullptr), 0); }), 0);
}

TEST_F(TypedFile, RecordsRoundTripWithPositionSizeTruncateAndEof) {
  _AssignFile(f, (dir / u"records").c_str());
  ASSERT_EQ(io([&] { _RewritFile(f, 8); }), 0);
  EXPECT_EQ(f.Mode, fmInOut);
  EXPECT_EQ(f.RecSize, 8u);
  EXPECT_EQ(reinterpret_cast<void*>(f.InOutFunc), iotest::exported("System::FileNOPProc"));
  const char* recs[] = {"record-0", "record-1", "record-2"};
  for (const char* r : recs) EXPECT_EQ(_WriteRec(f, r), &f);
  EXPECT_EQ(IOResult(), 0);
  EXPECT_EQ(_FilePos(f), 3);
  EXPECT_EQ(_FileSize(f), 3);
  EXPECT_TRUE(_EofFile(f));
  _Seek(f, 1);
  char got[9] = {};
  _ReadRec(f, got);
  EXPECT_STREQ(got, "record-1");
  EXPECT_EQ(_FilePos(f), 2);
  EXPECT_FALSE(_EofFile(f));
  _Truncate(f);
  EXPECT_EQ(_FileSize(f), 2);
  EXPECT_EQ(io([&] { _ReadRec(f, got); }), 100);  // at the end: nothing read
  int32_t wrote = 0;
  EXPECT_EQ(io([&] { EXPECT_EQ(_BlockWrite(f, "abcdefghABCDEFGH", 2, &wrote), 2); }), 0);
  EXPECT_EQ(_FileSize(f), 4);
  EXPECT_EQ(io([&] { _Close(f); }), 0);
  EXPECT_EQ(iotest::read_bytes(dir / u"records"), "record-0record-1abcdefghABCDEFGH");
}

TEST_F(TypedFile, WrongStatesGiveTheirNumbers) {
  std::u16string p = make(u"states", "0123456789abcdef");
  char buffer[16];
  _AssignFile(f, p.c_str());
  FileMode = 0;
  _ResetFile(f, 4);
  EXPECT_EQ(io([&] { _WriteRec(f, buffer); }), 5);
  EXPECT_EQ(io([&] { _Rename(f, (dir / u"other").c_str()); }), 102);
  EXPECT_TRUE(iotest::exists(p));
  _Close(f);
  FileMode = 1;
  _ResetFile(f, 4);
  EXPECT_EQ(f.Mode, fmOutput);
  EXPECT_EQ(io([&] { _ReadRec(f, buffer); }), 103);
  EXPECT_EQ(io([&] { _BlockRead(f, buffer, 1, nullptr); }), 103);
  _Close(f);
  // Closed.
  struct Step {
    const char* what;
    std::function<void()> call;
  } steps[] = {
      {"FilePos", [&] { EXPECT_EQ(_FilePos(f), -1); }},
      {"FileSize", [&] { EXPECT_EQ(_FileSize(f), -1); }},
      {"Seek", [&] { _Seek(f, 0); }},
      {"Truncate", [&] { _Truncate(f); }},
      {"ReadRec", [&] { _ReadRec(f, buffer); }},
      {"BlockWrite", [&] { EXPECT_EQ(_BlockWrite(f, buffer, 1, nullptr), 0); }},
      {"Close", [&] { EXPECT_EQ(_Close(f), 0); }},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    EXPECT_EQ(io(s.call), 103);
  }
  EXPECT_TRUE(_EofFile(f));
  EXPECT_EQ(IOResult(), 103);
  // _Close of the standard Input that was never opened is no error.
  TTextRec saved = Input;
  Input.Mode = fmClosed;
  EXPECT_EQ(io([&] { EXPECT_EQ(_Close(Input), 0); }), 0);
  Input = saved;
}

int32_t ZULN_CALL refuse_close(TFileRec&) { return 77; }

TEST_F(TypedFile, AReopenStopsOnTheCloseRoutinesError) {
  std::u16string p = make(u"reopen", "abcdabcd");
  _AssignFile(f, p.c_str());
  _ResetFile(f, 4);
  intptr_t handle = f.Handle;
  f.CloseFunc = refuse_close;
  EXPECT_EQ(io([&] { _ResetFile(f, 2); }), 77);
  EXPECT_EQ(f.Handle, handle);
  EXPECT_EQ(f.RecSize, 4u);
  EXPECT_EQ(f.Mode, fmInOut);
  EXPECT_EQ(io([&] { EXPECT_EQ(_Close(f), 77); }), 77);
  f.CloseFunc = &_CloseFile;
  EXPECT_EQ(io([&] { _Close(f); }), 0);
  // A reopen through a working close routine closes the old handle first:
  // without sharing, the new open would otherwise meet the old handle.
  FileMode = 0x12;
  _ResetFile(f, 4);
  EXPECT_EQ(io([&] { _RewritFile(f, 4); }), 0);
  EXPECT_EQ(_FileSize(f), 0);
}

TEST_F(TypedFile, AnEmptyNameIsAStandardHandleThatCloseKeeps) {
  _AssignFile(f, u"");
  _ResetFile(f, 1);
  EXPECT_EQ(f.Mode, fmInOut);
  EXPECT_EQ(f.Handle, reinterpret_cast<intptr_t>(GetStdHandle(STD_INPUT_HANDLE)));
  EXPECT_EQ(io([&] { EXPECT_EQ(_Close(f), 0); }), 0);
  EXPECT_EQ(f.Mode, fmInOut);
  _RewritFile(f, 1);
  EXPECT_EQ(f.Handle, reinterpret_cast<intptr_t>(GetStdHandle(STD_OUTPUT_HANDLE)));
  _Close(f);
  EXPECT_NE(GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)), 0u);  // still open
  f.Mode = fmClosed;
}

TEST_F(TypedFile, SeekPast2To31FailsWithTheOsCode) {
  _AssignFile(f, (dir / u"seek").c_str());
  _RewritFile(f, 1);
  EXPECT_EQ(io([&] { _Seek(f, 0x7FFFFFFF); }), 0);
  EXPECT_EQ(io([&] { _Seek(f, 0x80000000u); }), ERROR_NEGATIVE_SEEK);
  _Seek(f, 0);
  _Close(f);
  _AssignFile(f, (dir / u"seek").c_str());
  _RewritFile(f, 0x10000);
  EXPECT_EQ(io([&] { _Seek(f, 0x8000); }), ERROR_NEGATIVE_SEEK);  // 2^31 bytes
}

TEST_F(TypedFile, SizesAndPositionsPast32BitsAreErrorsNotCutNumbers) {
  std::u16string p = dir / u"five-gib";
  ASSERT_TRUE(iotest::make_sparse(p, 5LL << 30));
  _AssignFile(f, p.c_str());
  FileMode = 0;
  _ResetFile(f, 1);
  ASSERT_EQ(IOResult(), 0);
  EXPECT_EQ(io([&] { EXPECT_EQ(_FileSize(f), -1); }), ERROR_FILE_TOO_LARGE);
  // Larger records bring the count back into range.
  _Close(f);
  _ResetFile(f, 4096);
  EXPECT_EQ(io([&] { EXPECT_EQ(_FileSize(f), 1310720); }), 0);
  LARGE_INTEGER at;
  at.QuadPart = 4LL << 30;
  SetFilePointerEx(reinterpret_cast<HANDLE>(f.Handle), at, nullptr, FILE_BEGIN);
  EXPECT_EQ(io([&] { EXPECT_EQ(_FilePos(f), 1048576); }), 0);
  _Close(f);
  _ResetFile(f, 1);
  SetFilePointerEx(reinterpret_cast<HANDLE>(f.Handle), at, nullptr, FILE_BEGIN);
  EXPECT_EQ(io([&] { EXPECT_EQ(_FilePos(f), -1); }), ERROR_FILE_TOO_LARGE);
}

TEST_F(TypedFile, RenameOnlyWhenClosedAndEraseClosesNothing) {
  std::u16string p = make(u"a-long-old-name", "data");
  _AssignFile(f, p.c_str());
  EXPECT_EQ(io([&] { _Rename(f, (dir / u"b").c_str()); }), 0);
  EXPECT_EQ(std::u16string(f.Name), dir / u"b");  // exactly the new, shorter name
  EXPECT_FALSE(iotest::exists(p));
  EXPECT_EQ(iotest::read_bytes(dir / u"b"), "data");
  EXPECT_EQ(io([&] { _Rename(f, (dir / u"missing\\c").c_str()); }), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(std::u16string(f.Name), dir / u"b");
  // Erase of an open file: the mode stays and the handle still works,
  // whatever the OS says about deleting it.
  _ResetFile(f, 1);
  uint16_t mode = f.Mode;
  io([&] { _Erase(f); });
  EXPECT_EQ(f.Mode, mode);
  EXPECT_EQ(_FileSize(f), 4);
  _Close(f);
  // Closed: gone. Missing: the OS's 2.
  if (iotest::exists(dir / u"b")) EXPECT_EQ(io([&] { _Erase(f); }), 0);
  EXPECT_FALSE(iotest::exists(dir / u"b"));
  EXPECT_EQ(io([&] { _Erase(f); }), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(f.Mode, fmClosed);
}

// A read-only file: what the OS allows differs (as root, Wine opens it for
// writing but refuses to delete it), so each expectation is what the OS
// answers for the same request on a twin file.
TEST_F(TypedFile, ReadOnlyFilesGetExactlyWhatTheOsAnswers) {
  std::u16string p = make(u"read-only", "abcd");
  std::u16string twin = make(u"twin", "abcd");
  SetFileAttributesW(iotest::w(p), FILE_ATTRIBUTE_READONLY);
  SetFileAttributesW(iotest::w(twin), FILE_ATTRIBUTE_READONLY);
  auto os_open = [&](DWORD access) -> int32_t {
    HANDLE h = CreateFileW(iotest::w(twin), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return static_cast<int32_t>(GetLastError());
    CloseHandle(h);
    return 0;
  };
  struct Case {
    uint8_t file_mode;
    DWORD access;
  } cases[] = {{0, GENERIC_READ}, {1, GENERIC_WRITE}, {2, GENERIC_READ | GENERIC_WRITE}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.file_mode));
    _AssignFile(f, p.c_str());
    FileMode = c.file_mode;
    int32_t expected = os_open(c.access);
    EXPECT_EQ(io([&] { _ResetFile(f, 1); }), expected);
    EXPECT_EQ(f.Mode != fmClosed, expected == 0);
    if (f.Mode != fmClosed) _Close(f);
  }
  int32_t os_delete = DeleteFileW(iotest::w(twin)) ? 0 : static_cast<int32_t>(GetLastError());
  EXPECT_EQ(io([&] { _Erase(f); }), os_delete);
  EXPECT_EQ(iotest::exists(p), os_delete != 0);
  SetFileAttributesW(iotest::w(p), FILE_ATTRIBUTE_NORMAL);
  SetFileAttributesW(iotest::w(twin), FILE_ATTRIBUTE_NORMAL);
}

// Unbuffered: each record and each block is exactly one OS write, as a
// message-mode pipe shows.
TEST_F(TypedFile, EachRecordAndEachBlockIsOneOsWrite) {
  iotest::MessagePipe pipe;
  _AssignFile(f, pipe.name().c_str());
  FileMode = 1;
  _ResetFile(f, 16);
  ASSERT_EQ(IOResult(), 0);
  char rec[64] = "0123456789abcdef0123456789abcdef0123456789abcdef";
  for (int i = 0; i < 3; ++i) _WriteRec(f, rec);
  _BlockWrite(f, rec, 3, nullptr);
  EXPECT_EQ(IOResult(), 0);
  EXPECT_EQ(pipe.messages(), (std::vector<DWORD>{16, 16, 16, 48}));
  // The reader gone: the OS's code for a pipe being closed.
  pipe.close_server();
  EXPECT_EQ(io([&] { _WriteRec(f, rec); }), ERROR_NO_DATA);
  _Close(f);
}

}  // namespace
