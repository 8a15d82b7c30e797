// ShortString: a length byte and up to 255 bytes, inline in its variable;
// no heap, no count, no code page, no terminator. The comparisons are in
// shortstr.S.
//
// The routines trust the capacities that compiled code passes: those that
// take MaxLength cut to it, _PStrCpy and _SetLength do not check. Indexes
// and counts outside the string are clamped, never raised. Bytes are moved
// with the overlap-safe Move, so a source inside the destination is fine.
//
// Reads stay inside what each routine needs: a ShortString in a record may
// end right before a no-access page.

#include "internal.h"

namespace System {

using namespace detail;

namespace detail {
namespace {

inline const char* chars(const uint8_t* s) { return reinterpret_cast<const char*>(s + 1); }

}  // namespace
}  // namespace detail

// ---- Copying and building --------------------------------------------------------

void ZULN_CALL _PStrCpy(uint8_t* Dest, const uint8_t* Source) {
  move_chars(Source, Dest, Source[0] + 1);
}

void ZULN_CALL _PStrNCpy(uint8_t* Dest, const uint8_t* Source, uint8_t MaxLength) {
  int32_t n = Source[0] < MaxLength ? Source[0] : MaxLength;
  move_chars(Source + 1, Dest + 1, n);
  Dest[0] = static_cast<uint8_t>(n);
}

void ZULN_CALL _PStrCat(uint8_t* Dest, const uint8_t* Source) { _PStrNCat(Dest, Source, 255); }

void ZULN_CALL _PStrNCat(uint8_t* Dest, const uint8_t* Source, int32_t MaxLength) {
  if (MaxLength > 255) MaxLength = 255;
  int32_t have = Dest[0];
  if (have >= MaxLength) return;
  int32_t add = Source[0];
  if (add > MaxLength - have) add = MaxLength - have;
  move_chars(Source + 1, Dest + 1 + have, add);
  Dest[0] = static_cast<uint8_t>(have + add);
}

void ZULN_CALL _SetLength(uint8_t* S, uint8_t NewLength) { S[0] = NewLength; }

void ZULN_CALL _SetString(uint8_t* S, const char* Buffer, uint8_t Length) {
  if (Buffer != nullptr) move_chars(Buffer, S + 1, Length);
  S[0] = Length;
}

// ---- Copy, Delete, Insert, Pos ------------------------------------------------------

void ZULN_CALL _Copy(const uint8_t* S, int32_t Index, int32_t Count, uint8_t* Result) {
  int32_t l = S[0];
  if (Index < 1) Index = 1;
  int32_t n = 0;
  if (Index <= l) n = Count < 0 ? 0 : (Count < l - Index + 1 ? Count : l - Index + 1);
  // Result may be S itself: the bytes move down before the length changes.
  move_chars(S + Index, Result + 1, n);
  Result[0] = static_cast<uint8_t>(n);
}

void ZULN_CALL _Delete(uint8_t* S, int32_t Index, int32_t Count) {
  int32_t l = S[0];
  if (Index < 1 || Index > l || Count <= 0) return;
  if (Count > l - Index + 1) Count = l - Index + 1;
  move_chars(S + Index + Count, S + Index, l - (Index - 1) - Count);
  S[0] = static_cast<uint8_t>(l - Count);
}

void ZULN_CALL _Insert(const uint8_t* Source, uint8_t* S, int32_t MaxLength, int32_t Index) {
  int32_t l = S[0], add = Source[0];
  if (Index < 1) Index = 1;
  if (Index > l + 1) Index = l + 1;
  int32_t at = Index - 1;
  uint8_t buffer[512];  // 255 + 255 bytes: every sum fits
  move_chars(S + 1, buffer, at);
  move_chars(Source + 1, buffer + at, add);
  move_chars(S + 1 + at, buffer + at + add, l - at);
  int32_t total = l + add;
  if (MaxLength > 255) MaxLength = 255;
  if (total > MaxLength) total = MaxLength < 0 ? 0 : MaxLength;
  move_chars(buffer, S + 1, total);
  S[0] = static_cast<uint8_t>(total);
}

int32_t ZULN_CALL Pos(const uint8_t* SubStr, const uint8_t* Str, int32_t Offset) {
  return pos_in(chars(SubStr), SubStr[0], chars(Str), Str[0], Offset);
}

// ---- Character pointers ------------------------------------------------------------

void ZULN_CALL _CToPasStr(uint8_t* Dest, const char* Source) { _CLenToPasStr(Dest, Source, 255); }

void ZULN_CALL _CLenToPasStr(uint8_t* Dest, const char* Source, int32_t MaxLength) {
  if (static_cast<uint32_t>(MaxLength) > 255) MaxLength = 255;
  int32_t n = bounded_length(Source, MaxLength);  // 0 for nil
  move_chars(Source, Dest + 1, n);
  Dest[0] = static_cast<uint8_t>(n);
}

void ZULN_CALL _ArrayToPasStr(uint8_t* Dest, const char* Source, int32_t Length) {
  if (Length > 255) Length = 255;
  if (Length < 0) Length = 0;
  move_chars(Source, Dest + 1, Length);
  Dest[0] = static_cast<uint8_t>(Length);
}

void ZULN_CALL _PasToCStr(const uint8_t* Source, char* Dest) {
  int32_t n = Source[0];
  move_chars(Source + 1, Dest, n);
  Dest[n] = 0;
}

void ZULN_CALL _PasToWCStr(const uint8_t* Source, char16_t* Dest) {
  int32_t n = Source[0];
  for (int32_t i = 0; i < n; ++i) Dest[i] = Source[1 + i];  // zero extension, no code page
  Dest[n] = 0;
}

}  // namespace System
