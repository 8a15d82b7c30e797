// Directories: ChDir, MkDir, RmDir and the four GetDir forms. See files.cpp
// for how failures are reported; here every failure goes through InOutError.
//
// GetDir for a drive D <> 0 selects the drive for a moment ("X:" makes that
// drive's own current directory current) and puts the saved directory back.
// The OS may hold a current directory longer than 260 characters; the
// reads retry at the size the OS answers, so the text returned, and the
// directory put back, are never stale or cut (docs/io.md).

#include "internal.h"

namespace System {

namespace {

constexpr win::DWORD kDirBuffer = 261;

// The current directory as a new UnicodeString in s (empty if the OS
// refuses), whatever its length.
void read_dir_w(char16_t*& s) {
  char16_t small[kDirBuffer];
  win::DWORD n = GetCurrentDirectoryW(kDirBuffer, small);
  if (n < kDirBuffer) {
    _UStrFromPWCharLen(s, small, static_cast<int32_t>(n));
    return;
  }
  for (;;) {  // n counts the terminator; the directory may grow meanwhile
    _UStrFromPWCharLen(s, nullptr, static_cast<int32_t>(n - 1));
    win::DWORD m = GetCurrentDirectoryW(n, s);
    if (m < n) {
      _UStrSetLength(s, static_cast<int32_t>(m));
      return;
    }
    n = m;
  }
}

// The 8-bit calls refuse a directory longer than 260 characters (they
// answer 0); the UTF-16 text converted to the system code page stands in.
void read_dir_a(char*& s) {
  uint16_t cp = static_cast<uint16_t>(DefaultSystemCodePage);
  char small[kDirBuffer];
  win::DWORD n = GetCurrentDirectoryA(kDirBuffer, small);
  if (n != 0 && n < kDirBuffer) {
    _LStrFromPCharLen(s, small, static_cast<int32_t>(n), cp);
    return;
  }
  while (n != 0) {
    _LStrClr(s);
    s = _NewAnsiString(static_cast<int32_t>(n - 1), cp);
    win::DWORD m = GetCurrentDirectoryA(n, s);
    if (m != 0 && m < n) {
      _LStrSetLength(s, static_cast<int32_t>(m), cp);
      return;
    }
    n = m;
  }
  char16_t* w = nullptr;
  read_dir_w(w);
  _LStrFromUStr(s, w, cp);
  _UStrClr(w);
}

}  // namespace

void ZULN_CALL ChDirP(const char16_t* P) {
  if (!SetCurrentDirectoryW(P)) InOutError();
}
void ZULN_CALL MkDirP(const char16_t* P) {
  if (!CreateDirectoryW(P, nullptr)) InOutError();
}
void ZULN_CALL RmDirP(const char16_t* P) {
  if (!RemoveDirectoryW(P)) InOutError();
}
void ZULN_CALL ChDir(const char16_t* S) { ChDirP(S != nullptr ? S : u""); }
void ZULN_CALL MkDir(const char16_t* S) { MkDirP(S != nullptr ? S : u""); }
void ZULN_CALL RmDir(const char16_t* S) { RmDirP(S != nullptr ? S : u""); }

void ZULN_CALL _UGetDir(uint8_t D, char16_t*& S) {
  char16_t* result = nullptr;
  if (D == 0) {
    read_dir_w(result);
  } else {
    char16_t* saved = nullptr;
    read_dir_w(saved);
    const char16_t drive[3] = {static_cast<char16_t>(64 + D), u':', 0};
    SetCurrentDirectoryW(drive);
    read_dir_w(result);
    if (saved != nullptr) SetCurrentDirectoryW(saved);
    _UStrClr(saved);
  }
  _UStrClr(S);
  S = result;  // the new string's one reference moves into S
}

void ZULN_CALL _WGetDir(uint8_t D, char16_t*& S) {
  char16_t* u = nullptr;
  _UGetDir(D, u);
  _WStrFromUStr(S, u);
  _UStrClr(u);
}

// The text comes from the 8-bit calls (see read_dir_a); the directory is
// saved and put back with the UTF-16 ones, which also take a directory
// longer than the 8-bit calls accept (the OS refuses to make such a
// directory current through them, and the program would be left on the
// other drive).
void ZULN_CALL _LGetDir(uint8_t D, char*& S) {
  char* result = nullptr;
  if (D == 0) {
    read_dir_a(result);
  } else {
    char16_t* saved = nullptr;
    read_dir_w(saved);
    const char drive[3] = {static_cast<char>(64 + D), ':', 0};
    SetCurrentDirectoryA(drive);
    read_dir_a(result);
    if (saved != nullptr) SetCurrentDirectoryW(saved);
    _UStrClr(saved);
  }
  _LStrClr(S);
  S = result;
}

void ZULN_CALL _SGetDir(uint8_t D, uint8_t* S, int32_t MaxLen) {
  char* a = nullptr;
  _LGetDir(D, a);
  _LStrToString(S, a, MaxLen < 0 ? 0 : MaxLen > 255 ? 255 : MaxLen);
  _LStrClr(a);
}

}  // namespace System
