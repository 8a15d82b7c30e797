// File variables: typed, untyped and text files, the standard text files,
// directories and the program's parameters.
//
// Every routine takes the file variable by address and reports failures
// only through the thread's I/O result (IOResult, __IOTest in lifecycle.h);
// nothing here raises except _SetTextBuf with a size it cannot use.
#pragma once

#include "abi.h"

// The OS headers define TextOut as a macro of their own.
#pragma push_macro("TextOut")
#undef TextOut

namespace System {

// The four modes are consecutive, and callers rely on that order. The File and TextFile wrappers
// treat a variable as open when Mode lies from fmInput (0xD7B1) to fmInOut (0xD7B3), so fmClosed,
// one below the range, counts as not open, and so does a zeroed Mode. A new value has to respect
// these bounds.
constexpr uint16_t fmClosed = 0xD7B0;
constexpr uint16_t fmInput = 0xD7B1;
constexpr uint16_t fmOutput = 0xD7B2;
constexpr uint16_t fmInOut = 0xD7B3;
constexpr uint16_t tfCRLF = 1;
// The longest file name in characters, without the terminator: Name has 259 + 1 = 260 elements,
// which take 520 bytes.
constexpr int fNameLen = 259;

// Declared ahead because the function types below take these records by reference, while the
// records themselves hold pointers of those types.
struct TFileRec;
struct TTextRec;
using TFileIOFunc = int32_t(ZULN_CALL*)(TFileRec& F);
using TTextIOFunc = int32_t(ZULN_CALL*)(TTextRec& T);
using TTextBuf = char[128];

// The one-byte base type is part of the binary interface, since the style is passed to
// SetLineBreakStyle and stored in DefaultTextLineBreakStyle; an assertion below holds it to that
// size.
enum TTextLineBreakStyle : uint8_t { tlbsLF = 0, tlbsCRLF = 1 };

struct TFileRec {
  intptr_t Handle;
  uint16_t Mode;
  uint16_t Flags;
  // The size of one record, at the offset where TTextRec keeps BufSize. The two records differ in
  // the meaning of this field, although their layouts match.
  uint32_t RecSize;
  uint32_t BufPos;
  uint32_t BufEnd;
  char* BufPtr;
  TFileIOFunc OpenFunc;
  TFileIOFunc InOutFunc;
  TFileIOFunc FlushFunc;
  TFileIOFunc CloseFunc;
  uint8_t UserData[32];
  char16_t Name[fNameLen + 1];
};

// Up to and including Name, this has the same offsets as TFileRec, which lets _Close take either
// record through a cast. Fields only text files need must therefore come after Name, and a change
// to the common part has to be made in both structures.
struct TTextRec {
  intptr_t Handle;
  uint16_t Mode;
  uint16_t Flags;
  uint32_t BufSize;
  // The next position in the buffer. When writing, TextFile::put stores at BufPtr[BufPos] and
  // calls InOutFunc first once BufPos has reached BufSize. When reading, BufEnd marks the end of
  // the valid bytes, so BufPos equal to BufEnd means that the buffer is used up.
  uint32_t BufPos;
  uint32_t BufEnd;
  char* BufPtr;
  TTextIOFunc OpenFunc;
  // Moves a buffer-full to or from the device and returns 0 or an error code. It does not have to
  // set the I/O result itself: TextFile::put and next_chunk pass a nonzero code to SetInOutRes.
  TTextIOFunc InOutFunc;
  TTextIOFunc FlushFunc;
  TTextIOFunc CloseFunc;
  uint8_t UserData[32];
  char16_t Name[fNameLen + 1];
  TTextBuf Buffer;
  uint16_t CodePage;
  int8_t MBCSLength;
  uint8_t MBCSBufPos;
  // Both views share the same six bytes: up to six single bytes or three UTF-16 units, never both
  // at once.
  union {
    char MBCSBuffer[6];
    char16_t UTF16Buffer[3];
  };
};

// These offsets hold only with 4-byte pointers: Handle fills bytes 0 to 3 and Mode follows at 4.
// Compiled code reads the fields at fixed places, so a changed field stops the build here.
static_assert(offsetof(TFileRec, Handle) == 0 && offsetof(TFileRec, Mode) == 4);
static_assert(offsetof(TFileRec, Flags) == 6 && offsetof(TFileRec, RecSize) == 8);
static_assert(offsetof(TFileRec, BufPos) == 12 && offsetof(TFileRec, BufEnd) == 16);
static_assert(offsetof(TFileRec, BufPtr) == 20 && offsetof(TFileRec, OpenFunc) == 24);
static_assert(offsetof(TFileRec, InOutFunc) == 28 && offsetof(TFileRec, FlushFunc) == 32);
static_assert(offsetof(TFileRec, CloseFunc) == 36 && offsetof(TFileRec, UserData) == 40);
// Name starts at 72 and takes 520 bytes, which gives 592 with no padding at the end.
static_assert(offsetof(TFileRec, Name) == 72 && sizeof(TFileRec) == 592);
static_assert(offsetof(TTextRec, Handle) == 0 && offsetof(TTextRec, Mode) == 4);
static_assert(offsetof(TTextRec, Flags) == 6 && offsetof(TTextRec, BufSize) == 8);
static_assert(offsetof(TTextRec, BufPos) == 12 && offsetof(TTextRec, BufEnd) == 16);
static_assert(offsetof(TTextRec, BufPtr) == 20 && offsetof(TTextRec, OpenFunc) == 24);
static_assert(offsetof(TTextRec, InOutFunc) == 28 && offsetof(TTextRec, FlushFunc) == 32);
static_assert(offsetof(TTextRec, CloseFunc) == 36 && offsetof(TTextRec, UserData) == 40);
// Buffer begins at 592, exactly where a TFileRec ends.
static_assert(offsetof(TTextRec, Name) == 72 && offsetof(TTextRec, Buffer) == 592);
static_assert(offsetof(TTextRec, CodePage) == 720 && offsetof(TTextRec, MBCSLength) == 722);
static_assert(offsetof(TTextRec, MBCSBufPos) == 723 && offsetof(TTextRec, MBCSBuffer) == 724);
// The union ends at 724 + 6 = 730, and alignment to 4 bytes rounds the size up to 732.
static_assert(offsetof(TTextRec, UTF16Buffer) == 724 && sizeof(TTextRec) == 732);
static_assert(sizeof(TTextLineBreakStyle) == 1);

// The OS's ReadFile or WriteFile, as BlockIO calls it.
using TBlockIOProc = int32_t(ZULN_STDCALL*)(intptr_t Handle, void* Buffer, uint32_t Count,
                                            uint32_t* Done, void* Overlapped);

// ---- Settings and the standard files ----------------------------------------

extern uint8_t FileMode ZULN_LINK(System, FileMode);
extern uint8_t ShareTab[8] ZULN_LINK(System, ShareTab);
extern TTextLineBreakStyle DefaultTextLineBreakStyle ZULN_LINK(System, DefaultTextLineBreakStyle);
// The standard files are complete text records, so each text routine below accepts them like a
// program's own variable.
extern TTextRec Input ZULN_LINK(System, Input);
extern TTextRec Output ZULN_LINK(System, Output);
extern TTextRec ErrOutput ZULN_LINK(System, ErrOutput);

// ---- Typed and untyped files --------------------------------------------------

int32_t ZULN_CALL _AssignFile(TFileRec& t, const char16_t* s) ZULN_LINK(System, _AssignFile);
void ZULN_CALL OpenFile(TFileRec& f, int32_t recSiz, int32_t mode) ZULN_LINK(System, OpenFile);
void ZULN_CALL _ResetFile(TFileRec& f, int32_t recSize) ZULN_LINK(System, _ResetFile);
void ZULN_CALL _RewritFile(TFileRec& f, int32_t recSize) ZULN_LINK(System, _RewritFile);
// Serves both directions, as IOProc selects the OS call. recCnt counts records while the OS counts
// bytes: with a RecSize of 128, 3 records are 384 bytes.
int32_t ZULN_CALL BlockIO(TFileRec& f, void* buffer, int32_t recCnt, int32_t* RecsDone,
                          int32_t ModeMask, TBlockIOProc IOProc, int32_t ErrorNo)
    ZULN_LINK(System, BlockIO);
int32_t ZULN_CALL _BlockRead(TFileRec& F, void* Buffer, int32_t RecCnt, int32_t* RecsRead)
    ZULN_LINK(System, _BlockRead);
int32_t ZULN_CALL _BlockWrite(TFileRec& F, const void* Buffer, int32_t RecCnt, int32_t* RecsWritten)
    ZULN_LINK(System, _BlockWrite);
void ZULN_CALL _ReadRec(TFileRec& f, void* Buffer) ZULN_LINK(System, _ReadRec);
// No size is passed, so buffer must hold one whole record of the size the file was opened with.
TFileRec* ZULN_CALL _WriteRec(TFileRec& f, const void* buffer) ZULN_LINK(System, _WriteRec);
void ZULN_CALL _Seek(TFileRec& f, uint32_t recNum) ZULN_LINK(System, _Seek);
int32_t ZULN_CALL _FilePos(TFileRec& f) ZULN_LINK(System, _FilePos);
int32_t ZULN_CALL _FileSize(TFileRec& f) ZULN_LINK(System, _FileSize);
bool ZULN_CALL _EofFile(TFileRec& f) ZULN_LINK(System, _EofFile);
void ZULN_CALL _Truncate(TFileRec& f) ZULN_LINK(System, _Truncate);
void ZULN_CALL _Erase(TFileRec& f) ZULN_LINK(System, _Erase);
void ZULN_CALL _Rename(TFileRec& f, const char16_t* newName) ZULN_LINK(System, _Rename);
// Declared for the text record, but it also closes typed and untyped files through the overload
// below.
int32_t ZULN_CALL _Close(TTextRec& t) ZULN_LINK(System, _Close);
int32_t ZULN_CALL _CloseFile(TFileRec& f) ZULN_LINK(System, _CloseFile);
// Gets only the handle, so it cannot update Mode or any other field of a file variable.
bool ZULN_CALL InternalClose(intptr_t handle) ZULN_LINK(System, InternalClose);
// Fits every slot of either record: it only answers 0.
int32_t ZULN_CALL FileNOPProc(void* p) ZULN_LINK(System, FileNOPProc);

// The variable's own _Close, for a typed or untyped file.
inline int32_t ZULN_CALL _Close(TFileRec& f) { return _Close(reinterpret_cast<TTextRec&>(f)); }

// ---- Text files -----------------------------------------------------------------

int32_t ZULN_CALL _AssignText(TTextRec& t, const char16_t* s, uint16_t CP)
    ZULN_LINK(System, _AssignText);
int32_t ZULN_CALL OpenText(TTextRec& t, uint16_t Mode) ZULN_LINK(System, OpenText);
int32_t ZULN_CALL _ResetText(TTextRec& t) ZULN_LINK(System, _ResetText);
int32_t ZULN_CALL _RewritText(TTextRec& t) ZULN_LINK(System, _RewritText);
int32_t ZULN_CALL _Append(TTextRec& t) ZULN_LINK(System, _Append);
int32_t ZULN_CALL TextOpen(TTextRec& t) ZULN_LINK(System, TextOpen);
int32_t ZULN_CALL TextIn(TTextRec& t) ZULN_LINK(System, TextIn);
int32_t ZULN_CALL TextOut(TTextRec& t) ZULN_LINK(System, TextOut);
int32_t ZULN_CALL TextClose(TTextRec& t) ZULN_LINK(System, TextClose);
int32_t ZULN_CALL TextOpenCleanup(TTextRec& t) ZULN_LINK(System, TextOpenCleanup);
// Func has the type of the record's own slots, so InOutFunc or FlushFunc can be passed directly.
int32_t ZULN_CALL InternalFlush(TTextRec& t, TTextIOFunc Func) ZULN_LINK(System, InternalFlush);
int32_t ZULN_CALL Flush(TTextRec& t) ZULN_LINK(System, Flush);
// The step that ends a write statement: TextFile calls it after each item written with a value or
// a width, and at the end of put.
int32_t ZULN_CALL _Flush(TTextRec& t) ZULN_LINK(System, _Flush);
// The record has room for only 128 bytes of its own, so a larger buffer stays in the caller's
// memory and must outlive its use by the file.
void ZULN_CALL _SetTextBuf(TTextRec& t, void* p, int32_t size) ZULN_LINK(System, _SetTextBuf);
void ZULN_CALL SetLineBreakStyle(TTextRec& T, TTextLineBreakStyle Style)
    ZULN_LINK(System, SetLineBreakStyle);
uint16_t ZULN_CALL GetTextCodePage(const TTextRec& T) ZULN_LINK(System, GetTextCodePage);
void ZULN_CALL SetTextCodePage(TTextRec& T, uint16_t CodePage) ZULN_LINK(System, SetTextCodePage);
bool ZULN_CALL TryOpenForInput(TTextRec& t) ZULN_LINK(System, TryOpenForInput);
// Called when Mode is not yet fmOutput. On false the caller must not touch the buffer;
// TextFile::put then returns 105.
bool ZULN_CALL TryOpenForOutput(TTextRec& t) ZULN_LINK(System, TryOpenForOutput);
void ZULN_CALL _FlushMBCSBuffer(TTextRec& t) ZULN_LINK(System, _FlushMBCSBuffer);

// ---- Directories ------------------------------------------------------------------
// The UnicodeString forms take the string's pointer (nil for the empty one).
// Both forms of each routine are a const char16_t* to C++, so the PWideChar
// form carries a P in its C++ name; the export names are ChDir(PWideChar) etc.

void ZULN_CALL ChDir(const char16_t* S) ZULN_LINK(System, ChDir$UnicodeString);
void ZULN_CALL ChDirP(const char16_t* P) ZULN_LINK(System, ChDir$PWideChar);
void ZULN_CALL MkDir(const char16_t* S) ZULN_LINK(System, MkDir$UnicodeString);
void ZULN_CALL MkDirP(const char16_t* P) ZULN_LINK(System, MkDir$PWideChar);
void ZULN_CALL RmDir(const char16_t* S) ZULN_LINK(System, RmDir$UnicodeString);
void ZULN_CALL RmDirP(const char16_t* P) ZULN_LINK(System, RmDir$PWideChar);
// S is a string variable that receives the result, so it must hold nil or a valid string on entry;
// current_dir passes an empty UnicodeString.
void ZULN_CALL _UGetDir(uint8_t D, char16_t*& S) ZULN_LINK(System, _UGetDir);
void ZULN_CALL _WGetDir(uint8_t D, char16_t*& S) ZULN_LINK(System, _WGetDir);
void ZULN_CALL _LGetDir(uint8_t D, char*& S) ZULN_LINK(System, _LGetDir);
// A plain byte pointer carries no capacity, hence the separate MaxLen.
void ZULN_CALL _SGetDir(uint8_t D, uint8_t* S, int32_t MaxLen) ZULN_LINK(System, _SGetDir);

// ---- Program parameters --------------------------------------------------------------

// CmdLine (lifecycle.h) is not read here: the OS is asked at each call.
int32_t ZULN_CALL ParamCount() ZULN_LINK(System, ParamCount);
void ZULN_CALL ParamStr(int32_t Index, char16_t*& Result) ZULN_LINK(System, ParamStr);
// The result has the type of P, so a caller can pass it back in to continue through the text.
const char16_t* ZULN_CALL GetParamStr(const char16_t* P, char16_t*& Param)
    ZULN_LINK(System, GetParamStr);

}  // namespace System

#pragma pop_macro("TextOut")
