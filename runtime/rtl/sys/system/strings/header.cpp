// The string header, the life cycle of a string block and the reference-count
// protocol that every UnicodeString and AnsiString routine follows.
//
// Glossary:
//   string (value)  the pointer a variable holds: nil for the empty string,
//                   else the first character of a block;
//   block           StrRec (12 bytes), length x elemSize character bytes, a
//                   terminator of elemSize zero bytes;
//   constant        a block in a module's read-only data, refCnt < 0;
//   release         drop one reference: constants stay, the decrement that
//                   reaches 0 frees the block through _FreeMem.
//
// Assignment, in this order (so that self-assignment and assigning a string
// to the variable that holds its only reference are safe):
//   1. acquire the source: locked increment, or for a constant under the
//      copying forms a heap copy;
//   2. exchange it into the destination (xchg, locked by the processor);
//   3. release the destination's old value.
// Un-sharing (UniqueString) exchanges a fresh copy into the variable, then
// copies, then releases the old block.
//
// Invariants: a block never has length 0; refCnt >= 1 for heap blocks; a
// block is written only while its refCnt is 1 (or before anyone else has
// seen it); the terminator always follows the characters.
//
// Concurrency: refCnt changes only through locked instructions; the test
// for a constant before a decrement is a plain read, since constants never
// change. One variable written by several threads at once is protected by
// nothing beyond the exchange.
//
// Not done: no routine checks that a pointer really is a string.

#include "internal.h"

namespace System {

constinit TEmptyString EmptyStringA{{CP_RAWBYTESTRING, 1, -1, 0}, 0};
constinit TEmptyString EmptyStringW{{CP_RAWBYTESTRING, 2, -1, 0}, 0};

namespace detail {

__attribute__((noinline)) void* ZULN_CALL release_slow(StrRec* r, void* result) {
  if (ref_dec(r) == 0) _FreeMem(r);
  return result;
}

namespace {

template <typename Ch>
Ch* chars_of(StrRec* r) {
  return reinterpret_cast<Ch*>(r + 1);
}

// An unset block of s's length (and, for an AnsiString, code page).
char16_t* new_like(const char16_t* s) { return _NewUnicodeString(rec(s)->length); }
char* new_like(const char* s) { return _NewAnsiString(rec(s)->length, rec(s)->codePage); }

// Out of line: assignment's fast path (count, exchange, release) stays
// free of the copy's registers.
template <typename Ch>
__attribute__((noinline)) Ch* copy_of(const Ch* s) {
  Ch* t = new_like(s);
  move_chars(s, t, rec(s)->length * static_cast<int32_t>(sizeof(Ch)));
  return t;
}

// Constants are copied to the heap; out of line, so that assignment's fast
// path keeps no register across a call and ends in a jump.
template <typename Ch>
__attribute__((noinline)) void ZULN_CALL assign_copy_slow(Ch*& dest, const Ch* constant) {
  store(dest, copy_of(constant));
}

// Budget of the fast path (a heap string or nil into any variable): a
// test, a sign test, a locked increment, an exchange, a test, and the
// release's sign test and jump.
template <typename Ch>
inline void assign(Ch*& dest, const Ch* source) {
  Ch* s = const_cast<Ch*>(source);
  if (s != nullptr) {
    StrRec* r = rec(s);
    if (r->refCnt < 0) [[unlikely]]
      return assign_copy_slow(dest, source);
    ref_inc(r);
  }
  store(dest, s);
}

template <typename Ch>
inline void assign_referencing(Ch*& dest, const Ch* source) {
  Ch* s = const_cast<Ch*>(source);
  if (s != nullptr) {
    StrRec* r = rec(s);
    if (r->refCnt >= 0) ref_inc(r);
  }
  store(dest, s);
}

template <typename Ch>
inline Ch* make_unique(Ch*& s) {
  Ch* old = s;
  if (old == nullptr || rec(old)->refCnt == 1) return old;
  Ch* fresh = new_like(old);
  old = exchange(s, fresh);
  move_chars(old, fresh, rec(old)->length * static_cast<int32_t>(sizeof(Ch)));
  release(old);
  return fresh;
}

template <typename Ch>
inline void clear_array(Ch** first, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    Ch* old = exchange(first[i], static_cast<Ch*>(nullptr));
    if (old != nullptr) release(old);
  }
}

}  // namespace
}  // namespace detail

using namespace detail;

// ---- Creation -----------------------------------------------------------

char16_t* ZULN_CALL _NewUnicodeString(int32_t CharLength) {
  if (CharLength <= 0) return nullptr;
  int32_t bytes;
  if (__builtin_mul_overflow(CharLength, 2, &bytes) ||
      __builtin_add_overflow(bytes, overHead, &bytes))
    _IntOver();
  auto* r = static_cast<StrRec*>(_GetMem(bytes));
  r->codePage = static_cast<uint16_t>(DefaultUnicodeCodePage);
  r->elemSize = 2;
  r->refCnt = 1;
  r->length = CharLength;
  char16_t* s = chars_of<char16_t>(r);
  s[CharLength] = 0;
  return s;
}

char* ZULN_CALL _NewAnsiString(int32_t CharLength, uint16_t CodePage) {
  if (CharLength <= 0) return nullptr;
  int32_t bytes;
  if (__builtin_add_overflow(CharLength, overHead, &bytes)) _IntOver();
  bytes &= ~1;
  auto* r = static_cast<StrRec*>(_GetMem(bytes));
  // A zero 16-bit word in the last two allocated bytes: it holds the
  // terminator whether the length is odd or even.
  *reinterpret_cast<uint16_t*>(reinterpret_cast<uint8_t*>(r) + bytes - 2) = 0;
  r->length = CharLength;
  r->refCnt = 1;
  r->codePage = actual_code_page(CodePage);
  r->elemSize = 1;
  return chars_of<char>(r);
}

// ---- Clearing and reference counting --------------------------------------

char16_t** ZULN_CALL _UStrClr(char16_t*& S) {
  char16_t* old = S;
  if (old == nullptr) return &S;
  S = nullptr;
  return static_cast<char16_t**>(release(old, &S));
}

char** ZULN_CALL _LStrClr(char*& S) {
  char* old = S;
  if (old == nullptr) return &S;
  S = nullptr;
  return static_cast<char**>(release(old, &S));
}

void ZULN_CALL _UStrArrayClr(char16_t** First, int32_t Count) { clear_array(First, Count); }
void ZULN_CALL _LStrArrayClr(char** First, int32_t Count) { clear_array(First, Count); }

void ZULN_CALL _UStrAddRef(const char16_t* S) {
  if (S != nullptr && rec(S)->refCnt >= 0) ref_inc(rec(S));
}

void ZULN_CALL _LStrAddRef(const char* S) {
  if (S != nullptr && rec(S)->refCnt >= 0) ref_inc(rec(S));
}

// ---- Assignment -------------------------------------------------------------

void ZULN_CALL _UStrAsg(char16_t*& Dest, const char16_t* Source) { assign(Dest, Source); }
void ZULN_CALL _UStrLAsg(char16_t*& Dest, const char16_t* Source) {
  assign_referencing(Dest, Source);
}
void ZULN_CALL _LStrAsg(char*& Dest, const char* Source) { assign(Dest, Source); }
void ZULN_CALL _LStrLAsg(char*& Dest, const char* Source) { assign_referencing(Dest, Source); }

// ---- Un-sharing -------------------------------------------------------------

char16_t* ZULN_CALL InternalUniqueStringU(char16_t*& S) { return make_unique(S); }
char* ZULN_CALL InternalUniqueStringA(char*& S) { return make_unique(S); }
char16_t* ZULN_CALL UniqueString(char16_t*& S) { return InternalUniqueStringU(S); }
char* ZULN_CALL UniqueString(char*& S) { return InternalUniqueStringA(S); }
void ZULN_CALL UniqueString(char16_t**) {}
char16_t* ZULN_CALL _UniqueStringU(char16_t*& S) { return InternalUniqueStringU(S); }
char* ZULN_CALL _UniqueStringA(char*& S) { return InternalUniqueStringA(S); }

// ---- Header queries -----------------------------------------------------------

uint16_t ZULN_CALL StringElementSize(const char16_t* S) {
  return S == nullptr ? 2 : rec(S)->elemSize;
}
uint16_t ZULN_CALL StringElementSize(const char* S) { return S == nullptr ? 1 : rec(S)->elemSize; }
uint16_t ZULN_CALL StringCodePage(const char16_t* S) {
  return S == nullptr ? static_cast<uint16_t>(DefaultUnicodeCodePage) : rec(S)->codePage;
}
uint16_t ZULN_CALL StringCodePage(const char* S) {
  return S == nullptr ? static_cast<uint16_t>(DefaultSystemCodePage) : rec(S)->codePage;
}
int32_t ZULN_CALL StringRefCount(const char16_t* S) { return S == nullptr ? 0 : rec(S)->refCnt; }
int32_t ZULN_CALL StringRefCount(const char* S) { return S == nullptr ? 0 : rec(S)->refCnt; }
int32_t ZULN_CALL _UStrLen(const char16_t* S) { return length_of(S); }
int32_t ZULN_CALL _LStrLen(const char* S) { return length_of(S); }

int32_t ZULN_CALL _PCharLen(const char* P) {
  if (P == nullptr) return 0;
  const char* e = P;
  while (*e != 0) ++e;
  return static_cast<int32_t>(e - P);
}

int32_t ZULN_CALL _PWCharLen(const char16_t* P) {
  if (P == nullptr) return 0;
  const char16_t* e = P;
  while (*e != 0) ++e;
  return static_cast<int32_t>(e - P);
}

const char16_t* ZULN_CALL _UStrToPWChar(const char16_t* S) {
  return S != nullptr ? S : reinterpret_cast<const char16_t*>(&EmptyStringW.Nul);
}
const char* ZULN_CALL _LStrToPChar(const char* S) {
  return S != nullptr ? S : reinterpret_cast<const char*>(&EmptyStringA.Nul);
}

}  // namespace System
