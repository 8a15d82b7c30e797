// Strings: the header in front of UnicodeString and AnsiString characters,
// reference counting, the UnicodeString and AnsiString operations, code pages.
//
// In C++ a string variable is the pointer it holds: char16_t* for a
// UnicodeString, char* for an AnsiString (any code page, RawByteString
// included), nil for the empty string. A var parameter is a reference to
// such a variable, a const parameter the pointer itself. A ShortString is its
// length byte followed by the bytes; a WideString variable holds an OLE
// string (units preceded by their byte count). A routine whose result is a
// string takes the result variable as its last argument. include/zuln/ustring.h
// wraps the two pointers in RAII types.
#pragma once

#include "abi.h"

namespace System {

// ---- The header and the empty strings ----------------------------------

struct StrRec {
  uint16_t codePage;  // AnsiString: code page of the bytes; UnicodeString: 1200
  uint16_t elemSize;  // 1 or 2 bytes per character
  int32_t refCnt;     // holders; negative for a constant, never counted or freed
  int32_t length;     // characters, terminator not included; never 0 in a block
};
static_assert(sizeof(StrRec) == 12 && offsetof(StrRec, elemSize) == 2 &&
              offsetof(StrRec, refCnt) == 4 && offsetof(StrRec, length) == 8);

// From a block's start to its first character; the fixed cost of a new
// UnicodeString (header and 2-byte terminator).
constexpr int32_t skew = 12;
constexpr int32_t rOff = 12;
constexpr int32_t overHead = 14;

struct TEmptyString {
  StrRec Rec;
  uint16_t Nul;
};
static_assert(sizeof(TEmptyString) == 16 && offsetof(TEmptyString, Nul) == 12);

extern TEmptyString EmptyStringA ZULN_LINK(System, EmptyStringA);
extern TEmptyString EmptyStringW ZULN_LINK(System, EmptyStringW);

// ---- Code pages ----------------------------------------------------------

// The OS headers define some of these names as macros with the same values;
// the declarations below must not see them, and a caller's code after this
// header sees them again.
#pragma push_macro("CP_ACP")
#pragma push_macro("CP_UTF7")
#pragma push_macro("CP_UTF8")
#pragma push_macro("LOCALE_INVARIANT")
#undef CP_ACP
#undef CP_UTF7
#undef CP_UTF8
#undef LOCALE_INVARIANT
constexpr uint16_t CP_ACP = 0;
constexpr uint16_t CP_UTF16 = 1200;
constexpr uint16_t CP_UTF7 = 65000;
constexpr uint16_t CP_UTF8 = 65001;
constexpr uint16_t CP_RAWBYTESTRING = 65535;  // the declared code page of RawByteString
constexpr uint32_t LOCALE_INVARIANT = 127;
#pragma pop_macro("LOCALE_INVARIANT")
#pragma pop_macro("CP_UTF8")
#pragma pop_macro("CP_UTF7")
#pragma pop_macro("CP_ACP")

extern int32_t DefaultSystemCodePage ZULN_LINK(System, DefaultSystemCodePage);
extern int32_t DefaultUnicodeCodePage ZULN_LINK(System, DefaultUnicodeCodePage);
extern int32_t UTF8CompareLocale ZULN_LINK(System, UTF8CompareLocale);

int32_t ZULN_CALL LocaleCharsFromUnicode(uint32_t CodePage, uint32_t Flags,
                                         const char16_t* UnicodeStr, int32_t UnicodeStrLen,
                                         char* LocaleStr, int32_t LocaleStrLen,
                                         const char* DefaultChar, int32_t* UsedDefaultChar)
    ZULN_LINK(System, LocaleCharsFromUnicode);
int32_t ZULN_CALL UnicodeFromLocaleChars(uint32_t CodePage, uint32_t Flags, const char* LocaleStr,
                                         int32_t LocaleStrLen, char16_t* UnicodeStr,
                                         int32_t UnicodeStrLen)
    ZULN_LINK(System, UnicodeFromLocaleChars);
int32_t ZULN_CALL CharFromWChar(char* CharDest, int32_t DestBytes, const char16_t* WCharSource,
                                int32_t SrcChars, uint16_t CodePage)
    ZULN_LINK(System, CharFromWChar$PAnsiChar$Integer$PWideChar$Integer$Word);
int32_t ZULN_CALL CharFromWChar(char* CharDest, int32_t DestBytes, const char16_t* WCharSource,
                                int32_t SrcChars)
    ZULN_LINK(System, CharFromWChar$PAnsiChar$Integer$PWideChar$Integer);
int32_t ZULN_CALL WCharFromChar(char16_t* WCharDest, int32_t DestChars, const char* CharSource,
                                int32_t SrcBytes, uint16_t CodePage)
    ZULN_LINK(System, WCharFromChar);
void ZULN_CALL SetMultiByteConversionCodePage(int32_t CodePage)
    ZULN_LINK(System, SetMultiByteConversionCodePage);
void ZULN_CALL SetUTF8CompareLocale() ZULN_LINK(System, SetUTF8CompareLocale);

// ---- Creation, reference counting, assignment ------------------------------

char16_t* ZULN_CALL _NewUnicodeString(int32_t CharLength) ZULN_LINK(System, _NewUnicodeString);
char* ZULN_CALL _NewAnsiString(int32_t CharLength, uint16_t CodePage)
    ZULN_LINK(System, _NewAnsiString);
char16_t** ZULN_CALL _UStrClr(char16_t*& S) ZULN_LINK(System, _UStrClr);
char** ZULN_CALL _LStrClr(char*& S) ZULN_LINK(System, _LStrClr);
void ZULN_CALL _UStrArrayClr(char16_t** First, int32_t Count) ZULN_LINK(System, _UStrArrayClr);
void ZULN_CALL _LStrArrayClr(char** First, int32_t Count) ZULN_LINK(System, _LStrArrayClr);
void ZULN_CALL _UStrAddRef(const char16_t* S) ZULN_LINK(System, _UStrAddRef);
void ZULN_CALL _LStrAddRef(const char* S) ZULN_LINK(System, _LStrAddRef);
void ZULN_CALL _UStrAsg(char16_t*& Dest, const char16_t* Source) ZULN_LINK(System, _UStrAsg);
void ZULN_CALL _UStrLAsg(char16_t*& Dest, const char16_t* Source) ZULN_LINK(System, _UStrLAsg);
void ZULN_CALL _LStrAsg(char*& Dest, const char* Source) ZULN_LINK(System, _LStrAsg);
void ZULN_CALL _LStrLAsg(char*& Dest, const char* Source) ZULN_LINK(System, _LStrLAsg);

char16_t* ZULN_CALL UniqueString(char16_t*& S) ZULN_LINK(System, UniqueString$UnicodeString);
char* ZULN_CALL UniqueString(char*& S) ZULN_LINK(System, UniqueString$AnsiString);
// The WideString form takes the variable's address (a WideString is never
// shared, so it does nothing).
void ZULN_CALL UniqueString(char16_t** S) ZULN_LINK(System, UniqueString$WideString);
char16_t* ZULN_CALL _UniqueStringU(char16_t*& S) ZULN_LINK(System, _UniqueStringU);
char* ZULN_CALL _UniqueStringA(char*& S) ZULN_LINK(System, _UniqueStringA);
char16_t* ZULN_CALL InternalUniqueStringU(char16_t*& S) ZULN_LINK(System, InternalUniqueStringU);
char* ZULN_CALL InternalUniqueStringA(char*& S) ZULN_LINK(System, InternalUniqueStringA);

// ---- Header queries ------------------------------------------------------

uint16_t ZULN_CALL StringElementSize(const char16_t* S)
    ZULN_LINK(System, StringElementSize$UnicodeString);
uint16_t ZULN_CALL StringElementSize(const char* S)
    ZULN_LINK(System, StringElementSize$RawByteString);
uint16_t ZULN_CALL StringCodePage(const char16_t* S)
    ZULN_LINK(System, StringCodePage$UnicodeString);
uint16_t ZULN_CALL StringCodePage(const char* S) ZULN_LINK(System, StringCodePage$RawByteString);
int32_t ZULN_CALL StringRefCount(const char16_t* S) ZULN_LINK(System, StringRefCount$UnicodeString);
int32_t ZULN_CALL StringRefCount(const char* S) ZULN_LINK(System, StringRefCount$RawByteString);
int32_t ZULN_CALL _UStrLen(const char16_t* S) ZULN_LINK(System, _UStrLen);
int32_t ZULN_CALL _LStrLen(const char* S) ZULN_LINK(System, _LStrLen);
int32_t ZULN_CALL _PCharLen(const char* P) ZULN_LINK(System, _PCharLen);
int32_t ZULN_CALL _PWCharLen(const char16_t* P) ZULN_LINK(System, _PWCharLen);
const char16_t* ZULN_CALL _UStrToPWChar(const char16_t* S) ZULN_LINK(System, _UStrToPWChar);
const char* ZULN_CALL _LStrToPChar(const char* S) ZULN_LINK(System, _LStrToPChar);

// ---- UnicodeString construction and conversion -----------------------------

void ZULN_CALL _UStrFromPWCharLen(char16_t*& Dest, const char16_t* Source, int32_t CharLength)
    ZULN_LINK(System, _UStrFromPWCharLen);
void ZULN_CALL _UStrFromWChar(char16_t*& Dest, char16_t Ch) ZULN_LINK(System, _UStrFromWChar);
void ZULN_CALL _UStrFromPWChar(char16_t*& Dest, const char16_t* Source)
    ZULN_LINK(System, _UStrFromPWChar);
void ZULN_CALL _UStrFromWArray(char16_t*& Dest, const char16_t* Source, int32_t MaxLength)
    ZULN_LINK(System, _UStrFromWArray);
void ZULN_CALL _UStrFromPCharLen(char16_t*& Dest, const char* Source, int32_t Length)
    ZULN_LINK(System, _UStrFromPCharLen);
void ZULN_CALL _UStrFromChar(char16_t*& Dest, char Ch) ZULN_LINK(System, _UStrFromChar);
void ZULN_CALL _UStrFromPChar(char16_t*& Dest, const char* Source)
    ZULN_LINK(System, _UStrFromPChar);
void ZULN_CALL _UStrFromArray(char16_t*& Dest, const char* Source, int32_t MaxLength)
    ZULN_LINK(System, _UStrFromArray);
void ZULN_CALL _UStrFromString(char16_t*& Dest, const uint8_t* S)
    ZULN_LINK(System, _UStrFromString);
void ZULN_CALL _UStrFromLStr(char16_t*& Dest, const char* Source) ZULN_LINK(System, _UStrFromLStr);
void ZULN_CALL _UStrFromWStr(char16_t*& Dest, const char16_t* Source)
    ZULN_LINK(System, _UStrFromWStr);
void ZULN_CALL _WStrFromUStr(char16_t*& Dest, const char16_t* Source)
    ZULN_LINK(System, _WStrFromUStr);
void ZULN_CALL InternalUStrFromPCharLen(char16_t*& Dest, const char* Source, int32_t Length,
                                        uint16_t CodePage)
    ZULN_LINK(System, InternalUStrFromPCharLen);
void ZULN_CALL StringOfChar(char16_t Ch, int32_t Count, char16_t*& Result)
    ZULN_LINK(System, StringOfChar$WideChar$Integer);
void ZULN_CALL _UStrToString(uint8_t* Dest, const char16_t* Source, int32_t MaxLength)
    ZULN_LINK(System, _UStrToString);

// ---- UnicodeString length, concatenation, comparison, editing ----------------

void ZULN_CALL _UStrSetLength(char16_t*& S, int32_t NewLength) ZULN_LINK(System, _UStrSetLength);
void ZULN_CALL _UStrCat(char16_t*& Dest, const char16_t* Source) ZULN_LINK(System, _UStrCat);
void ZULN_CALL _UStrCat3(char16_t*& Dest, const char16_t* Source1, const char16_t* Source2)
    ZULN_LINK(System, _UStrCat3);
// EAX = address of Dest, EDX = ArgCnt (0 or less clears Dest), the ArgCnt strings on
// the stack in argument order (the first at [esp+4] on entry), removed by
// the caller. C++ calls it through kit::UStrCatN.
void ZULN_CALL _UStrCatN(char16_t*& Dest, int32_t ArgCnt) ZULN_LINK(System, _UStrCatN);
// EAX = Left, EDX = Right; the answer is in the flags as after an unsigned
// comparison of Left with Right (CF: less, ZF: equal). C++ calls them
// through kit::UStrCmp / kit::UStrEqual (or the ustring.h operators).
void ZULN_CALL _UStrCmp(const char16_t* Left, const char16_t* Right) ZULN_LINK(System, _UStrCmp);
// ZF set exactly when equal.
void ZULN_CALL _UStrEqual(const char16_t* Left, const char16_t* Right)
    ZULN_LINK(System, _UStrEqual);
void ZULN_CALL _UStrCopy(const char16_t* S, int32_t Index, int32_t Count, char16_t*& Result)
    ZULN_LINK(System, _UStrCopy);
void ZULN_CALL _UStrDelete(char16_t*& S, int32_t Index, int32_t Count)
    ZULN_LINK(System, _UStrDelete);
void ZULN_CALL _UStrInsert(const char16_t* Source, char16_t*& S, int32_t Index)
    ZULN_LINK(System, _UStrInsert);
int32_t ZULN_CALL Pos(const char16_t* SubStr, const char16_t* Str, int32_t Offset = 1)
    ZULN_LINK(System, Pos$UnicodeString$UnicodeString$Integer);

// ---- AnsiString ------------------------------------------------------------

void ZULN_CALL _LStrFromPCharLen(char*& Dest, const char* Source, int32_t Length, uint16_t CodePage)
    ZULN_LINK(System, _LStrFromPCharLen);
void ZULN_CALL _LStrFromChar(char*& Dest, char Ch, uint16_t CodePage)
    ZULN_LINK(System, _LStrFromChar);
void ZULN_CALL _LStrFromPChar(char*& Dest, const char* Source, uint16_t CodePage)
    ZULN_LINK(System, _LStrFromPChar);
void ZULN_CALL _LStrFromArray(char*& Dest, const char* Source, int32_t MaxLength, uint16_t CodePage)
    ZULN_LINK(System, _LStrFromArray);
void ZULN_CALL _LStrFromString(char*& Dest, const uint8_t* S, uint16_t CodePage)
    ZULN_LINK(System, _LStrFromString);
void ZULN_CALL _LStrFromPWCharLen(char*& Dest, const char16_t* Source, int32_t Length,
                                  uint16_t CodePage) ZULN_LINK(System, _LStrFromPWCharLen);
void ZULN_CALL _LStrFromWChar(char*& Dest, char16_t Ch, uint16_t CodePage)
    ZULN_LINK(System, _LStrFromWChar);
void ZULN_CALL _LStrFromPWChar(char*& Dest, const char16_t* Source, uint16_t CodePage)
    ZULN_LINK(System, _LStrFromPWChar);
void ZULN_CALL _LStrFromWArray(char*& Dest, const char16_t* Source, int32_t MaxLength,
                               uint16_t CodePage) ZULN_LINK(System, _LStrFromWArray);
void ZULN_CALL _LStrFromWStr(char*& Dest, const char16_t* Source, uint16_t CodePage)
    ZULN_LINK(System, _LStrFromWStr);
void ZULN_CALL _LStrFromUStr(char*& Dest, const char16_t* Source, uint16_t CodePage)
    ZULN_LINK(System, _LStrFromUStr);
void ZULN_CALL SetAnsiString(char** Dest, const char* Source, int32_t Length, uint16_t CodePage)
    ZULN_LINK(System, SetAnsiString$PAnsiString$PAnsiChar$Integer$Word);
void ZULN_CALL SetAnsiString(char** Dest, const char16_t* Source, int32_t Length, uint16_t CodePage)
    ZULN_LINK(System, SetAnsiString$PAnsiString$PWideChar$Integer$Word);
void ZULN_CALL StringOfChar(char Ch, int32_t Count, char*& Result)
    ZULN_LINK(System, StringOfChar$AnsiChar$Integer);
void ZULN_CALL _LStrToString(uint8_t* Dest, const char* Source, int32_t MaxLength)
    ZULN_LINK(System, _LStrToString);

void ZULN_CALL _LStrSetLength(char*& S, int32_t NewLength, uint16_t CodePage)
    ZULN_LINK(System, _LStrSetLength);
void ZULN_CALL _LStrCat(char*& Dest, const char* Source) ZULN_LINK(System, _LStrCat);
void ZULN_CALL _LStrCat3(char*& Dest, const char* Source1, const char* Source2)
    ZULN_LINK(System, _LStrCat3);
// As _UStrCatN (kit::LStrCatN).
void ZULN_CALL _LStrCatN(char*& Dest, int32_t ArgCnt) ZULN_LINK(System, _LStrCatN);
// As _UStrCmp and _UStrEqual, byte by byte (kit::LStrCmp, kit::LStrEqual).
void ZULN_CALL _LStrCmp(const char* Left, const char* Right) ZULN_LINK(System, _LStrCmp);
void ZULN_CALL _LStrEqual(const char* Left, const char* Right) ZULN_LINK(System, _LStrEqual);
void ZULN_CALL _LStrCopy(const char* S, int32_t Index, int32_t Count, char*& Result)
    ZULN_LINK(System, _LStrCopy);
void ZULN_CALL _LStrDelete(char*& S, int32_t Index, int32_t Count) ZULN_LINK(System, _LStrDelete);
void ZULN_CALL _LStrInsert(const char* Source, char*& S, int32_t Index)
    ZULN_LINK(System, _LStrInsert);
int32_t ZULN_CALL Pos(const char* SubStr, const char* Str, int32_t Offset = 1)
    ZULN_LINK(System, Pos$RawByteString$RawByteString$Integer);
void ZULN_CALL SetCodePage(char*& S, uint16_t CodePage, bool Convert = true)
    ZULN_LINK(System, SetCodePage);

// ---- WideString --------------------------------------------------------------
// A WideString variable holds an OLE string of the OS (nil when empty); its
// memory comes from and goes back to oleaut32. Every routine that replaces a
// variable builds the new OLE string first; a refusal of the OS raises
// reOutOfMemory and leaves the variable as it was.

void ZULN_CALL WStrError() ZULN_LINK(System, WStrError);
char16_t* ZULN_CALL _NewWideString(int32_t CharLength) ZULN_LINK(System, _NewWideString);
char16_t** ZULN_CALL _WStrClr(char16_t*& S) ZULN_LINK(System, _WStrClr);
void ZULN_CALL _WStrArrayClr(char16_t** First, int32_t Count) ZULN_LINK(System, _WStrArrayClr);
// Replaces a non-nil S by a fresh copy (the variable was a bitwise duplicate).
void ZULN_CALL _WStrAddRef(char16_t*& S) ZULN_LINK(System, _WStrAddRef);
void ZULN_CALL WStrSet(char16_t*& S, char16_t* P) ZULN_LINK(System, WStrSet);
void ZULN_CALL _WStrAsg(char16_t*& Dest, const char16_t* Source) ZULN_LINK(System, _WStrAsg);
void ZULN_CALL _WStrLAsg(char16_t*& Dest, const char16_t* Source) ZULN_LINK(System, _WStrLAsg);
void ZULN_CALL _WStrFromPWCharLen(char16_t*& Dest, const char16_t* Source, int32_t CharLength)
    ZULN_LINK(System, _WStrFromPWCharLen);

// The unit type of a WideString where an overload must be told from its
// UnicodeString form: the same OLE string pointer under a type of its own.
enum class OleChar : char16_t {};

int32_t ZULN_CALL _WStrLen(const char16_t* S) ZULN_LINK(System, _WStrLen);
const char16_t* ZULN_CALL _WStrToPWChar(const char16_t* S) ZULN_LINK(System, _WStrToPWChar);
void ZULN_CALL _WStrFromWChar(char16_t*& Dest, char16_t Ch) ZULN_LINK(System, _WStrFromWChar);
void ZULN_CALL _WStrFromPWChar(char16_t*& Dest, const char16_t* Source)
    ZULN_LINK(System, _WStrFromPWChar);
void ZULN_CALL _WStrFromWArray(char16_t*& Dest, const char16_t* Source, int32_t MaxLength)
    ZULN_LINK(System, _WStrFromWArray);
void ZULN_CALL _WStrFromPCharLen(char16_t*& Dest, const char* Source, int32_t Length)
    ZULN_LINK(System, _WStrFromPCharLen);
void ZULN_CALL _WStrFromChar(char16_t*& Dest, char Ch) ZULN_LINK(System, _WStrFromChar);
void ZULN_CALL _WStrFromPChar(char16_t*& Dest, const char* Source)
    ZULN_LINK(System, _WStrFromPChar);
void ZULN_CALL _WStrFromArray(char16_t*& Dest, const char* Source, int32_t MaxLength)
    ZULN_LINK(System, _WStrFromArray);
void ZULN_CALL _WStrFromString(char16_t*& Dest, const uint8_t* S)
    ZULN_LINK(System, _WStrFromString);
void ZULN_CALL _WStrFromLStr(char16_t*& Dest, const char* Source) ZULN_LINK(System, _WStrFromLStr);
void ZULN_CALL InternalWStrFromPCharLen(char16_t*& Dest, const char* Source, int32_t Length,
                                        uint16_t CodePage)
    ZULN_LINK(System, InternalWStrFromPCharLen);
void ZULN_CALL _WStrToString(uint8_t* Dest, const char16_t* Source, int32_t MaxLength)
    ZULN_LINK(System, _WStrToString);
void ZULN_CALL _WCharToString(uint8_t* Dest, char16_t Ch, int32_t MaxLength)
    ZULN_LINK(System, _WCharToString);
void ZULN_CALL _WStrSetLength(char16_t*& S, int32_t NewLength) ZULN_LINK(System, _WStrSetLength);
// Summed lengths of 2^31 units or more raise reOutOfMemory before anything
// is allocated or copied.
void ZULN_CALL _WStrCat(char16_t*& Dest, const char16_t* Source) ZULN_LINK(System, _WStrCat);
void ZULN_CALL _WStrCat3(char16_t*& Dest, const char16_t* Source1, const char16_t* Source2)
    ZULN_LINK(System, _WStrCat3);
// As _UStrCatN (kit::WStrCatN).
void ZULN_CALL _WStrCatN(char16_t*& Dest, int32_t ArgCnt) ZULN_LINK(System, _WStrCatN);
// As _UStrCmp and _UStrEqual: the answer in the flags (kit::WStrCmp,
// kit::WStrEqual); nil equals a non-nil OLE string of 0 units.
void ZULN_CALL _WStrCmp(const char16_t* Left, const char16_t* Right) ZULN_LINK(System, _WStrCmp);
void ZULN_CALL _WStrEqual(const char16_t* Left, const char16_t* Right)
    ZULN_LINK(System, _WStrEqual);
void ZULN_CALL _WStrCopy(const char16_t* S, int32_t Index, int32_t Count, char16_t*& Result)
    ZULN_LINK(System, _WStrCopy);
void ZULN_CALL _WStrDelete(char16_t*& S, int32_t Index, int32_t Count)
    ZULN_LINK(System, _WStrDelete);
void ZULN_CALL _WStrInsert(const char16_t* Source, char16_t*& S, int32_t Index)
    ZULN_LINK(System, _WStrInsert);
int32_t ZULN_CALL Pos(const OleChar* SubStr, const OleChar* Str, int32_t Offset = 1)
    ZULN_LINK(System, Pos$WideString$WideString$Integer);

// Character pointers and OLE strings. The UnicodeString results come last.
void ZULN_CALL WideCharToString(const char16_t* Source, char16_t*& Result)
    ZULN_LINK(System, WideCharToString);
void ZULN_CALL WideCharLenToString(const char16_t* Source, int32_t Length, char16_t*& Result)
    ZULN_LINK(System, WideCharLenToString);
void ZULN_CALL WideCharToStrVar(const char16_t* Source, char16_t*& Dest)
    ZULN_LINK(System, WideCharToStrVar);
void ZULN_CALL WideCharLenToStrVar(const char16_t* Source, int32_t Length, char16_t*& Dest)
    ZULN_LINK(System, WideCharLenToStrVar$PWideChar$Integer$UnicodeString);
void ZULN_CALL WideCharLenToStrVar(const char16_t* Source, int32_t Length, char*& Dest)
    ZULN_LINK(System, WideCharLenToStrVar$PWideChar$Integer$AnsiString);
char16_t* ZULN_CALL StringToWideChar(const char16_t* Source, char16_t* Dest, int32_t DestSize)
    ZULN_LINK(System, StringToWideChar);
void ZULN_CALL OleStrToString(const char16_t* Source, char16_t*& Result)
    ZULN_LINK(System, OleStrToString);
void ZULN_CALL OleStrToStrVar(const char16_t* Source, char16_t*& Dest)
    ZULN_LINK(System, OleStrToStrVar$PWideChar$UnicodeString);
void ZULN_CALL OleStrToStrVar(const char16_t* Source, char*& Dest)
    ZULN_LINK(System, OleStrToStrVar$PWideChar$AnsiString);
// The caller owns the new OLE string (SysFreeString); nil for an empty source.
char16_t* ZULN_CALL StringToOleStr(const char* Source) ZULN_LINK(System, StringToOleStr$AnsiString);
char16_t* ZULN_CALL StringToOleStr(const char16_t* Source)
    ZULN_LINK(System, StringToOleStr$UnicodeString);

// ---- ShortString and character arrays ------------------------------------------
// A ShortString is its length byte followed by the bytes (uint8_t*); a
// routine whose result is a ShortString takes the result's address last.

// Flag answers as _UStrCmp (kit::PStrCmp, kit::AStrCmp, kit::WStrLCmp).
void ZULN_CALL _PStrCmp(const uint8_t* Left, const uint8_t* Right) ZULN_LINK(System, _PStrCmp);
void ZULN_CALL _AStrCmp(const char* Left, const char* Right, int32_t Count)
    ZULN_LINK(System, _AStrCmp);
void ZULN_CALL _WStrLCmp(const char16_t* Left, const char16_t* Right, int32_t Count)
    ZULN_LINK(System, _WStrLCmp);
void ZULN_CALL _PStrCpy(uint8_t* Dest, const uint8_t* Source) ZULN_LINK(System, _PStrCpy);
void ZULN_CALL _PStrNCpy(uint8_t* Dest, const uint8_t* Source, uint8_t MaxLength)
    ZULN_LINK(System, _PStrNCpy);
void ZULN_CALL _PStrCat(uint8_t* Dest, const uint8_t* Source) ZULN_LINK(System, _PStrCat);
void ZULN_CALL _PStrNCat(uint8_t* Dest, const uint8_t* Source, int32_t MaxLength)
    ZULN_LINK(System, _PStrNCat);
void ZULN_CALL _SetLength(uint8_t* S, uint8_t NewLength) ZULN_LINK(System, _SetLength);
void ZULN_CALL _SetString(uint8_t* S, const char* Buffer, uint8_t Length)
    ZULN_LINK(System, _SetString);
void ZULN_CALL _Copy(const uint8_t* S, int32_t Index, int32_t Count, uint8_t* Result)
    ZULN_LINK(System, _Copy);
void ZULN_CALL _Delete(uint8_t* S, int32_t Index, int32_t Count) ZULN_LINK(System, _Delete);
void ZULN_CALL _Insert(const uint8_t* Source, uint8_t* S, int32_t MaxLength, int32_t Index)
    ZULN_LINK(System, _Insert);
int32_t ZULN_CALL Pos(const uint8_t* SubStr, const uint8_t* Str, int32_t Offset = 1)
    ZULN_LINK(System, Pos$ShortString$ShortString$Integer);
void ZULN_CALL _CToPasStr(uint8_t* Dest, const char* Source) ZULN_LINK(System, _CToPasStr);
void ZULN_CALL _CLenToPasStr(uint8_t* Dest, const char* Source, int32_t MaxLength)
    ZULN_LINK(System, _CLenToPasStr);
void ZULN_CALL _ArrayToPasStr(uint8_t* Dest, const char* Source, int32_t Length)
    ZULN_LINK(System, _ArrayToPasStr);
void ZULN_CALL _PasToCStr(const uint8_t* Source, char* Dest) ZULN_LINK(System, _PasToCStr);
void ZULN_CALL _PasToWCStr(const uint8_t* Source, char16_t* Dest) ZULN_LINK(System, _PasToWCStr);

// ---- UTF-8 ------------------------------------------------------------------------
// Every answer is the OS's (code page 65001): ill-formed input becomes
// U+FFFD, a buffer too small for the whole text fails the conversion.
// Counts are bytes for UTF-8, units for UTF-16; 0xFFFFFFFF means a
// zero-terminated source whose terminator is converted too. An open-array
// parameter is two arguments: the first element's address and High (the
// last index).

// Zero-terminated 8-bit text (a PAnsiChar) where an overload must be told
// from its RawByteString form.
enum class Utf8Text : char {};

uint32_t ZULN_CALL UnicodeToUtf8(char* Dest, uint32_t MaxDestBytes, const char16_t* Source,
                                 uint32_t SourceChars)
    ZULN_LINK(System, UnicodeToUtf8$PAnsiChar$Cardinal$PWideChar$Cardinal);
uint32_t ZULN_CALL UnicodeToUtf8(char* Dest, const char16_t* Source, int32_t MaxBytes)
    ZULN_LINK(System, UnicodeToUtf8$PAnsiChar$PWideChar$Integer);
uint32_t ZULN_CALL Utf8ToUnicode(char16_t* Dest, uint32_t MaxDestChars, const char* Source,
                                 uint32_t SourceBytes)
    ZULN_LINK(System, Utf8ToUnicode$PWideChar$Cardinal$PAnsiChar$Cardinal);
uint32_t ZULN_CALL Utf8ToUnicode(char16_t* Dest, const char* Source, int32_t MaxChars)
    ZULN_LINK(System, Utf8ToUnicode$PWideChar$PAnsiChar$Integer);

// Results (RawByteString of code page 65001, UnicodeString, WideString,
// ShortString address) come last.
void ZULN_CALL UTF8Encode(const char16_t* S, char*& Result)
    ZULN_LINK(System, UTF8Encode$UnicodeString);
void ZULN_CALL UTF8Encode(const OleChar* S, char*& Result) ZULN_LINK(System, UTF8Encode$WideString);
void ZULN_CALL UTF8Encode(const char* S, char*& Result) ZULN_LINK(System, UTF8Encode$RawByteString);
void ZULN_CALL UTF8Encode(const char16_t* S, uint8_t* B, int32_t BHigh)
    ZULN_LINK(System, UTF8Encode$UnicodeString$arrayofByte);
void ZULN_CALL AnsiToUtf8(const char16_t* S, char*& Result) ZULN_LINK(System, AnsiToUtf8);
void ZULN_CALL UTF8EncodeToShortString(const char16_t* S, uint8_t* Result)
    ZULN_LINK(System, UTF8EncodeToShortString$UnicodeString);
void ZULN_CALL UTF8EncodeToShortString(const OleChar* S, uint8_t* Result)
    ZULN_LINK(System, UTF8EncodeToShortString$WideString);
void ZULN_CALL UTF8EncodeToShortString(const char* S, uint8_t* Result)
    ZULN_LINK(System, UTF8EncodeToShortString$RawByteString);
void ZULN_CALL UTF8ToUnicodeString(const char* S, char16_t*& Result)
    ZULN_LINK(System, UTF8ToUnicodeString$RawByteString);
void ZULN_CALL UTF8ToUnicodeString(const Utf8Text* S, char16_t*& Result)
    ZULN_LINK(System, UTF8ToUnicodeString$PAnsiChar);
void ZULN_CALL UTF8ToUnicodeString(const uint8_t* S, char16_t*& Result)
    ZULN_LINK(System, UTF8ToUnicodeString$ShortString);
void ZULN_CALL UTF8ToString(const char* S, char16_t*& Result)
    ZULN_LINK(System, UTF8ToString$RawByteString);
void ZULN_CALL UTF8ToString(const Utf8Text* S, char16_t*& Result)
    ZULN_LINK(System, UTF8ToString$PAnsiChar);
void ZULN_CALL UTF8ToString(const char* S, int32_t SHigh, char16_t*& Result)
    ZULN_LINK(System, UTF8ToString$arrayofAnsiChar);
void ZULN_CALL UTF8ToString(const uint8_t* S, char16_t*& Result)
    ZULN_LINK(System, UTF8ToString$ShortString);
void ZULN_CALL UTF8ToString(const uint8_t* S, int32_t SHigh, char16_t*& Result)
    ZULN_LINK(System, UTF8ToString$arrayofByte);
void ZULN_CALL Utf8ToAnsi(const char* S, char16_t*& Result) ZULN_LINK(System, Utf8ToAnsi);
// WideString results.
void ZULN_CALL UTF8Decode(const char* S, char16_t*& Result) ZULN_LINK(System, UTF8Decode);
void ZULN_CALL UTF8ToWideString(const char* S, char16_t*& Result)
    ZULN_LINK(System, UTF8ToWideString);

// Identifiers: ShortStrings of UTF-8 bytes, compared ignoring case.
void ZULN_CALL UTF8IdentToString(const uint8_t* S, char16_t*& Result)
    ZULN_LINK(System, UTF8IdentToString);
int32_t ZULN_CALL UTF8IdentLength(const char16_t* S) ZULN_LINK(System, UTF8IdentLength);
bool ZULN_CALL UTF8IdentStringCompare(const uint8_t* A, const char16_t* B)
    ZULN_LINK(System, UTF8IdentStringCompare);
bool ZULN_CALL UTF8IdentIdentCompare(const uint8_t* A, const uint8_t* B)
    ZULN_LINK(System, UTF8IdentIdentCompare);

// ---- UCS-4 ------------------------------------------------------------------------
// A UCS4String is a dynamic array of UCS4Char (void* in C++: nil or the first
// element) whose last element is 0. Surrogates pair only as high + low; a
// lone one stays itself, so UTF-16 -> UCS-4 -> UTF-16 is exact; values above
// U+10FFFF become U+FFFD.

using UCS4Char = uint32_t;
// UCS4String's type information (for the dynamic-array routines).
struct TTypeInfo;
extern const TTypeInfo UCS4String ZULN_LINK(System, UCS4String);

void ZULN_CALL UnicodeStringToUCS4String(const char16_t* S, void*& Result)
    ZULN_LINK(System, UnicodeStringToUCS4String);
void ZULN_CALL WideStringToUCS4String(const char16_t* S, void*& Result)
    ZULN_LINK(System, WideStringToUCS4String);
void ZULN_CALL WideCharToUCS4String(const char16_t* S, int32_t MaxLen, void*& Result)
    ZULN_LINK(System, WideCharToUCS4String);
// An empty array (no terminator element) raises reRangeError.
void ZULN_CALL UCS4StringToUnicodeString(const void* S, char16_t*& Result)
    ZULN_LINK(System, UCS4StringToUnicodeString);
void ZULN_CALL UCS4StringToWideString(const void* S, char16_t*& Result)
    ZULN_LINK(System, UCS4StringToWideString);
const UCS4Char* ZULN_CALL PUCS4Chars(const void* S) ZULN_LINK(System, PUCS4Chars);
// ---- characters ----------------------------------------------------------------

// The ASCII letters a to z only; no locale, no other letters.
char ZULN_CALL UpCase(char Ch) __asm__("_System$UpCase$AnsiChar");
char16_t ZULN_CALL UpCase(char16_t Ch) __asm__("_System$UpCase$WideChar");

}  // namespace System
