// A program built against the package for the file tests that need a
// process of their own: standard files on redirected handles, text pending
// at exit, __IOTest, no standard handles, the parameters, short writes.
//
//   prog_io.exe REPORT SCENE [ARGS]
// writes what it saw to the file REPORT ("-" for none), so that scenes
// whose standard handles lead nowhere can still be read.

#include <kit/kit.h>

#include <windows.h>
#undef TextOut

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace System;

namespace {

std::wstring report_path;

void report(const char* format, ...) __attribute__((format(printf, 1, 2)));
void report(const char* format, ...) {
  if (report_path == L"-") return;
  char line[2048];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  HANDLE h = CreateFileW(report_path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                         OPEN_ALWAYS, 0, nullptr);
  DWORD done;
  WriteFile(h, line, static_cast<DWORD>(n), &done, nullptr);
  CloseHandle(h);
}

std::string utf8(const char16_t* s) {
  if (s == nullptr) return "";
  char buffer[4096];
  int n = WideCharToMultiByte(CP_UTF8, 0, reinterpret_cast<const wchar_t*>(s), System::_UStrLen(s),
                              buffer, sizeof buffer, nullptr, nullptr);
  return std::string(buffer, n > 0 ? n : 0);
}

void put(TTextRec& t, const char* text) {
  for (; *text != 0; ++text) {
    if (t.BufPos == t.BufSize) t.InOutFunc(t);
    t.BufPtr[t.BufPos++] = *text;
  }
}

bool is_text_out(TTextIOFunc f) {
  return reinterpret_cast<void*>(f) ==
         reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("zuln.dll"), "System::TextOut"));
}

std::wstring widen(const char* s) {
  wchar_t buffer[1024];
  int n = MultiByteToWideChar(CP_ACP, 0, s, -1, buffer, 1024);
  return std::wstring(buffer, n > 0 ? n - 1 : 0);
}

int argc_;
char** argv_;

// Device slots that note which standard file the finalisation reaches.
int32_t ZULN_CALL note_write(TTextRec& t) {
  report("write %s(%u) ",
         &t == &Input    ? "Input"
         : &t == &Output ? "Output"
                         : "ErrOutput",
         t.BufPos);
  t.BufPos = 0;
  return 0;
}
int32_t ZULN_CALL note_close(TTextRec& t) {
  report("close %s ", &t == &Input ? "Input" : &t == &Output ? "Output" : "ErrOutput");
  return 0;
}
void attach_notes(TTextRec& t, uint16_t mode) {
  t.Mode = mode;
  t.InOutFunc = note_write;
  t.CloseFunc = note_close;
  t.BufPtr = t.Buffer;
  t.BufSize = sizeof t.Buffer;
  t.BufPos = 3;
}

void main_block() {
  std::string scene = argc_ > 2 ? argv_[2] : "";
  const char* arg = argc_ > 3 ? argv_[3] : "";
  if (scene == "std") {
    // One write statement on each output, then the flush the compiler
    // places after it; then the first read of Input.
    bool opened = TryOpenForOutput(Output);
    put(Output, "out-text|");
    _Flush(Output);
    report("out open=%d cp=%u acp=%u flush=%d bufpos=%u\n", opened, Output.CodePage, GetACP(),
           is_text_out(Output.FlushFunc), Output.BufPos);
    put(Output, "more|");
    _Flush(Output);
    report("out bufpos=%u\n", Output.BufPos);
    TryOpenForOutput(ErrOutput);
    report("err cp=%u handle=%d\n", ErrOutput.CodePage,
           ErrOutput.Handle == reinterpret_cast<intptr_t>(GetStdHandle(STD_ERROR_HANDLE)));
    bool in = TryOpenForInput(Input);
    report("in open=%d cp=%u\n", in, Input.CodePage);
    // A program's own file on the empty name got its code page at
    // assignment: the console's code page does not replace it.
    TTextRec own;
    _AssignText(own, u"", 0);
    _RewritText(own);
    report("own cp=%u same-handle=%d\n", own.CodePage, own.Handle == Output.Handle);
  } else if (scene == "preset") {
    // A code page chosen before the first write stays; Flags come from
    // DefaultTextLineBreakStyle at that open, whatever they were.
    Output.CodePage = 65001;
    Output.Flags = 0x8001;
    DefaultTextLineBreakStyle = tlbsLF;
    TryOpenForOutput(Output);
    report("out cp=%u flags=%u\n", Output.CodePage, Output.Flags);
    DefaultTextLineBreakStyle = tlbsCRLF;
    _Close(Output);  // a standard file: still open, mode kept
    TryOpenForOutput(Output);
    report("out cp=%u flags=%u mode-kept=%d\n", Output.CodePage, Output.Flags,
           Output.Mode == fmOutput);
  } else if (scene == "closing-order") {
    attach_notes(ErrOutput, fmOutput);
    attach_notes(Output, fmOutput);
    attach_notes(Input, fmInput);
  } else if (scene == "readin") {
    bool in = TryOpenForInput(Input);
    std::string got;
    int32_t r = 0;
    for (;;) {
      r = Input.InOutFunc(Input);
      if (r != 0 || Input.BufEnd == 0) break;
      got.append(Input.BufPtr, Input.BufEnd);
    }
    report("in open=%d cp=%u acp=%u result=%d got=%s\n", in, Input.CodePage, GetACP(), r,
           got.c_str());
  } else if (scene == "pending") {
    TryOpenForOutput(Output);
    put(Output, "pending on output|");
    TryOpenForOutput(ErrOutput);
    put(ErrOutput, "pending on error|");
  } else if (scene == "iotest") {
    IsConsole = true;  // as a console program's start-up sets it
    SetInOutRes(std::atoi(arg));
    __IOTest();
    report("not reached\n");
  } else if (scene == "nohandles") {
    bool out = TryOpenForOutput(Output);
    int32_t r = IOResult();
    report("out open=%d result=%d closed=%d\n", out, r, Output.Mode == fmClosed);
    TFileRec f;
    _AssignFile(f, u"");
    _ResetFile(f, 1);
    int32_t opened = IOResult();
    char c;
    _ReadRec(f, &c);
    report("typed open=%d read=%d\n", opened, IOResult());
  } else if (scene == "params") {
    int32_t count = ParamCount();
    report("count %d\n", count);
    for (int32_t i = -1; i <= count + 1; ++i) {
      char16_t* s = nullptr;
      ParamStr(i, s);
      report("[%d]%s\n", i, utf8(s).c_str());
      _UStrClr(s);
    }
  } else if (scene == "writeall") {
    // writeall PATH SIZE BUFSIZE: one text file, SIZE bytes, one buffer.
    std::wstring path = widen(arg);
    int size = std::atoi(argv_[4]);
    int buffer_size = std::atoi(argv_[5]);
    TTextRec t;
    _AssignText(t, reinterpret_cast<const char16_t*>(path.c_str()), 0);
    static char buffer[1 << 20];
    _SetTextBuf(t, buffer, buffer_size);
    _RewritText(t);
    for (int i = 0; i < size; ++i) {
      if (t.BufPos == t.BufSize) t.InOutFunc(t);
      t.BufPtr[t.BufPos++] = static_cast<char>('a' + i % 26);
    }
    int32_t r = _Close(t);
    WIN32_FILE_ATTRIBUTE_DATA data{};
    GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data);
    report("result=%d size=%lu bufpos=%u\n", r, data.nFileSizeLow, t.BufPos);
  } else {
    report("unknown scene %s\n", scene.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  argc_ = argc;
  argv_ = argv;
  report_path = argc > 1 ? widen(argv[1]) : L"-";
  kit::run_package_program(main_block);
}
