// Reading and writing values on text files: what compiled code calls for
// every item of a Write, WriteLn, Read or ReadLn statement and for Eof,
// Eoln, SeekEof and SeekEoln on a text file.
//
// Writers take the file variable first and answer its address (compiled
// code passes it on to the next item); the forms with 0 in the name take no
// field width. A width counts bytes of the text as it reaches the file
// (UTF-16 code units in a code page 1200 file); a width at or below the
// text's length adds nothing. Failures go to the thread's I/O result: 105
// when the file cannot be written, the device's error when the buffer could
// not be written out, the OS's error (87) for a code page it refuses.
//
// Readers answer the value read; 26 stands for the end of the file in the
// character readers, 0 in the number readers (without an error), the empty
// string in the string readers. 104: not open for input; 106: not a number
// (the value of the digits before the fault is still answered).
#pragma once

#include "io.h"
#include "managed.h"

namespace System {

// ---- Writing ------------------------------------------------------------------

// "FALSE" and "TRUE" as short strings (length byte first).
extern const uint8_t* const BoolStrs[2] ZULN_LINK(System, BoolStrs);

// When set, takes over every UTF-16 string written to a file whose code
// page is not 1200 (unpadded); its answer is the writer's answer.
using TAlternateWriteUnicodeStringProc = TTextRec*(ZULN_CALL*)(TTextRec& t, const char16_t* s);
extern TAlternateWriteUnicodeStringProc AlternateWriteUnicodeStringProc
    ZULN_LINK(System, AlternateWriteUnicodeStringProc);

TTextRec* ZULN_CALL _WriteBytes(TTextRec& t, const void* p, int32_t len)
    ZULN_LINK(System, _WriteBytes);
TTextRec* ZULN_CALL _WriteSpaces(TTextRec& t, int32_t cnt) ZULN_LINK(System, _WriteSpaces);
TTextRec* ZULN_CALL WriteUnicodeFromMBCSBuffer(TTextRec& t)
    ZULN_LINK(System, WriteUnicodeFromMBCSBuffer);

TTextRec* ZULN_CALL _Write0Char(TTextRec& t, char c) ZULN_LINK(System, _Write0Char);
TTextRec* ZULN_CALL _WriteChar(TTextRec& t, char c, int32_t width) ZULN_LINK(System, _WriteChar);
TTextRec* ZULN_CALL _Write0WChar(TTextRec& t, char16_t c) ZULN_LINK(System, _Write0WChar);
TTextRec* ZULN_CALL _WriteWChar(TTextRec& t, char16_t c, int32_t width)
    ZULN_LINK(System, _WriteWChar);
TTextRec* ZULN_CALL _Write0Bool(TTextRec& t, bool b) ZULN_LINK(System, _Write0Bool);
TTextRec* ZULN_CALL _WriteBool(TTextRec& t, bool b, int32_t width) ZULN_LINK(System, _WriteBool);
TTextRec* ZULN_CALL _Write0Long(TTextRec& t, int32_t v) ZULN_LINK(System, _Write0Long);
TTextRec* ZULN_CALL _WriteLong(TTextRec& t, int32_t v, int32_t width) ZULN_LINK(System, _WriteLong);
TTextRec* ZULN_CALL _Write0Int64(TTextRec& t, int64_t v) ZULN_LINK(System, _Write0Int64);
TTextRec* ZULN_CALL _WriteInt64(TTextRec& t, int64_t v, int32_t width)
    ZULN_LINK(System, _WriteInt64);
TTextRec* ZULN_CALL _Write0UInt64(TTextRec& t, uint64_t v) ZULN_LINK(System, _Write0UInt64);
TTextRec* ZULN_CALL _WriteUInt64(TTextRec& t, uint64_t v, int32_t width)
    ZULN_LINK(System, _WriteUInt64);
// Reals: _Write0Ext uses width 23 and the exponent form; _Write1Ext takes a
// width (exponent form); _Write2Ext a width and the digits after the point.
TTextRec* ZULN_CALL _Write0Ext(TTextRec& t, long double v) ZULN_LINK(System, _Write0Ext);
TTextRec* ZULN_CALL _Write1Ext(TTextRec& t, int32_t width, long double v)
    ZULN_LINK(System, _Write1Ext);
TTextRec* ZULN_CALL _Write2Ext(TTextRec& t, int32_t width, int32_t precision, long double v)
    ZULN_LINK(System, _Write2Ext);
TTextRec* ZULN_CALL _Write0String(TTextRec& t, const uint8_t* s) ZULN_LINK(System, _Write0String);
TTextRec* ZULN_CALL _WriteString(TTextRec& t, const uint8_t* s, int32_t width)
    ZULN_LINK(System, _WriteString);
TTextRec* ZULN_CALL _Write0CString(TTextRec& t, const char* s) ZULN_LINK(System, _Write0CString);
TTextRec* ZULN_CALL _WriteCString(TTextRec& t, const char* s, int32_t width)
    ZULN_LINK(System, _WriteCString);
TTextRec* ZULN_CALL _Write0LString(TTextRec& t, const char* s) ZULN_LINK(System, _Write0LString);
TTextRec* ZULN_CALL _WriteLString(TTextRec& t, const char* s, int32_t width)
    ZULN_LINK(System, _WriteLString);
TTextRec* ZULN_CALL _Write0UString(TTextRec& t, const char16_t* s)
    ZULN_LINK(System, _Write0UString);
TTextRec* ZULN_CALL _WriteUString(TTextRec& t, const char16_t* s, int32_t width)
    ZULN_LINK(System, _WriteUString);
TTextRec* ZULN_CALL _Write0WString(TTextRec& t, const char16_t* s)
    ZULN_LINK(System, _Write0WString);
TTextRec* ZULN_CALL _WriteWString(TTextRec& t, const char16_t* s, int32_t width)
    ZULN_LINK(System, _WriteWString);
TTextRec* ZULN_CALL _Write0WCString(TTextRec& t, const char16_t* s)
    ZULN_LINK(System, _Write0WCString);
TTextRec* ZULN_CALL _WriteWCString(TTextRec& t, const char16_t* s, int32_t width)
    ZULN_LINK(System, _WriteWCString);
TTextRec* ZULN_CALL _Write0Variant(TTextRec& t, const TVarData& v)
    ZULN_LINK(System, _Write0Variant);
TTextRec* ZULN_CALL _WriteVariant(TTextRec& t, const TVarData& v, int32_t width)
    ZULN_LINK(System, _WriteVariant);
TTextRec* ZULN_CALL _WriteLn(TTextRec& t) ZULN_LINK(System, _WriteLn);

// ---- Reading ------------------------------------------------------------------

uint8_t ZULN_CALL _ReadByte(TTextRec& t, bool& eof) ZULN_LINK(System, _ReadByte);
uint16_t ZULN_CALL _ReadWord(TTextRec& t, bool& eof) ZULN_LINK(System, _ReadWord);
uint8_t ZULN_CALL _GetAnsiChar(TTextRec& t, bool& eof, uint16_t CodePage)
    ZULN_LINK(System, _GetAnsiChar);
void ZULN_CALL _SkipAnsiChar(TTextRec& t) ZULN_LINK(System, _SkipAnsiChar);
char16_t ZULN_CALL _GetWideChar(TTextRec& t, bool& eof) ZULN_LINK(System, _GetWideChar);
void ZULN_CALL _SkipWideChar(TTextRec& t) ZULN_LINK(System, _SkipWideChar);
void ZULN_CALL _PushCRLF(TTextRec& t) ZULN_LINK(System, _PushCRLF);

char ZULN_CALL _ReadChar(TTextRec& t) ZULN_LINK(System, _ReadChar);
char16_t ZULN_CALL _ReadWChar(TTextRec& t) ZULN_LINK(System, _ReadWChar);
int32_t ZULN_CALL _ReadLong(TTextRec& t) ZULN_LINK(System, _ReadLong);
int64_t ZULN_CALL _ReadInt64(TTextRec& t) ZULN_LINK(System, _ReadInt64);
uint64_t ZULN_CALL _ReadUInt64(TTextRec& t) ZULN_LINK(System, _ReadUInt64);
long double ZULN_CALL _ReadExt(TTextRec& t) ZULN_LINK(System, _ReadExt);
// s is a ShortString of room maxLen (at most 255 characters are stored).
void ZULN_CALL _ReadString(TTextRec& t, uint8_t* s, int32_t maxLen) ZULN_LINK(System, _ReadString);
// buf holds maxLen characters and the terminator (docs/abi.md: character
// arrays); answers the count stored.
int32_t ZULN_CALL _ReadCString(TTextRec& t, char* buf, int32_t maxLen)
    ZULN_LINK(System, _ReadCString);
// maxLen in bytes: maxLen div 2 units and the terminator.
int32_t ZULN_CALL _ReadWCString(TTextRec& t, char16_t* buf, int32_t maxLen)
    ZULN_LINK(System, _ReadWCString);
void ZULN_CALL _ReadLString(TTextRec& t, char*& s, uint16_t CodePage)
    ZULN_LINK(System, _ReadLString);
void ZULN_CALL _ReadUString(TTextRec& t, char16_t*& s) ZULN_LINK(System, _ReadUString);
void ZULN_CALL _ReadWString(TTextRec& t, char16_t*& s) ZULN_LINK(System, _ReadWString);
void ZULN_CALL _ReadLn(TTextRec& t) ZULN_LINK(System, _ReadLn);
bool ZULN_CALL _EofText(TTextRec& t) ZULN_LINK(System, _EofText);
bool ZULN_CALL _Eoln(TTextRec& t) ZULN_LINK(System, _Eoln);
bool ZULN_CALL _SeekEof(TTextRec& t) ZULN_LINK(System, _SeekEof);
bool ZULN_CALL _SeekEoln(TTextRec& t) ZULN_LINK(System, _SeekEoln);

TTextRec* ZULN_CALL ReadAnsiLineEx(TTextRec& t, char* buf, int32_t maxLen, uint16_t CodePage,
                                   int32_t& count) ZULN_LINK(System, ReadAnsiLineEx);
TTextRec* ZULN_CALL ReadAnsiLineEx2(TTextRec& t, char* buf, int32_t maxLen, int32_t& count)
    ZULN_LINK(System, ReadAnsiLineEx2);
TTextRec* ZULN_CALL ReadWideLineEx(TTextRec& t, char16_t* buf, int32_t maxLen, int32_t& count)
    ZULN_LINK(System, ReadWideLineEx);
TTextRec* ZULN_CALL ReadWideLineEx2(TTextRec& t, char16_t* buf, int32_t maxLen, int32_t& count)
    ZULN_LINK(System, ReadWideLineEx2);

bool ZULN_CALL IsICUAvailable() ZULN_LINK(System, IsICUAvailable);

}  // namespace System
