// What the string files share among themselves and with the rest of the
// System unit. See header.cpp for the layout and the reference-count rules.
#pragma once

#include <zuln/lifecycle.h>
#include <zuln/managed.h>
#include <zuln/memory.h>
#include <zuln/primitives.h>
#include <zuln/strings.h>

namespace System::detail {

// ---- The header (header.cpp) ------------------------------------------------

template <typename Ch>
inline StrRec* rec(const Ch* s) {
  return reinterpret_cast<StrRec*>(reinterpret_cast<uintptr_t>(s) - sizeof(StrRec));
}
template <typename Ch>
inline int32_t length_of(const Ch* s) {
  return s == nullptr ? 0 : rec(s)->length;
}

// Concatenated UnicodeStrings stay below 2^30 units: a sum with either of its
// two top bits set is refused.
constexpr uint32_t kUnicodeLengthLimitMask = 0xC0000000u;

// The one place characters are copied: the overlap-safe Move.
inline void move_chars(const void* source, void* dest, int32_t bytes) { Move(source, dest, bytes); }

// Atomic reference-count steps: locked instructions, full barriers.
inline void ref_inc(StrRec* r) { __atomic_add_fetch(&r->refCnt, 1, __ATOMIC_SEQ_CST); }
inline int32_t ref_dec(StrRec* r) { return __atomic_sub_fetch(&r->refCnt, 1, __ATOMIC_SEQ_CST); }
template <typename Ch>
inline Ch* exchange(Ch*& var, Ch* value) {
  return __atomic_exchange_n(&var, value, __ATOMIC_SEQ_CST);
}

// Drops one reference of a non-nil string: constants are left alone, the
// release that reaches 0 frees the block. The out-of-line part takes the
// register convention and answers `result` unchanged, so that a fast path
// ends in a jump to it and needs no frame of its own (_UStrClr answers the
// variable's address through it).
void* ZULN_CALL release_slow(StrRec* r, void* result);
template <typename Ch>
inline void* release(Ch* s, void* result = nullptr) {
  StrRec* r = rec(s);
  if (r->refCnt < 1) return result;  // constant: a plain read suffices, it never changes
  return release_slow(r, result);
}
// Stores value (already holding its own reference) into var and releases
// what var held before.
template <typename Ch>
inline void store(Ch*& var, Ch* value) {
  Ch* old = exchange(var, value);
  if (old != nullptr) release(old);
}

// Units of a WideString (an OLE string's byte count / 2); 0 for nil.
inline int32_t wide_length(const char16_t* s) {
  return s == nullptr ? 0 : static_cast<int32_t>(reinterpret_cast<const uint32_t*>(s)[-1] / 2);
}

// ---- Shared by the UnicodeString and AnsiString routines ---------------------

// Characters before the first zero among the first max_length (0 for nil).
template <typename Ch>
inline int32_t bounded_length(const Ch* source, int32_t max_length) {
  int32_t n = 0;
  if (source != nullptr)
    while (n < max_length && source[n] != 0) ++n;
  return n;
}

// Copy's clamping of (Index, Count) against a length l: the 0-based start
// and the number of characters taken.
struct Range {
  int32_t start, count;
};
inline Range copy_range(int32_t l, int32_t index, int32_t count) {
  int32_t start = index < 1 ? 0 : (index - 1 < l ? index - 1 : l);
  return {start, count < 0 ? 0 : (count < l - start ? count : l - start)};
}
// Insert's 0-based position for Index in a string of length l.
inline int32_t insert_position(int32_t l, int32_t index) {
  return index < 1 ? 0 : (index - 1 < l ? index - 1 : l);
}

// ---- AnsiString helpers (lstr.cpp) -----------------------------------------

// 0 means the system's code page.
inline uint16_t actual_code_page(uint16_t code_page) {
  return code_page == 0 ? static_cast<uint16_t>(DefaultSystemCodePage) : code_page;
}

// ---- Concatenation by count (ustr.cpp, lstr.cpp) ---------------------------

// The C++ halves of _UStrCatN / _LStrCatN: strings[0 .. count-1] are the
// arguments in order (ustr.S and lstr.S pass the address of the first).
void ZULN_CALL ustr_cat_n(char16_t*& dest, int32_t count,
                          const char16_t* const* strings) __asm__("_zuln_ustr_cat_n");
void ZULN_CALL lstr_cat_n(char*& dest, int32_t count,
                          const char* const* strings) __asm__("_zuln_lstr_cat_n");
// The C++ half of _WStrCatN (wstr.cpp, entry in wstr.S).
void ZULN_CALL wstr_cat_n(char16_t*& dest, int32_t count,
                          const char16_t* const* strings) __asm__("_zuln_wstr_cat_n");

// ---- Searching (search.cpp) -----------------------------------------------

// Whether the processor has SSE2 (asked once; sse2_state is 1 or 0 after
// the first question, -1 before).
extern int sse2_state;
bool have_sse2();

// Pos over explicit lengths: m units of sub, n of str, 1-based offset; 0 for
// an empty sub, offset < 1, too few remaining units or no occurrence.
int32_t pos_in(const char16_t* sub, int32_t m, const char16_t* str, int32_t n, int32_t offset);
int32_t pos_in(const char* sub, int32_t m, const char* str, int32_t n, int32_t offset);

// ---- UTF-16 to a ShortString (ustr.cpp) ------------------------------------

// The first min(max_length, units) units in DefaultSystemCodePage, the bytes
// cut to max_length (at most 255; negative counts as 0). Shared by
// _UStrToString and _WStrToString.
void ZULN_CALL units_to_short_string(uint8_t* dest, const char16_t* source, int32_t units,
                                     int32_t max_length);

}  // namespace System::detail
