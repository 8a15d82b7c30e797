// WideString: the OLE automation string of the OS, one allocation per
// variable, never counted or shared.
//
// Glossary:
//   OLE string  the OS's layout: a 32-bit byte count (units x 2, terminator
//               excluded) in front of the units, a zero unit after them;
//   units       byte count / 2; nil has 0 units, and so has a non-nil OLE
//               string received with byte count 0 (it counts as empty).
//
// Memory comes only from oleaut32 (SysAllocStringLen, SysReAllocStringLen,
// SysFreeString), never from the package's memory manager.
//
// Replacing a variable, in this order:
//   1. build the new OLE string completely (a refusal of the OS raises
//      reOutOfMemory through WStrError; the variable still holds its value);
//   2. exchange it into the variable (WStrSet);
//   3. free the old one.
// Assignment lets the OS reallocate the destination in place
// (SysReAllocStringLen), which leaves it unchanged when it refuses; a
// destination of the same length is simply overwritten.
//
// Not done: nothing is edited in place; every edit allocates.

#include "internal.h"

#include "../../WindowsAPIs.h"

namespace System {

using namespace detail;

namespace detail {
namespace {

// Buffer of the short 8-bit conversion path, as for UnicodeString.
constexpr int32_t kConvertBufferUnits = 2047;

constinit const char16_t kEmptyWide = 0;

// A new OLE string of n units, unset; nil for 0; a refusal raises.
char16_t* new_wide(int32_t n) { return _NewWideString(n); }

// Summed lengths of WideStrings: an OLE string's byte count is 32 bits, so
// a sum of 2^31 units or more can never be allocated, and computed in 32
// bits it may wrap to a small, allocatable size that the copies then
// overrun. Refused before anything is allocated or copied.
inline int32_t checked_total(uint64_t total) {
  if (total > 0x7FFFFFFFu) WStrError();
  return static_cast<int32_t>(total);
}

// A new OLE string holding the count strings one after the other (nil and
// empty ones skipped), or nil when they are all empty.
char16_t* concat_new(const char16_t* const* parts, int32_t count) {
  uint64_t sum = 0;
  for (int32_t i = 0; i < count; ++i) sum += static_cast<uint32_t>(wide_length(parts[i]));
  int32_t total = checked_total(sum);
  char16_t* fresh = new_wide(total);
  char16_t* at = fresh;
  for (int32_t i = 0; i < count; ++i) {
    int32_t n = wide_length(parts[i]);
    if (n == 0) continue;
    move_chars(parts[i], at, n * 2);
    at += n;
  }
  return fresh;
}

}  // namespace
}  // namespace detail

// ---- Life cycle ------------------------------------------------------------

void ZULN_CALL WStrError() { Error(reOutOfMemory); }

char16_t* ZULN_CALL _NewWideString(int32_t CharLength) {
  if (CharLength == 0) return nullptr;
  // A negative length reaches the OS as a huge one, which it refuses.
  char16_t* s = SysAllocStringLen(nullptr, static_cast<uint32_t>(CharLength));
  if (s == nullptr) WStrError();
  return s;
}

char16_t** ZULN_CALL _WStrClr(char16_t*& S) {
  if (S != nullptr) {
    char16_t* old = exchange(S, static_cast<char16_t*>(nullptr));
    if (old != nullptr) SysFreeString(old);
  }
  return &S;
}

void ZULN_CALL _WStrArrayClr(char16_t** First, int32_t Count) {
  for (int32_t i = 0; i < Count; ++i) _WStrClr(First[i]);
}

void ZULN_CALL _WStrAddRef(char16_t*& S) {
  char16_t* s = S;
  if (s == nullptr) return;
  char16_t* copy = SysAllocStringLen(s, static_cast<uint32_t>(wide_length(s)));
  if (copy == nullptr) WStrError();
  S = copy;  // the variable held a duplicate of another's pointer: nothing to free
}

void ZULN_CALL WStrSet(char16_t*& S, char16_t* P) {
  char16_t* old = exchange(S, P);
  if (old != nullptr) SysFreeString(old);
}

void ZULN_CALL _WStrAsg(char16_t*& Dest, const char16_t* Source) {
  char16_t* d = Dest;
  if (d == Source) return;
  int32_t units = wide_length(Source);
  if (units == 0) {
    _WStrClr(Dest);
    return;
  }
  if (d == nullptr) {
    // The OS's reallocation of a nil string allocates and reports success
    // even when the allocation fails: allocate directly.
    char16_t* fresh = SysAllocStringLen(Source, static_cast<uint32_t>(units));
    if (fresh == nullptr) WStrError();
    WStrSet(Dest, fresh);
    return;
  }
  // The same length: the OS would reuse the allocation and copy into it;
  // copying ourselves saves the call into it.
  if (wide_length(d) == units) {
    move_chars(Source, d, units * 2);
    return;
  }
  if (!SysReAllocStringLen(&Dest, Source, static_cast<uint32_t>(units))) WStrError();
}

void ZULN_CALL _WStrLAsg(char16_t*& Dest, const char16_t* Source) { _WStrAsg(Dest, Source); }

// ---- Construction ------------------------------------------------------------

void ZULN_CALL _WStrFromPWCharLen(char16_t*& Dest, const char16_t* Source, int32_t CharLength) {
  if (CharLength == 0) {
    _WStrClr(Dest);
    return;
  }
  char16_t* fresh = SysAllocStringLen(Source, static_cast<uint32_t>(CharLength));
  if (fresh == nullptr) WStrError();
  WStrSet(Dest, fresh);
}

void ZULN_CALL _WStrFromUStr(char16_t*& Dest, const char16_t* Source) {
  _WStrFromPWCharLen(Dest, Source, length_of(Source));
}

int32_t ZULN_CALL _WStrLen(const char16_t* S) { return wide_length(S); }

const char16_t* ZULN_CALL _WStrToPWChar(const char16_t* S) {
  return S != nullptr ? S : &kEmptyWide;
}

void ZULN_CALL _WStrFromWChar(char16_t*& Dest, char16_t Ch) { _WStrFromPWCharLen(Dest, &Ch, 1); }

void ZULN_CALL _WStrFromPWChar(char16_t*& Dest, const char16_t* Source) {
  _WStrFromPWCharLen(Dest, Source, _PWCharLen(Source));
}

void ZULN_CALL _WStrFromWArray(char16_t*& Dest, const char16_t* Source, int32_t MaxLength) {
  _WStrFromPWCharLen(Dest, Source, bounded_length(Source, MaxLength));
}

void ZULN_CALL InternalWStrFromPCharLen(char16_t*& Dest, const char* Source, int32_t Length,
                                        uint16_t CodePage) {
  if (Length <= 0) {
    _WStrClr(Dest);
    return;
  }
  uint16_t code_page = CodePage;
  if (Length + 1 < kConvertBufferUnits) {
    char16_t buffer[kConvertBufferUnits];
    int32_t n = WCharFromChar(buffer, kConvertBufferUnits, Source, Length, code_page);
    if (n > 0) {
      _WStrFromPWCharLen(Dest, buffer, n);
      return;
    }
  }
  // Each byte gives at most one unit. The conversion goes into a string of
  // our own, so Dest keeps its value until the result is complete.
  if (Length > 0x7FFFFFFF - 1) WStrError();
  char16_t* work = new_wide(Length + 1);
  int32_t n = WCharFromChar(work, Length + 1, Source, Length, code_page);
  char16_t* fresh = nullptr;
  if (n > 0) {
    fresh = SysAllocStringLen(work, static_cast<uint32_t>(n));
    if (fresh == nullptr) {
      SysFreeString(work);
      WStrError();
    }
  }
  SysFreeString(work);
  WStrSet(Dest, fresh);
}

void ZULN_CALL _WStrFromPCharLen(char16_t*& Dest, const char* Source, int32_t Length) {
  InternalWStrFromPCharLen(Dest, Source, Length, static_cast<uint16_t>(DefaultSystemCodePage));
}

void ZULN_CALL _WStrFromChar(char16_t*& Dest, char Ch) { _WStrFromPCharLen(Dest, &Ch, 1); }

void ZULN_CALL _WStrFromPChar(char16_t*& Dest, const char* Source) {
  _WStrFromPCharLen(Dest, Source, _PCharLen(Source));
}

void ZULN_CALL _WStrFromArray(char16_t*& Dest, const char* Source, int32_t MaxLength) {
  _WStrFromPCharLen(Dest, Source, bounded_length(Source, MaxLength));
}

void ZULN_CALL _WStrFromString(char16_t*& Dest, const uint8_t* S) {
  _WStrFromPCharLen(Dest, reinterpret_cast<const char*>(S + 1), S[0]);
}

void ZULN_CALL _WStrFromLStr(char16_t*& Dest, const char* Source) {
  if (Source == nullptr) {
    _WStrClr(Dest);
    return;
  }
  // Raw bytes (65535) are read in the system's code page, as for
  // UnicodeString: the OS refuses 65535 and the text would be lost.
  uint16_t code_page = rec(Source)->codePage;
  if (code_page == CP_RAWBYTESTRING) code_page = static_cast<uint16_t>(DefaultSystemCodePage);
  InternalWStrFromPCharLen(Dest, Source, rec(Source)->length, code_page);
}

// ---- Conversion out -------------------------------------------------------------

void ZULN_CALL _WStrToString(uint8_t* Dest, const char16_t* Source, int32_t MaxLength) {
  units_to_short_string(Dest, Source, wide_length(Source), MaxLength);
}

void ZULN_CALL _WCharToString(uint8_t* Dest, char16_t Ch, int32_t MaxLength) {
  if (MaxLength > 255) MaxLength = 255;
  if (MaxLength < 0) MaxLength = 0;
  char buffer[255];
  int32_t n = CharFromWChar(buffer, sizeof buffer, &Ch, 1);
  if (n < 0) n = 0;
  if (n > MaxLength) n = MaxLength;
  Dest[0] = static_cast<uint8_t>(n);
  move_chars(buffer, Dest + 1, n);
}

// ---- Length, concatenation, editing -------------------------------------------------

void ZULN_CALL _WStrSetLength(char16_t*& S, int32_t NewLength) {
  if (NewLength <= 0) {
    _WStrClr(S);
    return;
  }
  char16_t* fresh = new_wide(NewLength);
  int32_t keep = wide_length(S);
  move_chars(S, fresh, (keep < NewLength ? keep : NewLength) * 2);
  WStrSet(S, fresh);
}

void ZULN_CALL _WStrCat(char16_t*& Dest, const char16_t* Source) {
  if (wide_length(Source) == 0) return;
  const char16_t* parts[2] = {Dest, Source};
  WStrSet(Dest, concat_new(parts, 2));
}

void ZULN_CALL _WStrCat3(char16_t*& Dest, const char16_t* Source1, const char16_t* Source2) {
  const char16_t* parts[2] = {Source1, Source2};
  WStrSet(Dest, concat_new(parts, 2));  // both empty: nil, which clears Dest
}

void ZULN_CALL detail::wstr_cat_n(char16_t*& dest, int32_t count, const char16_t* const* strings) {
  WStrSet(dest, count < 1 ? nullptr : concat_new(strings, count));
}

void ZULN_CALL _WStrCopy(const char16_t* S, int32_t Index, int32_t Count, char16_t*& Result) {
  Range r = copy_range(wide_length(S), Index, Count);
  _WStrFromPWCharLen(Result, r.count > 0 ? S + r.start : nullptr, r.count);
}

void ZULN_CALL _WStrDelete(char16_t*& S, int32_t Index, int32_t Count) {
  const char16_t* s = S;
  int32_t units = wide_length(s);
  if (units == 0 || Index < 1 || Index > units || Count <= 0) return;
  int32_t start = Index - 1;
  int32_t tail = units - start - Count;  // no overflow: units - start >= 1, Count >= 1
  if (tail < 0) tail = 0;
  char16_t* fresh = new_wide(start + tail);
  if (fresh != nullptr) {
    move_chars(s, fresh, start * 2);
    move_chars(s + units - tail, fresh + start, tail * 2);
  }
  WStrSet(S, fresh);
}

void ZULN_CALL _WStrInsert(const char16_t* Source, char16_t*& S, int32_t Index) {
  int32_t add = wide_length(Source);
  if (add == 0) return;
  const char16_t* s = S;
  int32_t units = wide_length(s);
  int32_t at = insert_position(units, Index);
  int32_t total = checked_total(static_cast<uint64_t>(units) + static_cast<uint32_t>(add));
  char16_t* fresh = new_wide(total);
  move_chars(s, fresh, at * 2);
  move_chars(Source, fresh + at, add * 2);
  move_chars(s + at, fresh + at + add, (units - at) * 2);
  WStrSet(S, fresh);
}

// ---- Character pointers and OLE strings --------------------------------------------

void ZULN_CALL WideCharToString(const char16_t* Source, char16_t*& Result) {
  _UStrFromPWChar(Result, Source);
}

void ZULN_CALL WideCharLenToString(const char16_t* Source, int32_t Length, char16_t*& Result) {
  _UStrFromPWCharLen(Result, Source, Length);
}

void ZULN_CALL WideCharToStrVar(const char16_t* Source, char16_t*& Dest) {
  _UStrFromPWChar(Dest, Source);
}

void ZULN_CALL WideCharLenToStrVar(const char16_t* Source, int32_t Length, char16_t*& Dest) {
  _UStrFromPWCharLen(Dest, Source, Length);
}

void ZULN_CALL WideCharLenToStrVar(const char16_t* Source, int32_t Length, char*& Dest) {
  _LStrFromPWCharLen(Dest, Source, Length, static_cast<uint16_t>(DefaultSystemCodePage));
}

char16_t* ZULN_CALL StringToWideChar(const char16_t* Source, char16_t* Dest, int32_t DestSize) {
  int32_t n = length_of(Source);
  if (n >= DestSize) {  // n + 1 > DestSize, without the overflow of n + 1
    if (DestSize <= 0) return const_cast<char16_t*>(&kEmptyWide);
    Dest[0] = 0;
    return Dest;
  }
  move_chars(Source, Dest, n * 2);
  Dest[n] = 0;
  return Dest;
}

void ZULN_CALL OleStrToString(const char16_t* Source, char16_t*& Result) {
  WideCharLenToStrVar(Source, wide_length(Source), Result);
}

void ZULN_CALL OleStrToStrVar(const char16_t* Source, char16_t*& Dest) {
  WideCharLenToStrVar(Source, wide_length(Source), Dest);
}

void ZULN_CALL OleStrToStrVar(const char16_t* Source, char*& Dest) {
  WideCharLenToStrVar(Source, wide_length(Source), Dest);
}

char16_t* ZULN_CALL StringToOleStr(const char* Source) {
  int32_t length = length_of(Source);
  if (length == 0) return nullptr;
  uint16_t code_page = static_cast<uint16_t>(DefaultSystemCodePage);
  int32_t n = WCharFromChar(nullptr, 0, Source, length, code_page);
  if (n <= 0) return nullptr;
  char16_t* fresh = new_wide(n);
  WCharFromChar(fresh, n, Source, length, code_page);
  return fresh;
}

char16_t* ZULN_CALL StringToOleStr(const char16_t* Source) {
  int32_t n = length_of(Source);
  if (n == 0) return nullptr;
  char16_t* fresh = SysAllocStringLen(Source, static_cast<uint32_t>(n));
  if (fresh == nullptr) WStrError();
  return fresh;
}

}  // namespace System
