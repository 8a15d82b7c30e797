// String constants as compiled code lays them out, and the C++-callable
// forms of the string routines whose answer is in the flags or whose
// arguments sit on the stack (strings.S).
#pragma once

#include <zuln/zuln.h>

#include <stddef.h>

namespace kit {

// A UnicodeString or AnsiString constant in read-only data: a StrRec with
// reference count -1 in front of the zero-terminated characters. value() is
// what a string variable holds when it refers to the constant.
template <size_t N>
struct alignas(8) UnicodeConstant {
  System::StrRec rec;
  char16_t chars[N];
  constexpr UnicodeConstant(const char16_t (&s)[N])
      : rec{System::CP_UTF16, 2, -1, static_cast<int32_t>(N - 1)}, chars{} {
    for (size_t i = 0; i < N; ++i) chars[i] = s[i];
  }
  const char16_t* value() const { return chars; }
};

template <size_t N>
struct alignas(8) AnsiConstant {
  System::StrRec rec;
  char chars[N];
  constexpr AnsiConstant(const char (&s)[N], uint16_t code_page)
      : rec{code_page, 1, -1, static_cast<int32_t>(N - 1)}, chars{} {
    for (size_t i = 0; i < N; ++i) chars[i] = s[i];
  }
  const char* value() const { return chars; }
};

// Three-way answers of _UStrCmp / _LStrCmp: -1, 0 or 1 for less, equal,
// greater; the equality routines' ZF as a bool.
int32_t ZULN_CALL UStrCmp(const char16_t* Left, const char16_t* Right) __asm__("_kit_ustr_cmp");
bool ZULN_CALL UStrEqual(const char16_t* Left, const char16_t* Right) __asm__("_kit_ustr_equal");
int32_t ZULN_CALL LStrCmp(const char* Left, const char* Right) __asm__("_kit_lstr_cmp");
bool ZULN_CALL LStrEqual(const char* Left, const char* Right) __asm__("_kit_lstr_equal");
int32_t ZULN_CALL WStrCmp(const char16_t* Left, const char16_t* Right) __asm__("_kit_wstr_cmp");
bool ZULN_CALL WStrEqual(const char16_t* Left, const char16_t* Right) __asm__("_kit_wstr_equal");
int32_t ZULN_CALL PStrCmp(const uint8_t* Left, const uint8_t* Right) __asm__("_kit_pstr_cmp");
int32_t ZULN_CALL AStrCmp(const char* Left, const char* Right,
                          int32_t Count) __asm__("_kit_astr_cmp");
int32_t ZULN_CALL WStrLCmp(const char16_t* Left, const char16_t* Right,
                           int32_t Count) __asm__("_kit_wstrl_cmp");

// _UStrCatN / _LStrCatN with the Count strings of an array,
// pushed on the stack as compiled code does.
void ZULN_CALL UStrCatN(char16_t*& Dest, int32_t Count,
                        const char16_t* const* Strings) __asm__("_kit_ustr_cat_n");
void ZULN_CALL LStrCatN(char*& Dest, int32_t Count,
                        const char* const* Strings) __asm__("_kit_lstr_cat_n");
void ZULN_CALL WStrCatN(char16_t*& Dest, int32_t Count,
                        const char16_t* const* Strings) __asm__("_kit_wstr_cat_n");

// A ShortString constant as compiled code lays it out: the length byte, then
// the bytes; `Capacity` is the declared capacity (the variable occupies
// Capacity + 1 bytes).
template <size_t Capacity = 255>
struct ShortConstant {
  static_assert(Capacity >= 1 && Capacity <= 255);
  uint8_t bytes[Capacity + 1];
  template <size_t N>
  constexpr ShortConstant(const char (&s)[N]) : bytes{} {
    static_assert(N - 1 <= Capacity);
    bytes[0] = static_cast<uint8_t>(N - 1);
    for (size_t i = 0; i + 1 < N; ++i) bytes[1 + i] = static_cast<uint8_t>(s[i]);
  }
  const uint8_t* value() const { return bytes; }
};

}  // namespace kit
