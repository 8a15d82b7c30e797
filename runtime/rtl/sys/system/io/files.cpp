// File variables: the header every file record shares, typed and untyped
// files, and the close that works on any kind of file variable.
//
// Glossary: a file variable is "assigned" when fmClosed <= Mode <= fmInOut
// and "open" when fmInput <= Mode <= fmInOut (ranges); "readable" and
// "writable" are the masks (Mode and fmInput) = fmInput and (Mode and
// fmOutput) = fmOutput, which on the four mode values pick fmInput/fmInOut
// and fmOutput/fmInOut. A "record" is RecSize bytes; a "block" is RecCnt
// records moved by one call.
//
// Records: TFileRec (include/zuln/io.h); its header, Handle through Name,
// is also the head of TTextRec, so _Close and the mode tests serve both.
//
// Transfers, fast path first:
//   1. _ReadRec/_WriteRec: one mask test, one ReadFile/WriteFile of
//      RecSize bytes, one compare of the count; nothing is buffered.
//   2. _BlockRead/_BlockWrite: BlockIO, one call for RecSize * RecCnt bytes.
//   3. Seek, position and size: one SetFilePointer or GetFileSize.
// Failures set the thread's I/O result (SetInOutRes, InOutError) and the
// routine returns normally; OS codes pass unchanged.
//
// Invariants: a failed open leaves Mode = fmClosed; a file opened on a
// standard handle (empty Name) has CloseFunc = FileNOPProc, so _Close keeps
// its mode and never closes the handle.
//
// Deliberately not done: no locks (a file variable belongs to one thread at
// a time); _AssignFile does not close an open handle (it zeroes the record).
// Where sizes pass 32 bits, see docs/io.md: positions and sizes that do not
// fit the 32-bit answers are reported as errors instead of being cut.

#include "internal.h"

namespace System {

constinit uint8_t ShareTab[8] = {3, 0, 1, 2, 3, 0, 0, 0};

namespace detail::io {

void assign_name(char16_t (&name)[fNameLen + 1], const char16_t* s) {
  int32_t n = 0;
  if (s != nullptr)
    while (s[n] != 0) ++n;
  if (n > fNameLen) {
    SetInOutRes(3);
    n = fNameLen;
  }
  for (int32_t i = 0; i < n; ++i) name[i] = s[i];
  name[n] = 0;
}

namespace {

// Both answers are 32-bit: a position or size beyond them is an error, not
// a number cut to its low bits. Returns -1 after setting the I/O result.
int32_t records_of(uint32_t low, uint32_t high, uint32_t rec_size) {
  if (high == 0 && low / rec_size <= 0x7FFFFFFF) [[likely]]
    return static_cast<int32_t>(low / rec_size);
  uint64_t records = ((static_cast<uint64_t>(high) << 32) | low) / rec_size;
  if (records > 0x7FFFFFFF) {
    SetInOutRes(static_cast<int32_t>(win::ERROR_FILE_TOO_LARGE));
    return -1;
  }
  return static_cast<int32_t>(records);
}

// With a high part the low part may be all ones on success; only the OS's
// last error tells, and it may be stale. So that rare answer is asked again
// with the last error cleared (both questions move nothing).
template <typename Ask>
bool ask_64(Ask ask, uint32_t& low, uint32_t& high) {
  low = ask(high);
  if (low != 0xFFFFFFFF) [[likely]]
    return true;
  SetLastError(win::NO_ERROR);
  low = ask(high);
  return low != 0xFFFFFFFF || GetLastError() == win::NO_ERROR;
}

}  // namespace
}  // namespace detail::io

using namespace detail::io;

int32_t ZULN_CALL FileNOPProc(void*) { return 0; }

bool ZULN_CALL InternalClose(intptr_t handle) { return CloseHandle(handle_of(handle)) != 0; }

int32_t ZULN_CALL _AssignFile(TFileRec& t, const char16_t* s) {
  __builtin_memset(&t, 0, sizeof t);
  t.Mode = fmClosed;
  assign_name(t.Name, s);
  return 0;
}

void ZULN_CALL OpenFile(TFileRec& f, int32_t recSiz, int32_t mode) {
  if (f.Mode != fmClosed) {
    if (!is_assigned(f.Mode)) {
      SetInOutRes(102);
      return;
    }
    if (int32_t r = f.CloseFunc(f); r != 0) {
      SetInOutRes(r);
      return;
    }
  }
  if (recSiz <= 0) {
    SetInOutRes(106);
    return;
  }
  f.Mode = fmInOut;
  f.RecSize = static_cast<uint32_t>(recSiz);
  f.CloseFunc = &_CloseFile;
  f.InOutFunc = nop_file();
  win::HANDLE h;
  if (f.Name[0] != 0) {
    win::DWORD access = win::GENERIC_READ | win::GENERIC_WRITE;
    win::DWORD disposition = win::OPEN_EXISTING;
    if (mode == 3) {
      disposition = win::CREATE_ALWAYS;
    } else if (mode == 1) {
      access = win::GENERIC_WRITE;
      f.Mode = fmOutput;
    } else if (mode != 2) {
      access = win::GENERIC_READ;
      f.Mode = fmInput;
    }
    h = CreateFileW(f.Name, access, ShareTab[(FileMode >> 4) & 7], nullptr, disposition,
                    win::FILE_ATTRIBUTE_NORMAL, nullptr);
  } else {
    f.CloseFunc = nop_file();
    h = GetStdHandle(mode == 3 ? win::STD_OUTPUT_HANDLE : win::STD_INPUT_HANDLE);
  }
  if (is_invalid(h)) {
    f.Mode = fmClosed;
    InOutError();
    return;
  }
  f.Handle = reinterpret_cast<intptr_t>(h);
}

void ZULN_CALL _ResetFile(TFileRec& f, int32_t recSize) {
  int32_t mode = FileMode & 3;
  OpenFile(f, recSize, mode > 2 ? 2 : mode);
}

void ZULN_CALL _RewritFile(TFileRec& f, int32_t recSize) { OpenFile(f, recSize, 3); }

int32_t ZULN_CALL BlockIO(TFileRec& f, void* buffer, int32_t recCnt, int32_t* RecsDone,
                          int32_t ModeMask, TBlockIOProc IOProc, int32_t ErrorNo) {
  if ((f.Mode & ModeMask) != ModeMask) {
    SetInOutRes(103);
    return 0;
  }
  // A negative count or a byte count past 32 bits names no buffer that can
  // exist here; the OS would be asked to move memory that is not there.
  uint64_t bytes = static_cast<uint64_t>(f.RecSize) * static_cast<uint32_t>(recCnt);
  if (recCnt < 0 || bytes > 0xFFFFFFFF) [[unlikely]] {
    SetInOutRes(static_cast<int32_t>(win::ERROR_INVALID_PARAMETER));
    return 0;
  }
  uint32_t done;
  if (!IOProc(f.Handle, buffer, static_cast<uint32_t>(bytes), &done, nullptr)) {
    InOutError();
    return 0;
  }
  int32_t n = static_cast<int32_t>(done / f.RecSize);
  if (RecsDone != nullptr) {
    *RecsDone = n;
    return n;
  }
  if (n != recCnt) {
    SetInOutRes(ErrorNo);
    return 0;
  }
  return n;
}

int32_t ZULN_CALL _BlockRead(TFileRec& F, void* Buffer, int32_t RecCnt, int32_t* RecsRead) {
  return BlockIO(F, Buffer, RecCnt, RecsRead, fmInput,
                 reinterpret_cast<TBlockIOProc>(reinterpret_cast<void*>(&::ReadFile)), 100);
}

int32_t ZULN_CALL _BlockWrite(TFileRec& F, const void* Buffer, int32_t RecCnt,
                              int32_t* RecsWritten) {
  return BlockIO(F, const_cast<void*>(Buffer), RecCnt, RecsWritten, fmOutput,
                 reinterpret_cast<TBlockIOProc>(reinterpret_cast<void*>(&::WriteFile)), 101);
}

void ZULN_CALL _ReadRec(TFileRec& f, void* Buffer) {
  if (!is_readable(f.Mode)) [[unlikely]] {
    SetInOutRes(103);
    return;
  }
  win::DWORD done;
  if (!ReadFile(handle_of(f.Handle), Buffer, f.RecSize, &done, nullptr)) [[unlikely]]
    InOutError();
  else if (done != f.RecSize) [[unlikely]]
    SetInOutRes(100);
}

TFileRec* ZULN_CALL _WriteRec(TFileRec& f, const void* buffer) {
  if (!is_writable(f.Mode)) [[unlikely]] {
    SetInOutRes(5);
    return &f;
  }
  win::DWORD done;
  if (!WriteFile(handle_of(f.Handle), buffer, f.RecSize, &done, nullptr)) [[unlikely]]
    InOutError();
  else if (done != f.RecSize) [[unlikely]]
    SetInOutRes(101);
  return &f;
}

void ZULN_CALL _Seek(TFileRec& f, uint32_t recNum) {
  if (!is_open(f.Mode)) {
    SetInOutRes(103);
    return;
  }
  // No high part: a byte position of 2^31 or more is a negative distance,
  // which the OS refuses.
  if (SetFilePointer(handle_of(f.Handle), static_cast<int32_t>(recNum * f.RecSize), nullptr,
                     win::FILE_BEGIN) == win::INVALID_SET_FILE_POINTER)
    InOutError();
}

int32_t ZULN_CALL _FilePos(TFileRec& f) {
  if (!is_open(f.Mode)) {
    SetInOutRes(103);
    return -1;
  }
  uint32_t low, high;
  if (!ask_64(
          [&](uint32_t& h) {
            int32_t distance_high = 0;
            uint32_t l = SetFilePointer(handle_of(f.Handle), 0, &distance_high, win::FILE_CURRENT);
            h = static_cast<uint32_t>(distance_high);
            return l;
          },
          low, high)) {
    InOutError();
    return -1;
  }
  return records_of(low, high, f.RecSize);
}

int32_t ZULN_CALL _FileSize(TFileRec& f) {
  if (!is_open(f.Mode)) {
    SetInOutRes(103);
    return -1;
  }
  uint32_t low, high;
  if (!ask_64(
          [&](uint32_t& h) {
            win::DWORD size_high = 0;
            uint32_t l = GetFileSize(handle_of(f.Handle), &size_high);
            h = size_high;
            return l;
          },
          low, high)) {
    InOutError();
    return -1;
  }
  return records_of(low, high, f.RecSize);
}

bool ZULN_CALL _EofFile(TFileRec& f) {
  int32_t position = _FilePos(f);
  return position >= _FileSize(f);
}

void ZULN_CALL _Truncate(TFileRec& f) {
  if (!is_open(f.Mode)) {
    SetInOutRes(103);
    return;
  }
  if (!SetEndOfFile(handle_of(f.Handle))) InOutError();
}

void ZULN_CALL _Erase(TFileRec& f) {
  if (!is_assigned(f.Mode)) {
    SetInOutRes(102);
    return;
  }
  if (!DeleteFileW(f.Name)) InOutError();
}

void ZULN_CALL _Rename(TFileRec& f, const char16_t* newName) {
  if (f.Mode != fmClosed) {
    SetInOutRes(102);
    return;
  }
  if (newName == nullptr) newName = u"";
  // The old name as a terminated copy: the record's own array need not be.
  char16_t old_name[fNameLen + 2];
  int32_t n = 0;
  while (n < fNameLen + 1 && f.Name[n] != 0) {
    old_name[n] = f.Name[n];
    ++n;
  }
  old_name[n] = 0;
  if (!MoveFileW(old_name, newName)) {
    InOutError();
    return;
  }
  int32_t i = 0;
  for (; i < fNameLen && newName[i] != 0; ++i) f.Name[i] = newName[i];
  f.Name[i] = 0;
}

int32_t ZULN_CALL _Close(TTextRec& t) {
  if (!is_open(t.Mode)) {
    if (&t != &Input) SetInOutRes(103);
    return 0;
  }
  int32_t r = 0;
  if (is_writable(t.Mode)) r = t.InOutFunc(t);
  if (r == 0) r = t.CloseFunc(t);
  if (r != 0) SetInOutRes(r);
  return r;
}

int32_t ZULN_CALL _CloseFile(TFileRec& f) {
  f.Mode = fmClosed;
  if (!InternalClose(f.Handle)) return static_cast<int32_t>(GetLastError());
  return 0;
}

}  // namespace System
