// AnsiString operations and code pages: the conversion primitives over the
// OS's code-page services, construction, length, concatenation, editing,
// and SetCodePage (Pos: search.cpp). See header.cpp for the block layout and the
// reference-count protocol.
//
// When characters are converted:
//   8-bit -> UTF-16   with the source's own code page (DefaultSystemCodePage
//                     for character pointers, arrays, characters, ShortStrings);
//   UTF-16 -> 8-bit   into the destination's code page (0 = the system's),
//                     measured first, then converted once into a string of
//                     the exact size;
//   8-bit -> 8-bit    never here: bytes are copied and labelled; only
//                     SetCodePage re-encodes.
// Every AnsiString built here carries a non-zero code page.
//
// Failures of the OS conversion (a count of 0 or less) give the empty
// string, never an error.

#include "internal.h"

#include "../../WindowsAPIs.h"
#include "../exceptions/internal.h"

namespace System {

using namespace detail;

// Stays 0 until SetUTF8CompareLocale runs; the identifier comparisons in ident.cpp pass it to
// CompareStringW for names with a byte of 128 or more.
constinit int32_t UTF8CompareLocale = 0;

// ---- Conversion primitives ----------------------------------------------------

int32_t ZULN_CALL LocaleCharsFromUnicode(uint32_t CodePage, uint32_t Flags,
                                         const char16_t* UnicodeStr, int32_t UnicodeStrLen,
                                         char* LocaleStr, int32_t LocaleStrLen,
                                         const char* DefaultChar, int32_t* UsedDefaultChar) {
  // With LocaleStrLen 0 the OS writes nothing and answers the number of bytes needed, which is how
  // callers measure first. An explicit UnicodeStrLen means no terminating zero is counted or
  // written.
  return WideCharToMultiByte(CodePage, Flags, UnicodeStr, UnicodeStrLen, LocaleStr, LocaleStrLen,
                             DefaultChar, UsedDefaultChar);
}

int32_t ZULN_CALL UnicodeFromLocaleChars(uint32_t CodePage, uint32_t Flags, const char* LocaleStr,
                                         int32_t LocaleStrLen, char16_t* UnicodeStr,
                                         int32_t UnicodeStrLen) {
  return MultiByteToWideChar(CodePage, Flags, LocaleStr, LocaleStrLen, UnicodeStr, UnicodeStrLen);
}

// Code page 0 is resolved to DefaultSystemCodePage before the OS sees it; the measuring and the
// converting call must get the same code page or the sizes may differ.
int32_t ZULN_CALL CharFromWChar(char* CharDest, int32_t DestBytes, const char16_t* WCharSource,
                                int32_t SrcChars, uint16_t CodePage) {
  return LocaleCharsFromUnicode(actual_code_page(CodePage), 0, WCharSource, SrcChars, CharDest,
                                DestBytes, nullptr, nullptr);
}

int32_t ZULN_CALL CharFromWChar(char* CharDest, int32_t DestBytes, const char16_t* WCharSource,
                                int32_t SrcChars) {
  return LocaleCharsFromUnicode(static_cast<uint32_t>(DefaultSystemCodePage), 0, WCharSource,
                                SrcChars, CharDest, DestBytes, nullptr, nullptr);
}

// Unlike CharFromWChar, CodePage goes on as it is: 0 reaches the OS as its own ANSI code page, not
// as DefaultSystemCodePage.
int32_t ZULN_CALL WCharFromChar(char16_t* WCharDest, int32_t DestChars, const char* CharSource,
                                int32_t SrcBytes, uint16_t CodePage) {
  return UnicodeFromLocaleChars(CodePage, 0, CharSource, SrcBytes, WCharDest, DestChars);
}

// Affects later conversions and labels only; strings that already exist keep the code page in
// their header.
void ZULN_CALL SetMultiByteConversionCodePage(int32_t CodePage) {
  DefaultSystemCodePage = CodePage;
}

void ZULN_CALL SetUTF8CompareLocale() {
  uint32_t version = GetVersion();
  // GetVersion holds the major version in the low byte and the minor in the next: a low word of
  // 0x0105 is 5.1 and selects LOCALE_INVARIANT, while 0x0005 is 5.0 and selects 0x409.
  uint32_t major = version & 0xFF, minor = (version >> 8) & 0xFF;
  UTF8CompareLocale =
      (major > 5 || (major == 5 && minor >= 1)) ? static_cast<int32_t>(LOCALE_INVARIANT) : 0x409;
}

namespace detail {
namespace {

// s must not be nil: the header is read from just before the characters.
inline uint16_t code_page_of(const char* s) { return rec(s)->codePage; }

inline int32_t checked_sum(int32_t a, int32_t b) {
  int32_t sum;
  if (__builtin_add_overflow(a, b, &sum)) _IntOver();
  return sum;
}

// A new string of the count strings (nil ones skipped) one after the
// other, labelled code_page; total is their summed length, already checked.
char* concat_new(const char* const* parts, int32_t count, int32_t total, uint16_t code_page) {
  // The copy loop has no bounds check of its own, so total must be exactly the sum of the lengths.
  // The parts are only read, so the destination's current string may be among them.
  char* fresh = _NewAnsiString(total, code_page);
  char* at = fresh;
  for (int32_t i = 0; i < count; ++i) {
    const char* p = parts[i];
    if (p == nullptr) continue;
    int32_t n = rec(p)->length;
    move_chars(p, at, n);
    at += n;
  }
  return fresh;
}

}  // namespace
}  // namespace detail

// ---- Construction -------------------------------------------------------------

void ZULN_CALL _LStrFromPCharLen(char*& Dest, const char* Source, int32_t Length,
                                 uint16_t CodePage) {
  char* fresh = _NewAnsiString(Length, CodePage);
  // Source may point into Dest's present string, because the bytes are copied before store
  // releases the old block. When no block was made, store leaves Dest nil.
  if (fresh != nullptr && Source != nullptr) move_chars(Source, fresh, Length);
  store(Dest, fresh);
}

void ZULN_CALL _LStrFromChar(char*& Dest, char Ch, uint16_t CodePage) {
  _LStrFromPCharLen(Dest, &Ch, 1, CodePage);
}

void ZULN_CALL _LStrFromPChar(char*& Dest, const char* Source, uint16_t CodePage) {
  _LStrFromPCharLen(Dest, Source, _PCharLen(Source), CodePage);
}

void ZULN_CALL _LStrFromArray(char*& Dest, const char* Source, int32_t MaxLength,
                              uint16_t CodePage) {
  _LStrFromPCharLen(Dest, Source, bounded_length(Source, MaxLength), CodePage);
}

// The length comes from the byte S[0], so zero bytes inside the ShortString are kept.
void ZULN_CALL _LStrFromString(char*& Dest, const uint8_t* S, uint16_t CodePage) {
  _LStrFromPCharLen(Dest, reinterpret_cast<const char*>(S + 1), S[0], CodePage);
}

void ZULN_CALL _LStrFromPWCharLen(char*& Dest, const char16_t* Source, int32_t Length,
                                  uint16_t CodePage) {
  if (Length <= 0) {
    _LStrClr(Dest);
    return;
  }
  CodePage = actual_code_page(CodePage);
  int32_t n = CharFromWChar(nullptr, 0, Source, Length, CodePage);
  // The label passed here does not matter: a block resized in place keeps its old one, so the
  // right code page is written below in either case. After this call Dest is the only holder of
  // its block and may be written to.
  _LStrSetLength(Dest, n, 0);
  if (n > 0) {
    CharFromWChar(Dest, n, Source, Length, CodePage);
    rec(Dest)->codePage = CodePage;
  } else {
    _LStrClr(Dest);
  }
}

void ZULN_CALL _LStrFromWChar(char*& Dest, char16_t Ch, uint16_t CodePage) {
  _LStrFromPWCharLen(Dest, &Ch, 1, CodePage);
}

void ZULN_CALL _LStrFromPWChar(char*& Dest, const char16_t* Source, uint16_t CodePage) {
  _LStrFromPWCharLen(Dest, Source, _PWCharLen(Source), CodePage);
}

void ZULN_CALL _LStrFromWArray(char*& Dest, const char16_t* Source, int32_t MaxLength,
                               uint16_t CodePage) {
  _LStrFromPWCharLen(Dest, Source, bounded_length(Source, MaxLength), CodePage);
}

void ZULN_CALL _LStrFromWStr(char*& Dest, const char16_t* Source, uint16_t CodePage) {
  int32_t units = 0;
  // The OLE byte count sits in the four bytes before the text: 10 bytes are 5 units. Nil has no
  // such prefix, hence the test.
  if (Source != nullptr)
    units = static_cast<int32_t>(reinterpret_cast<const uint32_t*>(Source)[-1] / 2);
  _LStrFromPWCharLen(Dest, Source, units, CodePage);
}

void ZULN_CALL _LStrFromUStr(char*& Dest, const char16_t* Source, uint16_t CodePage) {
  _LStrFromPWCharLen(Dest, Source, length_of(Source), CodePage);
}

// Dest must point to a variable holding nil or a valid string, since its old value is released.
// Bytes are copied and labelled here; the char16_t overload converts.
void ZULN_CALL SetAnsiString(char** Dest, const char* Source, int32_t Length, uint16_t CodePage) {
  _LStrFromPCharLen(*Dest, Source, Length, CodePage);
}

void ZULN_CALL SetAnsiString(char** Dest, const char16_t* Source, int32_t Length,
                             uint16_t CodePage) {
  _LStrFromPWCharLen(*Dest, Source, Length, CodePage);
}

void ZULN_CALL StringOfChar(char Ch, int32_t Count, char*& Result) {
  _LStrClr(Result);
  if (Count <= 0) return;
  char* fresh = _NewAnsiString(Count, static_cast<uint16_t>(DefaultSystemCodePage));
  for (int32_t i = 0; i < Count; ++i) fresh[i] = Ch;
  store(Result, fresh);
}

void ZULN_CALL _LStrToString(uint8_t* Dest, const char* Source, int32_t MaxLength) {
  int32_t n = length_of(Source);
  if (n > MaxLength) n = MaxLength;
  // The length must fit the single byte Dest[0]: 300 characters with a MaxLength of 400 are cut to
  // 255. A negative MaxLength ends as the empty string.
  if (n > 255) n = 255;
  if (n <= 0) {
    Dest[0] = 0;
    return;
  }
  Dest[0] = static_cast<uint8_t>(n);
  move_chars(Source, Dest + 1, n);
}

// ---- Length and concatenation ------------------------------------------------------

void ZULN_CALL _LStrSetLength(char*& S, int32_t NewLength, uint16_t CodePage) {
  if (NewLength <= 0) {
    _LStrClr(S);
    return;
  }
  char* old = S;
  // Only a count of exactly 1 allows resizing in place; shared strings and constants (count below
  // 1) are copied instead. The in-place path keeps the block's label and ignores CodePage.
  if (old != nullptr && rec(old)->refCnt == 1) {
    int32_t bytes;
    if (__builtin_add_overflow(NewLength, skew + 1, &bytes)) _IntOver();
    void* block = rec(old);
    // The block may move, so S is set again below, and callers must reread their variable instead
    // of using an older pointer.
    _ReallocMem(&block, bytes);
    auto* r = static_cast<StrRec*>(block);
    r->length = NewLength;
    char* s = reinterpret_cast<char*>(r + 1);
    s[NewLength] = 0;
    S = s;
    return;
  }
  char* fresh = _NewAnsiString(NewLength, CodePage);
  if (old != nullptr) {
    // Growing keeps all the old characters, shrinking only the first NewLength; those added by
    // growth are left for the caller to fill.
    int32_t keep = rec(old)->length;
    move_chars(old, fresh, keep < NewLength ? keep : NewLength);
  }
  store(S, fresh);
}

void ZULN_CALL _LStrCat(char*& Dest, const char* Source) {
  if (Source == nullptr) return;
  char* d = Dest;
  if (d == nullptr) {
    _LStrAsg(Dest, Source);
    return;
  }
  int32_t old_length = rec(d)->length, add = rec(Source)->length;
  int32_t total = checked_sum(old_length, add);
  // Resizing may move the block and leave Source dangling when it is Dest itself, so the text is
  // then taken from the new Dest. For "ab" appended to itself, 2 bytes go from offset 0 to offset
  // 2 of a 4-byte string.
  bool self = Source == d;
  _LStrSetLength(Dest, total, code_page_of(d));
  move_chars(self ? Dest : Source, Dest + old_length, add);
}

void ZULN_CALL _LStrCat3(char*& Dest, const char* Source1, const char* Source2) {
  if (Source1 == nullptr) {
    _LStrAsg(Dest, Source2);
    return;
  }
  if (Source2 == nullptr) {
    _LStrAsg(Dest, Source1);
    return;
  }
  // Only the left operand can be extended in place. When Source2 is Dest, a new block is built and
  // the old one released after it has been read.
  if (Source1 == Dest) {
    _LStrCat(Dest, Source2);
    return;
  }
  // A new block labelled like Source1 (or Source2 when that is Dest's value);
  // the length is checked before Dest changes.
  int32_t total = checked_sum(rec(Source1)->length, rec(Source2)->length);
  uint16_t code_page = Source2 == Dest ? code_page_of(Source2) : code_page_of(Source1);
  const char* parts[2] = {Source1, Source2};
  store(Dest, concat_new(parts, 2, total, code_page));
}

void ZULN_CALL detail::lstr_cat_n(char*& dest, int32_t count, const char* const* strings) {
  if (count < 1) {
    _LStrClr(dest);
    return;
  }
  const char* first = strings[0];
  // The case a := a + b + c: the first string is already where it belongs, so only the others are
  // appended.
  bool in_place = first != nullptr && first == dest;
  const char* label = nullptr;
  int32_t total = 0;
  for (int32_t i = 0; i < count; ++i) {
    const char* p = strings[i];
    if (p == nullptr) continue;
    if (label == nullptr) label = p;
    // If the first string occurs again, resizing could free or move it before that later copy, so
    // a new block is built.
    if (i > 0 && p == first) in_place = false;
    total = checked_sum(total, rec(p)->length);
  }
  if (in_place) {
    // Read before the resize, after which first may no longer be valid. With "ab", nil and "cde",
    // at starts at 2, total is 5, and at ends at 5.
    int32_t at = rec(first)->length;
    _LStrSetLength(dest, total, code_page_of(first));
    char* d = dest;
    for (int32_t i = 1; i < count; ++i) {
      const char* p = strings[i];
      if (p == nullptr) continue;
      int32_t n = rec(p)->length;
      move_chars(p, d + at, n);
      at += n;
    }
    return;
  }
  store(dest, label == nullptr ? nullptr : concat_new(strings, count, total, code_page_of(label)));
}

// ---- Editing ------------------------------------------------------------------------

void ZULN_CALL _LStrCopy(const char* S, int32_t Index, int32_t Count, char*& Result) {
  // For "hello", Index 2 and Count 3 give start 1 and "ell". A count above 0 implies that S is not
  // nil, so its code page can be read below.
  Range r = copy_range(length_of(S), Index, Count);
  if (r.count <= 0) {
    _LStrClr(Result);
    return;
  }
  _LStrFromPCharLen(Result, S + r.start, r.count, code_page_of(S));
}

void ZULN_CALL _LStrDelete(char*& S, int32_t Index, int32_t Count) {
  // The bytes are moved in place, so S must first stop sharing its block; this happens even when
  // the arguments then delete nothing.
  InternalUniqueStringA(S);
  int32_t l = length_of(S);
  if (Index < 1 || Index > l || Count <= 0) return;
  int32_t remaining = l - (Index - 1);
  // Capping against the remainder avoids computing Index + Count, which could overflow; a huge
  // Count simply deletes to the end.
  if (Count > remaining) Count = remaining;
  int32_t tail = remaining - Count;
  char* s = S;
  // For "hello", Index 2 and Count 2: remaining is 4, tail 2, and "lo" moves from offset 3 to 1,
  // giving "hlo". If nothing is left, the resize below makes S nil.
  move_chars(s + Index - 1 + Count, s + Index - 1, tail);
  _LStrSetLength(S, Index - 1 + tail, code_page_of(s));
}

void ZULN_CALL _LStrInsert(const char* Source, char*& S, int32_t Index) {
  int32_t add = length_of(Source);
  if (add == 0) return;
  char* s = S;
  int32_t l = length_of(s);
  int32_t at = insert_position(l, Index);
  // Taken before the resize, which may invalidate Source when it is S itself.
  bool self = Source == s;
  int32_t total = checked_sum(l, add);
  _LStrSetLength(S, total, s != nullptr ? code_page_of(s) : code_page_of(Source));
  s = S;
  // Opens the gap before filling it. In a self-insert the gap is as long as the old text, so the
  // first l bytes stay intact for the copy below: "abc" into itself at Index 2 gives "aabcbc".
  if (at < l) move_chars(s + at, s + at + add, l - at);
  move_chars(self ? s : Source, s + at, add);
}

// ---- Re-encoding --------------------------------------------------------------------

namespace detail {
namespace {

struct SetCodePageFrame {
  // The variable's address, not its value, because the conversion replaces the string.
  char** s;
  uint16_t code_page;
  char16_t* utf16;  // the temporary UTF-16 form, released on every path
};

void set_code_page_converting(void* arg) {
  auto* f = static_cast<SetCodePageFrame*>(arg);
  char* s = *f->s;
  if (rec(s)->elemSize == 2)
    _UStrAsg(f->utf16, reinterpret_cast<char16_t*>(s));  // already UTF-16: share it
  else
    _UStrFromLStr(f->utf16, s);
  int32_t units = length_of(f->utf16);
  int32_t n = CharFromWChar(nullptr, 0, f->utf16, units, f->code_page);
  // The source text is held by f->utf16 by now, so the old string may be resized or released. A
  // failed measurement (n of 0 or less) leaves the variable nil.
  _LStrSetLength(*f->s, n, 0);
  if (n > 0) CharFromWChar(*f->s, n, f->utf16, units, f->code_page);
}

void release_utf16(void* arg) { _UStrClr(static_cast<SetCodePageFrame*>(arg)->utf16); }

}  // namespace
}  // namespace detail

void ZULN_CALL SetCodePage(char*& S, uint16_t CodePage, bool Convert) {
  // Labels are never 0: a request for code page 0 means the system's.
  CodePage = actual_code_page(CodePage);
  char* s = S;
  // Nil has no header to label, and an equal label means there is nothing to re-encode.
  if (s == nullptr || rec(s)->codePage == CodePage) return;
  if (Convert) {
    SetCodePageFrame frame{&S, CodePage, nullptr};
    // The temporary UTF-16 string is released even when the conversion raises an exception.
    call_with_finally(set_code_page_converting, release_utf16, &frame);
  } else {
    // The label lives in the shared header, so without a private copy every other holder would be
    // relabelled too. The bytes stay as they are: C3 A9 labelled 65001 remains two bytes under
    // 1252, while converting gives the single byte E9.
    InternalUniqueStringA(S);
  }
  // S is nil here when the conversion failed or gave no bytes.
  if (S != nullptr) rec(S)->codePage = CodePage;
}

}  // namespace System
