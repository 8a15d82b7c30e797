// Text files: assignment, the four device slots, append and its Ctrl-Z cut,
// TextIn/TextOut on files and pipes, flush, buffers, line-break styles.

#include "fixture.h"

#include <cstring>
#include <functional>

using namespace System;
using iotest::Driver;
using iotest::Folder;
using iotest::io;

namespace {

// Exercises text-file records through assignment, opening, writing, appending, flushing and
// closing, checking the record's fields as well as the bytes that reach the disk or a pipe. Each
// test gets a folder named after itself and one record, t. Some tests attach Driver to the
// record's slots in place of a real device; it logs the calls and can make a slot fail. The io
// helper runs a block and hands back the I/O result it left. TearDown closes t if its mode says it
// is open, then clears the I/O result so that it can't leak into the next test.
struct TextFile : ::testing::Test {
  Folder dir{::testing::UnitTest::GetInstance()->current_test_info()->name()};
  TTextRec t;
  void SetUp() override { Driver::reset(); }
  void TearDown() override {
    if (t.Mode >= fmInput && t.Mode <= fmInOut && t.CloseFunc != nullptr) _Close(t);
    IOResult();
  }
};

TEST_F(TextFile, AssignSetsTheDefaultsAndTheCodePage) {
  // The default style is process-wide, so it is saved here and put back after the loop; the append
  // tests depend on it through the Flags that _AssignText fills in.
  TTextLineBreakStyle saved = DefaultTextLineBreakStyle;
  struct Case {
    uint16_t cp;
    TTextLineBreakStyle style;
    // Code page 0 asks for the system default, while other values are stored unchanged.
    uint16_t want_cp;
  } cases[] = {
      {0, tlbsCRLF, static_cast<uint16_t>(DefaultSystemCodePage)},
      {65001, tlbsLF, 65001},
      {1200, tlbsCRLF, 1200},
  };
  for (const Case& c : cases) {
    // The 0x55 fill makes each check below prove that _AssignText wrote the field: a skipped
    // BufPos, for example, would not read 0.
    std::memset(&t, 0x55, sizeof t);
    DefaultTextLineBreakStyle = c.style;
    EXPECT_EQ(io([&] { EXPECT_EQ(_AssignText(t, u"name", c.cp), 0); }), 0);
    EXPECT_EQ(t.CodePage, c.want_cp);
    EXPECT_EQ(t.Flags, c.style);
    EXPECT_EQ(t.Mode, fmClosed);
    EXPECT_EQ(t.BufPtr, t.Buffer);
    EXPECT_EQ(t.BufSize, 128u);
    EXPECT_EQ(t.BufPos, 0u);
    EXPECT_EQ(reinterpret_cast<void*>(t.OpenFunc), iotest::exported("System::TextOpen"));
    EXPECT_EQ(t.InOutFunc, nullptr);
    EXPECT_EQ(t.MBCSLength, 0);
    for (uint8_t b : t.UserData) EXPECT_EQ(b, 0);
  }
  DefaultTextLineBreakStyle = saved;
  // A name that is too long is reported as I/O result 3, yet the record still holds a terminated
  // prefix of 259 characters.
  std::u16string long_name(400, u'x');
  EXPECT_EQ(io([&] { _AssignText(t, long_name.c_str(), 0); }), 3);
  EXPECT_EQ(std::u16string(t.Name).size(), 259u);
}

TEST_F(TextFile, WrittenBytesReachTheFileAndReadBackThroughTextIn) {
  std::u16string p = dir / u"lines";
  _AssignText(t, p.c_str(), 0);
  ASSERT_EQ(_RewritText(t), 0);
  EXPECT_EQ(t.Mode, fmOutput);
  EXPECT_EQ(reinterpret_cast<void*>(t.InOutFunc), iotest::exported("System::TextOut"));
  EXPECT_EQ(reinterpret_cast<void*>(t.FlushFunc), iotest::exported("System::FileNOPProc"));
  EXPECT_EQ(reinterpret_cast<void*>(t.CloseFunc), iotest::exported("System::TextClose"));
  std::string text;
  // Ten lines of 8 bytes and forty of 9 make 440 bytes: three full 128-byte buffers, with 56 bytes
  // left pending.
  for (int i = 0; i < 50; ++i) text += "line " + std::to_string(i) + "\r\n";
  EXPECT_EQ(iotest::put(t, text), 0);
  EXPECT_EQ(_Flush(t), 0);  // a disk file: the flush after a statement does nothing
  // The last partial buffer is still in the record, so the file must be shorter than the text
  // until _Close writes it out.
  EXPECT_LT(iotest::read_bytes(p).size(), text.size());
  EXPECT_EQ(io([&] { EXPECT_EQ(_Close(t), 0); }), 0);
  EXPECT_EQ(t.Mode, fmClosed);
  EXPECT_EQ(iotest::read_bytes(p), text);

  // The record keeps its name across the close, so it can be reopened without another _AssignText.
  ASSERT_EQ(_ResetText(t), 0);
  EXPECT_EQ(reinterpret_cast<void*>(t.InOutFunc), iotest::exported("System::TextIn"));
  std::string back;
  // End of file is a successful TextIn that leaves BufEnd at 0, so the loop ends on an empty fill
  // and not on an error code.
  for (;;) {
    ASSERT_EQ(t.InOutFunc(t), 0);
    if (t.BufEnd == 0) break;
    EXPECT_LE(t.BufEnd, 128u);
    back.append(t.BufPtr, t.BufEnd);
  }
  EXPECT_EQ(back, text);
  // A rewrite replaces the content.
  _RewritText(t);
  _Close(t);
  EXPECT_EQ(iotest::read_bytes(p), "");
}

// Append: the last 128 bytes land in the record's own Buffer and, with
// tfCRLF, the file is cut at the first Ctrl-Z among them.
TEST_F(TextFile, AppendCutsAtTheFirstCtrlZOfTheTail) {
  // 200 bytes exceed the 128-byte tail, so in the long cases the tail starts inside head. With
  // three bytes before it the file is 203 bytes long and the tail starts at offset 75, which
  // leaves the Ctrl-Z at offset 2 outside the search.
  std::string head(200, 'h');
  struct Case {
    const char* what;
    std::string content;
    uint16_t flags;
    // With 1200 the search compares two-byte units at even file offsets. The odd-start file has
    // 137 bytes, so its tail starts at offset 9; the bytes at 131 straddle two units, and the cut
    // falls at 134, where a real 001A unit begins.
    uint16_t cp;
    bool own_buffer;
    // put adds raw bytes, so the plus sign is a single byte even in the UTF-16 cases.
    std::string expected;  // after appending "+"
  } cases[] = {
      {"two Ctrl-Z in the tail",
       head + "ab\x1A"
              "cd\x1A"
              "ef",
       tfCRLF, 0, false, head + "ab+"},
      {"one before the tail", "ab\x1A" + head, tfCRLF, 0, false, "ab\x1A" + head + "+"},
      {"tfCRLF clear",
       head + "ab\x1A"
              "cd",
       0, 0, false,
       head + "ab\x1A"
              "cd+"},
      {"short file from the start",
       "\x1A"
       "abc",
       tfCRLF, 0, false, "+"},
      {"empty file", "", tfCRLF, 0, false, "+"},
      {"a replaced buffer", head + "x\x1A", tfCRLF, 0, true, head + "x+"},
      // U+011A is the bytes 1A 01; the unit 0x001A is 1A 00.
      {"U+011A in a UTF-16 file",
       std::string("\x1A\x01"
                   "a\x00",
                   4),
       tfCRLF, 1200, false,
       std::string("\x1A\x01"
                   "a\x00+",
                   5)},
      {"a Ctrl-Z unit in a UTF-16 file",
       std::string("a\x00\x1A\x00"
                   "b\x00",
                   6),
       tfCRLF, 1200, false, std::string("a\x00+", 3)},
      // An odd size puts the tail's start inside a unit: units still count
      // from the file's start (the 1A 00 at offset 131 is not one).
      {"odd start in a UTF-16 file",
       "z" + std::string(130, '\x01') + std::string("\x1A\x00\x00\x1A\x00q", 6), tfCRLF, 1200,
       false, "z" + std::string(130, '\x01') + std::string("\x1A\x00\x00+", 4)},
  };
  // Much smaller than the 128-byte tail, so the tail can't be read into it; the checks below
  // expect the tail in t.Buffer even when this buffer is in use.
  char own[16];
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::u16string p = dir / u"append";
    iotest::write_bytes(p, c.content);
    _AssignText(t, p.c_str(), c.cp);
    // _AssignText sets Flags from the default style and points BufPtr back at Buffer, so both
    // overrides have to follow it.
    t.Flags = c.flags;
    if (c.own_buffer) _SetTextBuf(t, own, sizeof own);
    ASSERT_EQ(io([&] { EXPECT_EQ(_Append(t), 0); }), 0);
    EXPECT_EQ(t.Mode, fmOutput);
    EXPECT_EQ(t.BufPtr, c.own_buffer ? own : t.Buffer);
    size_t tail = c.content.size() < 128 ? c.content.size() : 128;
    // This has to run before put, which would store the plus sign in the same Buffer when no other
    // buffer was set.
    EXPECT_EQ(std::string(t.Buffer, tail), c.content.substr(c.content.size() - tail));
    EXPECT_EQ(iotest::put(t, "+"), 0);
    EXPECT_EQ(_Close(t), 0);
    EXPECT_EQ(iotest::read_bytes(p), c.expected);
  }
  // Append doesn't create a missing file: the OS code comes back both as the return value and as
  // the I/O result, and the record stays closed.
  _AssignText(t, (dir / u"absent").c_str(), 0);
  EXPECT_EQ(io([&] { EXPECT_EQ(_Append(t), ERROR_FILE_NOT_FOUND); }), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(t.Mode, fmClosed);
}

// Past 4 GiB the tail is found and cut by 64-bit positions.
TEST_F(TextFile, AppendPast4GiBCutsAtTheRealTail) {
  std::u16string p = dir / u"big";
  // Cut to 32 bits this size would be 1073741831, a position that also exists in the file, so a
  // truncated offset would hit the wrong place without an error.
  const int64_t size = (5LL << 30) + 7;
  ASSERT_TRUE(iotest::make_sparse(p, size - 5));
  HANDLE h = CreateFileW(iotest::w(p), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  LARGE_INTEGER at;
  at.QuadPart = size - 5;
  SetFilePointerEx(h, at, nullptr, FILE_BEGIN);
  DWORD done;
  WriteFile(h,
            "ab\x1A"
            "cd",
            5, &done, nullptr);
  CloseHandle(h);
  // No flags are set here, so the cut relies on the default line-break style being the CRLF one.
  _AssignText(t, p.c_str(), 0);
  ASSERT_EQ(io([&] { EXPECT_EQ(_Append(t), 0); }), 0);
  // The five bytes written last sit at the end of the 128-byte tail, at 128 - 5 = 123.
  EXPECT_EQ(std::string(t.Buffer + 123, 5),
            "ab\x1A"
            "cd");
  iotest::put(t, "+");
  EXPECT_EQ(_Close(t), 0);
  WIN32_FILE_ATTRIBUTE_DATA data;
  ASSERT_TRUE(GetFileAttributesExW(iotest::w(p), GetFileExInfoStandard, &data));
  // The cut removes the Ctrl-Z and the two bytes after it, and the append adds one: size - 3 + 1.
  EXPECT_EQ((static_cast<int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow, size - 2);
  h = CreateFileW(iotest::w(p), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  at.QuadPart = size - 5;
  SetFilePointerEx(h, at, nullptr, FILE_BEGIN);
  // Asking for 8 bytes where 3 remain makes done show that nothing follows the plus sign.
  char tail[8] = {};
  ReadFile(h, tail, sizeof tail, &done, nullptr);
  CloseHandle(h);
  EXPECT_EQ(std::string(tail, done), "ab+");
}

TEST_F(TextFile, DeviceAccessGoesOnlyThroughTheFourSlots) {
  Driver::attach(t);
  EXPECT_EQ(_RewritText(t), 0);
  EXPECT_EQ(t.Mode, fmOutput);
  // The log tells the two flushes apart: _Flush calls the flush slot, while Flush sends the 3
  // pending bytes through the in-out slot. _Close then calls the in-out slot even with nothing
  // pending, hence inout(0).
  iotest::put(t, "abc");
  EXPECT_EQ(_Flush(t), 0);
  EXPECT_EQ(Flush(t), 0);
  EXPECT_EQ(_Close(t), 0);
  EXPECT_EQ(Driver::calls, "open flush inout(3) inout(0) close ");
  // Failures of each slot become the I/O result.
  Driver::reset();
  Driver::open_result = 71;
  Driver::attach(t);
  EXPECT_EQ(io([&] { EXPECT_EQ(_ResetText(t), 71); }), 71);
  Driver::open_result = 0;
  Driver::flush_result = 72;
  _RewritText(t);
  EXPECT_EQ(io([&] { EXPECT_EQ(_Flush(t), 72); }), 72);
  Driver::inout_result = 73;
  EXPECT_EQ(io([&] { EXPECT_EQ(_Close(t), 73); }), 73);  // the close is not reached
  EXPECT_EQ(t.Mode, fmOutput);
  Driver::inout_result = 0;
  // Unlike a failed write, which leaves the file open for another try, a failing close slot still
  // marks the record closed.
  Driver::close_result = 74;
  EXPECT_EQ(io([&] { EXPECT_EQ(_Close(t), 74); }), 74);
  EXPECT_EQ(t.Mode, fmClosed);
  // Input files are not written out at close.
  Driver::reset();
  Driver::attach(t);
  _ResetText(t);
  // On an input file BufPos is the read position, so a nonzero value must not be taken for pending
  // output.
  t.BufPos = 5;
  _Close(t);
  EXPECT_EQ(Driver::calls, "open close ");
  // A reopen closes first (writing out what is buffered), then opens.
  Driver::reset();
  Driver::attach(t);
  _RewritText(t);
  iotest::put(t, "zz");
  _ResetText(t);
  EXPECT_EQ(Driver::calls, "open inout(2) close open ");
  EXPECT_EQ(t.Mode, fmInput);
}

TEST_F(TextFile, NotAssignedNotOpenAndStyleChangesGiveTheirNumbers) {
  // A zeroed record counts as not assigned, which an open reports as 102 and a flush as 103.
  std::memset(&t, 0, sizeof t);
  EXPECT_EQ(io([&] { EXPECT_EQ(_ResetText(t), 102); }), 102);
  EXPECT_EQ(io([&] { EXPECT_EQ(_Flush(t), 103); }), 103);
  Driver::attach(t);
  EXPECT_EQ(io([&] { EXPECT_EQ(Flush(t), 103); }), 103);  // closed
  // Bit 0 holds the style and 0x8000 stands for the other bits: switching to LF must clear the
  // first and keep the second.
  t.Flags = 0x8001;
  EXPECT_EQ(io([&] { SetLineBreakStyle(t, tlbsLF); }), 0);
  EXPECT_EQ(t.Flags, 0x8000);
  _ResetText(t);
  EXPECT_EQ(io([&] { EXPECT_EQ(Flush(t), 0); }), 0);  // input: nothing to do
  EXPECT_EQ(io([&] { SetLineBreakStyle(t, tlbsCRLF); }), 107);
  EXPECT_EQ(t.Flags, 0x8000);
  _Close(t);
  // Flushing a standard output that was never opened is no error.
  TTextRec saved = Output;
  // The same call gave 103 for the zeroed record above; a closed Output is exempt.
  Output.Mode = fmClosed;
  EXPECT_EQ(io([&] { EXPECT_EQ(_Flush(Output), 0); }), 0);
  Output = saved;
  EXPECT_EQ(GetTextCodePage(t), t.CodePage);
  // Here 0 is stored as it is, whereas _AssignText replaces it with the system default.
  SetTextCodePage(t, 0);
  EXPECT_EQ(GetTextCodePage(t), 0);
  t.MBCSLength = -2;
  t.MBCSBufPos = 1;
  _FlushMBCSBuffer(t);
  EXPECT_EQ(t.MBCSLength, 0);
  EXPECT_EQ(t.MBCSBufPos, 0);
}

TEST_F(TextFile, SetTextBufRefusesSizesThatCannotHoldAByte) {
  Driver::attach(t);
  char big[1000];
  for (int32_t size : {-1, 0}) {
    SCOPED_TRACE(size);
    // Comparing the whole record with this copy shows that a refused size is rejected before any
    // field changes.
    TTextRec before = t;
    EXPECT_EQ(testsupport::runtime_error_of([&] { _SetTextBuf(t, big, size); }), reRangeError);
    EXPECT_EQ(std::memcmp(&before, &t, sizeof t), 0);
  }
  // Both positions refer to the old buffer, so a buffer change has to reset them to 0.
  t.BufPos = 7;
  t.BufEnd = 9;
  _SetTextBuf(t, big, sizeof big);
  EXPECT_EQ(t.BufPtr, big);
  EXPECT_EQ(t.BufSize, 1000u);
  EXPECT_EQ(t.BufPos, 0u);
  EXPECT_EQ(t.BufEnd, 0u);
}

// A standard handle whose type the OS cannot tell: the output open fails
// with 105 and leaves the file closed, but the handle is the process's and
// stays open.
TEST_F(TextFile, AnUnknownStandardHandleGives105AndStaysOpen) {
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_EQ(GetFileType(event), static_cast<DWORD>(FILE_TYPE_UNKNOWN));
  HANDLE saved = GetStdHandle(STD_OUTPUT_HANDLE);
  SetStdHandle(STD_OUTPUT_HANDLE, event);
  _AssignText(t, u"", 0);
  // The result is kept in r so that the real output handle is back in place before any check can
  // report a failure.
  int32_t r = io([&] { _RewritText(t); });
  SetStdHandle(STD_OUTPUT_HANDLE, saved);
  EXPECT_EQ(r, 105);
  EXPECT_EQ(t.Mode, fmClosed);
  DWORD flags;
  // The query fails on a closed handle, so its success shows that the failed open left the event
  // alone.
  EXPECT_TRUE(GetHandleInformation(event, &flags)) << "the standard handle was closed";
  CloseHandle(event);
}

TEST_F(TextFile, TextOutEmptiesTheBufferEvenWhenTheWriteFails) {
  std::u16string p = dir / u"readonly";
  iotest::write_bytes(p, "x");
  _AssignText(t, p.c_str(), 0);
  _ResetText(t);  // a handle without write access
  // The buffer is filled by hand and TextOut called directly, because an input file offers no
  // regular way to a failing write.
  std::memcpy(t.BufPtr, "abc", 3);
  t.BufPos = 3;
  EXPECT_EQ(TextOut(t), ERROR_ACCESS_DENIED);
  EXPECT_EQ(t.BufPos, 0u);
  EXPECT_EQ(TextOut(t), 0);  // nothing left to write
}

TEST_F(TextFile, TextGoesOutInBufferSizedWritesOnAPipe) {
  iotest::MessagePipe pipe;
  _AssignText(t, pipe.name().c_str(), 0);
  ASSERT_EQ(io([&] { _RewritText(t); }), 0);
  EXPECT_EQ(reinterpret_cast<void*>(t.FlushFunc), iotest::exported("System::FileNOPProc"));
  // 300 bytes fill the 128-byte buffer twice and leave 44. On a message pipe each write is one
  // message, so the sizes show exactly when the buffer went out; _Flush adds none.
  EXPECT_EQ(iotest::put(t, std::string(300, 'p')), 0);
  EXPECT_EQ(_Flush(t), 0);
  EXPECT_EQ(pipe.messages(), (std::vector<DWORD>{128, 128}));
  EXPECT_EQ(t.BufPos, 44u);
  EXPECT_EQ(Flush(t), 0);
  EXPECT_EQ(pipe.messages(), (std::vector<DWORD>{44}));
  // The reader gone: the buffered bytes are dropped with the OS's code.
  iotest::put(t, "more");
  pipe.close_server();
  EXPECT_EQ(io([&] { EXPECT_EQ(_Close(t), ERROR_NO_DATA); }), ERROR_NO_DATA);
  // With the buffer emptied, a later close has nothing left to write and can't fail on the same
  // bytes again.
  EXPECT_EQ(t.BufPos, 0u);
}

TEST_F(TextFile, AWriterGoneIsTheEndOfTheFile) {
  HANDLE r, wr;
  ASSERT_TRUE(CreatePipe(&r, &wr, nullptr, 0));
  DWORD done;
  WriteFile(wr, "tail", 4, &done, nullptr);
  CloseHandle(wr);
  // Driver only supplies a prepared record here; the pipe handle and mode are set by hand and
  // TextIn is called directly, past the slots.
  Driver::attach(t);
  t.Handle = reinterpret_cast<intptr_t>(r);
  t.Mode = fmInput;
  // A stale read position, which a refill must bring back to 0.
  t.BufPos = 3;
  EXPECT_EQ(TextIn(t), 0);
  EXPECT_EQ(std::string(t.BufPtr, t.BufEnd), "tail");
  EXPECT_EQ(t.BufPos, 0u);
  EXPECT_EQ(TextIn(t), 0);  // broken pipe: the end, no error
  EXPECT_EQ(t.BufEnd, 0u);
  // A typed file reports the OS's code itself.
  TFileRec f;
  _AssignFile(f, u"pipe");
  f.Mode = fmInput;
  f.RecSize = 1;
  f.Handle = reinterpret_cast<intptr_t>(r);
  char c;
  EXPECT_EQ(io([&] { _ReadRec(f, &c); }), ERROR_BROKEN_PIPE);
  CloseHandle(r);
  // The pipe handle is already closed, so the record is marked closed to keep TearDown from
  // calling _Close on it.
  t.Mode = fmClosed;
}

TEST_F(TextFile, AFullDiskIsReportedWithTheOsCode) {
  _AssignText(t, u"Z:\\dev\\full", 0);
  // A failed open skips the test; TearDown then clears any I/O result still pending.
  if (_RewritText(t) != 0 || IOResult() != 0) GTEST_SKIP() << "no /dev/full here";
  iotest::put(t, "abc");
  EXPECT_EQ(io([&] { EXPECT_EQ(Flush(t), ERROR_DISK_FULL); }), ERROR_DISK_FULL);
  EXPECT_EQ(t.BufPos, 0u);
  _Close(t);
  TFileRec f;
  _AssignFile(f, u"Z:\\dev\\full");
  // FileMode 1 opens for writing only. It is process-wide, so the default of 2 returns right after
  // the open.
  FileMode = 1;
  _ResetFile(f, 4);
  FileMode = 2;
  EXPECT_EQ(io([&] { _WriteRec(f, "abcd"); }), ERROR_DISK_FULL);
  _Close(f);
}

}  // namespace
