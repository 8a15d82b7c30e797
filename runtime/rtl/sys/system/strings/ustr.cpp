// UnicodeString operations: construction, conversion out, length,
// concatenation, Copy/Delete/Insert, StringOfChar (Pos: search.cpp). See header.cpp for
// the block layout and the reference-count protocol.
//
// Every routine that replaces a variable builds the new value completely,
// then exchanges it in and releases the old one last, so a source that
// points into the destination's old block stays valid while it is read. The
// one exception is the long path of the 8-bit conversion, which resizes the
// destination and converts into it.
//
// Length checks come before anything changes: a concatenation whose total
// has either of its top two bits set (2^30 units or more), and a length whose
// block size 2 x n + 14 overflows, raise the integer-overflow error.

#include "internal.h"

namespace System {

using namespace detail;

namespace detail {
namespace {

// The raised error of every impossible UnicodeString total.
inline void check_unicode_total(int32_t total) {
  if (static_cast<uint32_t>(total) & kUnicodeLengthLimitMask) _IntOver();
}

// A new string holding the count strings (nil ones skipped) one after the
// other; total is their summed length, already checked.
char16_t* concat_new(const char16_t* const* parts, int32_t count, int32_t total) {
  char16_t* fresh = _NewUnicodeString(total);
  char16_t* at = fresh;
  for (int32_t i = 0; i < count; ++i) {
    const char16_t* p = parts[i];
    if (p == nullptr) continue;
    int32_t n = rec(p)->length;
    move_chars(p, at, n * 2);
    at += n;
  }
  return fresh;
}

// Buffer of the short 8-bit conversion path.
constexpr int32_t kConvertBufferUnits = 2047;

}  // namespace
}  // namespace detail

// ---- Construction -----------------------------------------------------------

void ZULN_CALL _UStrFromPWCharLen(char16_t*& Dest, const char16_t* Source, int32_t CharLength) {
  char16_t* fresh = _NewUnicodeString(CharLength);
  if (fresh != nullptr && Source != nullptr) move_chars(Source, fresh, CharLength * 2);
  store(Dest, fresh);
}

void ZULN_CALL _UStrFromWChar(char16_t*& Dest, char16_t Ch) { _UStrFromPWCharLen(Dest, &Ch, 1); }

void ZULN_CALL _UStrFromPWChar(char16_t*& Dest, const char16_t* Source) {
  _UStrFromPWCharLen(Dest, Source, _PWCharLen(Source));
}

void ZULN_CALL _UStrFromWArray(char16_t*& Dest, const char16_t* Source, int32_t MaxLength) {
  _UStrFromPWCharLen(Dest, Source, bounded_length(Source, MaxLength));
}

void ZULN_CALL InternalUStrFromPCharLen(char16_t*& Dest, const char* Source, int32_t Length,
                                        uint16_t CodePage) {
  if (Length <= 0) {
    _UStrClr(Dest);
    return;
  }
  if (Length + 1 < kConvertBufferUnits) {
    char16_t buffer[kConvertBufferUnits];
    int32_t n = WCharFromChar(buffer, kConvertBufferUnits, Source, Length, CodePage);
    if (n > 0) {
      _UStrFromPWCharLen(Dest, buffer, n);
      return;
    }
  }
  // Each byte gives at most one unit; Length + 1 must itself be a length.
  if (Length > 0x7FFFFFFF - 1) _IntOver();
  _UStrSetLength(Dest, Length + 1);
  int32_t n = WCharFromChar(Dest, Length + 1, Source, Length, CodePage);
  _UStrSetLength(Dest, n < 0 ? 0 : n);
}

void ZULN_CALL _UStrFromPCharLen(char16_t*& Dest, const char* Source, int32_t Length) {
  InternalUStrFromPCharLen(Dest, Source, Length, static_cast<uint16_t>(DefaultSystemCodePage));
}

void ZULN_CALL _UStrFromChar(char16_t*& Dest, char Ch) { _UStrFromPCharLen(Dest, &Ch, 1); }

void ZULN_CALL _UStrFromPChar(char16_t*& Dest, const char* Source) {
  _UStrFromPCharLen(Dest, Source, _PCharLen(Source));
}

void ZULN_CALL _UStrFromArray(char16_t*& Dest, const char* Source, int32_t MaxLength) {
  _UStrFromPCharLen(Dest, Source, bounded_length(Source, MaxLength));
}

void ZULN_CALL _UStrFromString(char16_t*& Dest, const uint8_t* S) {
  _UStrFromPCharLen(Dest, reinterpret_cast<const char*>(S + 1), S[0]);
}

void ZULN_CALL _UStrFromLStr(char16_t*& Dest, const char* Source) {
  if (Source == nullptr) {
    _UStrClr(Dest);
    return;
  }
  // Raw bytes (65535) have no encoding the OS knows: they are read in the
  // system's code page rather than lost to a refused conversion.
  uint16_t code_page = rec(Source)->codePage;
  if (code_page == CP_RAWBYTESTRING) code_page = static_cast<uint16_t>(DefaultSystemCodePage);
  InternalUStrFromPCharLen(Dest, Source, rec(Source)->length, code_page);
}

void ZULN_CALL _UStrFromWStr(char16_t*& Dest, const char16_t* Source) {
  _UStrFromPWCharLen(Dest, Source, wide_length(Source));
}

void ZULN_CALL StringOfChar(char16_t Ch, int32_t Count, char16_t*& Result) {
  _UStrFromPWCharLen(Result, nullptr, Count);
  char16_t* s = Result;
  for (int32_t i = 0; i < Count; ++i) s[i] = Ch;
}

// ---- Conversion out -------------------------------------------------------------

void ZULN_CALL detail::units_to_short_string(uint8_t* dest, const char16_t* source, int32_t units,
                                             int32_t max_length) {
  if (max_length > 255) max_length = 255;
  int32_t n = units;
  if (n > max_length) n = max_length;
  if (n <= 0) {
    dest[0] = 0;
    return;
  }
  // Room for 255 units in any code page (UTF-8 needs up to 3 bytes a
  // unit); the bytes are cut to max_length below.
  char buffer[1024];
  int32_t bytes = CharFromWChar(buffer, sizeof buffer, source, n);
  if (bytes < 0) bytes = 0;
  if (bytes > max_length) bytes = max_length;
  dest[0] = static_cast<uint8_t>(bytes);
  move_chars(buffer, dest + 1, bytes);
}

void ZULN_CALL _UStrToString(uint8_t* Dest, const char16_t* Source, int32_t MaxLength) {
  units_to_short_string(Dest, Source, length_of(Source), MaxLength);
}

// ---- Length and concatenation -------------------------------------------------

void ZULN_CALL _UStrSetLength(char16_t*& S, int32_t NewLength) {
  if (NewLength <= 0) {
    _UStrClr(S);
    return;
  }
  int32_t bytes;
  if (__builtin_mul_overflow(NewLength, 2, &bytes) ||
      __builtin_add_overflow(bytes, overHead, &bytes))
    _IntOver();
  char16_t* old = S;
  if (old != nullptr && rec(old)->refCnt == 1) {
    void* block = rec(old);
    _ReallocMem(&block, bytes);
    auto* r = static_cast<StrRec*>(block);
    r->length = NewLength;
    char16_t* s = reinterpret_cast<char16_t*>(r + 1);
    s[NewLength] = 0;
    S = s;
    return;
  }
  char16_t* fresh = _NewUnicodeString(NewLength);
  if (old != nullptr) {
    int32_t keep = rec(old)->length;
    move_chars(old, fresh, (keep < NewLength ? keep : NewLength) * 2);
  }
  store(S, fresh);
}

void ZULN_CALL _UStrCat(char16_t*& Dest, const char16_t* Source) {
  if (Source == nullptr) return;
  char16_t* d = Dest;
  if (d == nullptr) {
    _UStrAsg(Dest, Source);
    return;
  }
  int32_t old_length = rec(d)->length, add = rec(Source)->length;
  int32_t total = old_length + add;
  check_unicode_total(total);
  bool self = Source == d;
  _UStrSetLength(Dest, total);
  // Self-append reads from the resized block: the old one may be gone.
  move_chars(self ? Dest : Source, Dest + old_length, add * 2);
}

void ZULN_CALL _UStrCat3(char16_t*& Dest, const char16_t* Source1, const char16_t* Source2) {
  if (Source1 == nullptr) {
    _UStrAsg(Dest, Source2);
    return;
  }
  if (Source2 == nullptr) {
    _UStrAsg(Dest, Source1);
    return;
  }
  if (Source1 == Dest) {
    _UStrCat(Dest, Source2);
    return;
  }
  // Either Source2 is Dest's value or neither is: build the sum in a new
  // block and store it as Dest's only reference. The limit is checked
  // before Dest changes.
  int32_t total = rec(Source1)->length + rec(Source2)->length;
  check_unicode_total(total);
  const char16_t* parts[2] = {Source1, Source2};
  store(Dest, concat_new(parts, 2, total));
}

void ZULN_CALL detail::ustr_cat_n(char16_t*& dest, int32_t count, const char16_t* const* strings) {
  if (count < 1) {  // no strings: the empty string
    _UStrClr(dest);
    return;
  }
  const char16_t* first = strings[0];
  bool in_place = first != nullptr && first == dest;
  int32_t total = 0;
  for (int32_t i = 0; i < count; ++i) {
    const char16_t* p = strings[i];
    if (p == nullptr) continue;
    if (i > 0 && p == first) in_place = false;
    total += rec(p)->length;
    check_unicode_total(total);
  }
  if (in_place) {
    int32_t at = rec(first)->length;
    _UStrSetLength(dest, total);
    char16_t* d = dest;
    for (int32_t i = 1; i < count; ++i) {
      const char16_t* p = strings[i];
      if (p == nullptr) continue;
      int32_t n = rec(p)->length;
      move_chars(p, d + at, n * 2);
      at += n;
    }
    return;
  }
  store(dest, concat_new(strings, count, total));
}

// ---- Editing --------------------------------------------------------------------

void ZULN_CALL _UStrCopy(const char16_t* S, int32_t Index, int32_t Count, char16_t*& Result) {
  Range r = copy_range(length_of(S), Index, Count);
  _UStrFromPWCharLen(Result, r.count > 0 ? S + r.start : nullptr, r.count);
}

void ZULN_CALL _UStrDelete(char16_t*& S, int32_t Index, int32_t Count) {
  InternalUniqueStringU(S);
  int32_t l = length_of(S);
  if (Index < 1 || Index > l || Count <= 0) return;
  int32_t remaining = l - (Index - 1);
  if (Count > remaining) Count = remaining;
  int32_t tail = remaining - Count;
  char16_t* s = S;
  move_chars(s + Index - 1 + Count, s + Index - 1, tail * 2);
  _UStrSetLength(S, Index - 1 + tail);
}

void ZULN_CALL _UStrInsert(const char16_t* Source, char16_t*& S, int32_t Index) {
  int32_t add = length_of(Source);
  if (add == 0) return;
  char16_t* s = S;
  int32_t l = length_of(s);
  int32_t at = insert_position(l, Index);
  bool self = Source == s;
  int32_t total;
  if (__builtin_add_overflow(l, add, &total)) _IntOver();
  _UStrSetLength(S, total);
  s = S;
  if (at < l) move_chars(s + at, s + at + add, (l - at) * 2);
  // Inserting a string into itself copies its own first units, which the
  // move above left in place (the copy may overlap its target).
  move_chars(self ? s : Source, s + at, add * 2);
}

}  // namespace System
