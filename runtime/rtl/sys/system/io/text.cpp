// Text files: the buffered byte stream with a code page, its four device
// slots, and the standard files Input, Output and ErrOutput.
//
// Glossary: the "device" is whatever the four slots of a TTextRec reach
// (OpenFunc, InOutFunc, FlushFunc, CloseFunc); this file only ever touches a
// device through them, so a program's own driver replaces the OS entirely.
// "Standard file": a text variable with an empty Name, opened on the
// process's standard handle and never closed by us.
//
// Records: TTextRec (include/zuln/io.h). The buffer is BufPtr[0..BufSize);
// on input BufPos <= BufEnd <= BufSize, on output BufPos <= BufSize bytes
// wait to be written.
//
// Steps:
//   1. _AssignText zeroes the record, points BufPtr at Buffer and sets
//      OpenFunc = TextOpen; OpenText (reset, rewrite, append) closes an open
//      file, stores the mode and calls OpenFunc.
//   2. TextOpen picks InOutFunc (TextIn or TextOut) and opens the handle:
//      CreateFileW for a name, GetStdHandle for a standard file; an append
//      first cuts a trailing Ctrl-Z out of the last 128 bytes.
//   3. The readers and writers move bytes through BufPtr and call InOutFunc
//      when the buffer is empty or full; after each write statement _Flush
//      calls FlushFunc, which is TextOut only on a character device.
//   4. The standard files open lazily: TryOpenForInput/TryOpenForOutput
//      reset or rewrite them when a read or write finds them closed.
//
// Invariants: TextOut leaves BufPos = 0 whatever happened; a failed open
// leaves fmClosed; CodePage is never 0 after TextOpen has run on a file.
//
// Deliberately not done: no locks; the standard files are used by one
// thread at a time. The faults mended against the original description are
// listed in docs/io.md.

#include "internal.h"

namespace System {

constinit TTextLineBreakStyle DefaultTextLineBreakStyle = tlbsCRLF;

using namespace detail::io;

namespace {

bool is_standard_output(const TTextRec& t) { return &t == &Output || &t == &ErrOutput; }

uint16_t default_code_page() { return static_cast<uint16_t>(DefaultSystemCodePage); }

// The code page of a standard file opened on handle h. A console that
// answers 0 (no usable console: NUL is a character device too) gets the
// system's code page, so that the readers and writers never see CodePage 0
// again and reopen the file on every string.
uint16_t standard_code_page(win::HANDLE h, uint16_t mode) {
  win::DWORD cp = 0;
  if (GetFileType(h) == win::FILE_TYPE_CHAR)
    cp = mode == fmOutput ? GetConsoleOutputCP() : GetConsoleCP();
  return cp != 0 ? static_cast<uint16_t>(cp) : default_code_page();
}

// The index of the first Ctrl-Z among the n bytes read from file offset
// start, or -1. In a UTF-16 file only a whole unit 0x001A counts: the byte
// 26 is also the low half of characters such as U+011A.
int32_t find_ctrl_z(const TTextRec& t, uint64_t start, int32_t n) {
  const auto* b = reinterpret_cast<const uint8_t*>(t.Buffer);
  if (t.CodePage == 1200) {
    for (int32_t i = static_cast<int32_t>(start & 1); i + 1 < n; i += 2)
      if (b[i] == 26 && b[i + 1] == 0) return i;
    return -1;
  }
  for (int32_t i = 0; i < n; ++i)
    if (b[i] == 26) return i;
  return -1;
}

// Append on a named file: read the last 128 bytes into the record's own
// Buffer (whatever BufPtr is) and, with tfCRLF, cut the file at the first
// Ctrl-Z among them. The size and the start of the tail are 64-bit, so the
// cut lands where the Ctrl-Z is even in a file past 4 GiB.
int32_t prepare_append(TTextRec& t) {
  win::HANDLE h = handle_of(t.Handle);
  win::DWORD high = 0;
  SetLastError(win::NO_ERROR);
  win::DWORD low = GetFileSize(h, &high);
  if (low == win::INVALID_FILE_SIZE && GetLastError() != win::NO_ERROR) return TextOpenCleanup(t);
  uint64_t size = (static_cast<uint64_t>(high) << 32) | low;
  uint64_t start = size > sizeof t.Buffer ? size - sizeof t.Buffer : 0;
  int32_t start_high = static_cast<int32_t>(start >> 32);
  SetLastError(win::NO_ERROR);
  if (SetFilePointer(h, static_cast<int32_t>(start), &start_high, win::FILE_BEGIN) ==
          win::INVALID_SET_FILE_POINTER &&
      GetLastError() != win::NO_ERROR)
    return TextOpenCleanup(t);
  win::DWORD n;
  if (!ReadFile(h, t.Buffer, sizeof t.Buffer, &n, nullptr)) return TextOpenCleanup(t);
  if ((t.Flags & tfCRLF) == 0 || n == 0) return 0;
  int32_t at = find_ctrl_z(t, start, static_cast<int32_t>(n));
  if (at < 0) return 0;
  int32_t back_high = -1;  // the distance is negative: its high part is all ones
  SetLastError(win::NO_ERROR);
  if ((SetFilePointer(h, at - static_cast<int32_t>(n), &back_high, win::FILE_END) ==
           win::INVALID_SET_FILE_POINTER &&
       GetLastError() != win::NO_ERROR) ||
      !SetEndOfFile(h))
    return TextOpenCleanup(t);
  return 0;
}

}  // namespace

int32_t ZULN_CALL _AssignText(TTextRec& t, const char16_t* s, uint16_t CP) {
  __builtin_memset(&t, 0, sizeof t);
  t.BufPtr = t.Buffer;
  t.Mode = fmClosed;
  t.Flags = DefaultTextLineBreakStyle;
  t.CodePage = CP != 0 ? CP : default_code_page();
  t.BufSize = sizeof t.Buffer;
  t.OpenFunc = &TextOpen;
  assign_name(t.Name, s);
  t.MBCSLength = 0;
  return 0;
}

int32_t ZULN_CALL OpenText(TTextRec& t, uint16_t Mode) {
  int32_t r;
  if (!is_assigned(t.Mode)) {
    r = 102;
  } else {
    _FlushMBCSBuffer(t);
    if (is_open(t.Mode)) _Close(t);
    t.Mode = Mode;
    if (t.Name[0] == 0 && t.OpenFunc == nullptr) t.OpenFunc = &TextOpen;
    r = t.OpenFunc(t);
  }
  if (r != 0) SetInOutRes(r);
  return r;
}

int32_t ZULN_CALL _ResetText(TTextRec& t) { return OpenText(t, fmInput); }
int32_t ZULN_CALL _RewritText(TTextRec& t) { return OpenText(t, fmOutput); }
int32_t ZULN_CALL _Append(TTextRec& t) { return OpenText(t, fmInOut); }

int32_t ZULN_CALL TextOpen(TTextRec& t) {
  t.BufPos = 0;
  t.BufEnd = 0;
  win::DWORD access, disposition;
  switch (t.Mode) {
    case fmInput:
      access = win::GENERIC_READ;
      disposition = win::OPEN_EXISTING;
      t.InOutFunc = &TextIn;
      break;
    case fmOutput:
      access = win::GENERIC_WRITE;
      disposition = win::CREATE_ALWAYS;
      t.InOutFunc = &TextOut;
      break;
    case fmInOut:
      access = win::GENERIC_READ | win::GENERIC_WRITE;
      disposition = win::OPEN_EXISTING;
      t.InOutFunc = &TextOut;
      break;
    default:
      return 0;
  }
  t.FlushFunc = nop_text();
  if (t.Name[0] == 0) {
    if (t.BufPtr == nullptr) {
      t.BufPtr = t.Buffer;
      t.BufSize = sizeof t.Buffer;
    }
    t.CloseFunc = nop_text();
    win::DWORD which = win::STD_INPUT_HANDLE;
    if (t.Mode == fmOutput)
      which = &t == &ErrOutput ? win::STD_ERROR_HANDLE : win::STD_OUTPUT_HANDLE;
    win::HANDLE h = GetStdHandle(which);
    t.Handle = reinterpret_cast<intptr_t>(h);
    if (t.CodePage == 0) t.CodePage = standard_code_page(h, t.Mode);
  } else {
    t.CloseFunc = &TextClose;
    win::HANDLE h = CreateFileW(t.Name, access, win::FILE_SHARE_READ, nullptr, disposition,
                                win::FILE_ATTRIBUTE_NORMAL, nullptr);
    if (is_invalid(h)) {
      t.Mode = fmClosed;
      return static_cast<int32_t>(GetLastError());
    }
    t.Handle = reinterpret_cast<intptr_t>(h);
    if (t.Mode == fmInOut) {
      t.Mode = fmOutput;
      if (int32_t r = prepare_append(t); r != 0) return r;
    }
    if (t.CodePage == 0) t.CodePage = default_code_page();
  }
  if (t.Mode == fmInput) return 0;
  win::DWORD type = GetFileType(handle_of(t.Handle));
  if (type == win::FILE_TYPE_UNKNOWN) {
    TextOpenCleanup(t);
    return 105;
  }
  if (type == win::FILE_TYPE_CHAR) t.FlushFunc = &TextOut;
  return 0;
}

int32_t ZULN_CALL TextIn(TTextRec& t) {
  t.BufEnd = 0;
  t.BufPos = 0;
  win::DWORD got;
  if (!ReadFile(handle_of(t.Handle), t.BufPtr, t.BufSize, &got, nullptr)) [[unlikely]] {
    win::DWORD e = GetLastError();
    return e == win::ERROR_BROKEN_PIPE ? 0 : static_cast<int32_t>(e);
  }
  t.BufEnd = got;
  return 0;
}

// One WriteFile on the fast path. A write that moves fewer bytes than asked
// is followed by another for the rest until the OS reports an error (a full
// disk, a file size limit), so no byte vanishes with a result of 0.
int32_t ZULN_CALL TextOut(TTextRec& t) {
  win::DWORD left = t.BufPos;
  if (left == 0) return 0;
  t.BufPos = 0;
  const char* p = t.BufPtr;
  for (;;) {
    win::DWORD done;
    if (!WriteFile(handle_of(t.Handle), p, left, &done, nullptr)) [[unlikely]]
      return static_cast<int32_t>(GetLastError());
    if (done >= left) [[likely]]
      return 0;
    if (done == 0) return 101;  // success without progress: never loop on it
    p += done;
    left -= done;
  }
}

int32_t ZULN_CALL TextClose(TTextRec& t) {
  t.Mode = fmClosed;
  if (!InternalClose(t.Handle)) return static_cast<int32_t>(GetLastError());
  return 0;
}

// Only a named file's handle is ours to close; a standard file's handle
// belongs to the process.
int32_t ZULN_CALL TextOpenCleanup(TTextRec& t) {
  win::DWORD e = GetLastError();
  if (t.Name[0] != 0) InternalClose(t.Handle);
  t.Mode = fmClosed;
  return static_cast<int32_t>(e);
}

int32_t ZULN_CALL InternalFlush(TTextRec& t, TTextIOFunc Func) {
  int32_t r;
  switch (t.Mode) {
    case fmInput:
      r = 0;
      break;
    case fmOutput:
    case fmInOut:
      r = Func(t);
      break;
    default:
      r = is_standard_output(t) ? 0 : 103;
  }
  if (r != 0) SetInOutRes(r);
  return r;
}

int32_t ZULN_CALL Flush(TTextRec& t) { return InternalFlush(t, t.InOutFunc); }
// Compiled code calls _Flush after every write statement; on a file or a
// pipe the flush does nothing, so that case returns without the indirect
// call (two loads, two compares).
int32_t ZULN_CALL _Flush(TTextRec& t) {
  if (t.FlushFunc == nop_text() && t.Mode == fmOutput) [[likely]]
    return 0;
  return InternalFlush(t, t.FlushFunc);
}

// A size of 0 is refused like a negative one: no byte could ever be
// buffered, and a writer waiting for room would loop for ever.
void ZULN_CALL _SetTextBuf(TTextRec& t, void* p, int32_t size) {
  if (size <= 0) Error(reRangeError);
  t.BufPtr = static_cast<char*>(p);
  t.BufSize = static_cast<uint32_t>(size);
  t.BufPos = 0;
  t.BufEnd = 0;
}

void ZULN_CALL SetLineBreakStyle(TTextRec& T, TTextLineBreakStyle Style) {
  if (T.Mode != fmClosed) {
    SetInOutRes(107);
    return;
  }
  T.Flags = static_cast<uint16_t>((T.Flags & ~tfCRLF) | (Style & tfCRLF));
}

uint16_t ZULN_CALL GetTextCodePage(const TTextRec& T) { return T.CodePage; }
void ZULN_CALL SetTextCodePage(TTextRec& T, uint16_t CodePage) { T.CodePage = CodePage; }

bool ZULN_CALL TryOpenForInput(TTextRec& t) {
  if (&t == &Input) {
    t.Flags = DefaultTextLineBreakStyle;
    _ResetText(t);
  }
  if (t.Mode == fmInput) return true;
  SetInOutRes(104);
  return false;
}

bool ZULN_CALL TryOpenForOutput(TTextRec& t) {
  if (is_standard_output(t)) {
    t.Flags = DefaultTextLineBreakStyle;
    _RewritText(t);
  }
  if (t.Mode == fmOutput) return true;
  SetInOutRes(105);
  return false;
}

void ZULN_CALL _FlushMBCSBuffer(TTextRec& t) {
  t.MBCSLength = 0;
  t.MBCSBufPos = 0;
}

}  // namespace System
